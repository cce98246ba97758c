// The translation lookup: six tables in one namespace, English as the fall-back for every key a
// table lacks. Started once, before the first screen is drawn.
import i18n, { type i18n as I18n, type InitOptions } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';

import de from './locales/de.json';
import en from './locales/en.json';
import es from './locales/es.json';
import fr from './locales/fr.json';
import ja from './locales/ja.json';
import ptBR from './locales/pt-BR.json';

export const LANGUAGE_STORAGE_KEY = 'velmora-language';

export const LANGUAGES = [
    { code: 'en', name: 'English' },
    { code: 'es', name: 'Español' },
    { code: 'fr', name: 'Français' },
    { code: 'de', name: 'Deutsch' },
    { code: 'ja', name: '日本語' },
    { code: 'pt-BR', name: 'Português (Brasil)' },
] as const;

export const resources = {
    en: { translation: en },
    es: { translation: es },
    fr: { translation: fr },
    de: { translation: de },
    ja: { translation: ja },
    'pt-BR': { translation: ptBR },
};

export const translationOptions: InitOptions = {
    resources,
    fallbackLng: 'en',
    // Region codes resolve through their language part (es-MX to es) before English.
    load: 'all',
    detection: {
        order: ['querystring', 'cookie', 'localStorage', 'sessionStorage', 'navigator', 'htmlTag'],
        lookupQuerystring: 'lng',
        lookupCookie: LANGUAGE_STORAGE_KEY,
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        lookupSessionStorage: LANGUAGE_STORAGE_KEY,
        caches: ['localStorage'],
    },
    interpolation: {
        // React shows every value as text; escaping here would show entities literally.
        escapeValue: false,
    },
    // A placeholder the caller gives no value for stays visible, braces included.
    missingInterpolationHandler: (_text: string, match: RegExpExecArray) => match[0],
    returnNull: false,
    react: { useSuspense: false },
};

/** A lookup of its own, language chosen as at page start (for checks of the lookup rules). */
export async function createTranslator(): Promise<I18n> {
    const instance = i18n.createInstance();
    await instance.use(LanguageDetector).init(translationOptions);
    return instance;
}

export function initTranslations(): Promise<unknown> {
    if (i18n.isInitialized) return Promise.resolve();
    return i18n.use(LanguageDetector).use(initReactI18next).init(translationOptions);
}

/** Switches every screen to the language at once and stores the choice. */
export function changeLanguage(code: string): Promise<unknown> {
    return i18n.changeLanguage(code);
}

export { i18n };
