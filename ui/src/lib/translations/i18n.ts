// The translation lookup: six tables in one namespace, English as the fall-back for every key a
// table lacks. Started once, before the first screen is drawn.
import i18n, { type i18n as I18n, type InitOptions } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';

import en from './locales/en.json';

export const LANGUAGE_STORAGE_KEY = 'velmora-language';

export const LANGUAGES = [
    { code: 'en', name: 'English' },
    { code: 'es', name: 'Español' },
    { code: 'fr', name: 'Français' },
    { code: 'de', name: 'Deutsch' },
    { code: 'ja', name: '日本語' },
    { code: 'pt-BR', name: 'Português (Brasil)' },
] as const;

// English is in the first script, since every other table falls back to it; the others load when
// their language is chosen, before a screen shows it, so the first script carries one table, not six.
const otherTables: Record<string, () => Promise<{ default: unknown }>> = {
    es: () => import('./locales/es.json'),
    fr: () => import('./locales/fr.json'),
    de: () => import('./locales/de.json'),
    ja: () => import('./locales/ja.json'),
    'pt-BR': () => import('./locales/pt-BR.json'),
};

const tableLoader = {
    type: 'backend' as const,
    init() {},
    read(language: string, _namespace: string, done: (error: unknown, table: unknown) => void) {
        const load = otherTables[language];
        // Codes without a table of their own (es-MX, pt) resolve through the next one in line.
        if (!load) {
            done(null, language === 'en' ? en : {});
            return;
        }
        load().then(
            (table) => done(null, table.default),
            (error: unknown) => done(error, null),
        );
    },
};

export const translationOptions: InitOptions = {
    resources: { en: { translation: en } },
    partialBundledLanguages: true,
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
    await instance.use(tableLoader).use(LanguageDetector).init(translationOptions);
    return instance;
}

export function initTranslations(): Promise<unknown> {
    if (i18n.isInitialized) return Promise.resolve();
    return i18n.use(tableLoader).use(LanguageDetector).use(initReactI18next).init(translationOptions);
}

/** Switches every screen to the language at once and stores the choice. */
export function changeLanguage(code: string): Promise<unknown> {
    return i18n.changeLanguage(code);
}

export { i18n };
