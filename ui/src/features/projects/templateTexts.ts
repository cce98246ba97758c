// The templates' names and guidance texts in the six languages. They are the translation tables'
// "templates" section, kept here so that they load with the project dialogs instead of with the page.
import { i18n } from '../../lib/translations/i18n';
import de from './templateTexts/de.json';
import en from './templateTexts/en.json';
import es from './templateTexts/es.json';
import fr from './templateTexts/fr.json';
import ja from './templateTexts/ja.json';
import ptBR from './templateTexts/pt-BR.json';

export const TEMPLATE_TEXTS = { en, es, fr, de, ja, 'pt-BR': ptBR };

let added = false;

/** Adds the section to the page's lookup once; the tables' other sections stay as they are. */
export function addTemplateTexts(): void {
    if (added || !i18n.isInitialized) return;
    for (const [code, templates] of Object.entries(TEMPLATE_TEXTS))
        i18n.addResourceBundle(code, 'translation', { templates }, true, false);
    added = true;
}
