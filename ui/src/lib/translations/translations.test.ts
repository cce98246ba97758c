import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { afterEach, describe, expect, it, vi } from 'vitest';

import { createTranslator, LANGUAGE_STORAGE_KEY } from './i18n';
import { resources } from './tables';
import { flatten, keysInSource, lookupCalls, placeholders, type Table } from './keyCheck';

const SRC = join(__dirname, '../..');

function sourceFiles(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return name === 'test' ? [] : sourceFiles(path);
        return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
}

const tables = Object.fromEntries(
    Object.entries(resources).map(([code, r]) => [code, flatten(r.translation as Table)]),
) as Record<string, Map<string, string>>;
const english = tables.en as Map<string, string>;
const sources = sourceFiles(SRC).map((path) => ({ path, text: readFileSync(path, 'utf8') }));

describe('translation tables', () => {
    it('carry in English every key the code uses', () => {
        const used = new Set(sources.flatMap((s) => keysInSource(s.text)));
        expect(used.size).toBeGreaterThan(30);
        const missing = [...used].filter((key) => !english.has(key));
        expect(missing).toEqual([]);
    });

    it('carry in every language the keys of English, with the same placeholders and no key of their own', () => {
        for (const [code, table] of Object.entries(tables)) {
            expect([...english.keys()].filter((key) => !table.has(key)), code).toEqual([]);
            for (const [key, text] of table) {
                expect(english.has(key), `${code}: ${key} is not in English`).toBe(true);
                expect(placeholders(text), `${code}: ${key}`).toEqual(placeholders(english.get(key) ?? ''));
            }
        }
    });

    it('are filled in every placeholder by the code that looks them up', () => {
        const unfilled: string[] = [];
        for (const { path, text } of sources) {
            for (const call of lookupCalls(text)) {
                const needed = placeholders(english.get(call.key) ?? '');
                const given = new Set(call.options ?? []);
                const left = needed.filter((name) => !given.has(name));
                if (left.length) unfilled.push(`${path}: ${call.key} lacks ${left.join(', ')}`);
            }
        }
        expect(unfilled).toEqual([]);
    });

    it('reads keys and the options given to a lookup from source text', () => {
        const text = `t('research.noStatusCards', { status, count: 2 }); t("sidebar.chapters"); x('not.a.key')`;
        expect(keysInSource(text)).toEqual(['research.noStatusCards', 'sidebar.chapters']);
        expect(lookupCalls(text)).toEqual([
            { key: 'research.noStatusCards', options: ['status', 'count'] },
            { key: 'sidebar.chapters', options: null },
        ]);
        expect(placeholders('Saved {{ time }} of {{count}}')).toEqual(['count', 'time']);
    });
});

describe('translation lookup', () => {
    afterEach(() => {
        vi.restoreAllMocks();
        localStorage.clear();
    });

    async function startWith(preferred: string[]) {
        localStorage.removeItem(LANGUAGE_STORAGE_KEY);
        vi.spyOn(navigator, 'languages', 'get').mockReturnValue(preferred);
        const t = await createTranslator();
        t.addResource('en', 'translation', 'probe.englishOnly', 'Only in English');
        t.addResource('es', 'translation', 'probe.englishOnly', 'Solo en español');
        return t;
    }

    it('starts in the first preferred language, stores its code and falls back to English', async () => {
        const t = await startWith(['de-DE', 'en']);
        expect(t.language).toBe('de-DE');
        expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('de-DE');
        expect(t.t('sidebar.chapters')).toBe('Kapitel');
        expect(t.t('probe.englishOnly')).toBe('Only in English');
    });

    it('takes a region code through its language part, and Brazilian Portuguese straight to English', async () => {
        const mexican = await startWith(['es-MX']);
        expect(mexican.t('probe.englishOnly')).toBe('Solo en español');
        const brazilian = await startWith(['pt-BR']);
        expect(brazilian.t('sidebar.chapters')).toBe('Capítulos');
        expect(brazilian.t('probe.englishOnly')).toBe('Only in English');
    });

    it('prefers the stored choice to the system languages', async () => {
        vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-DE']);
        localStorage.setItem(LANGUAGE_STORAGE_KEY, 'ja');
        const t = await createTranslator();
        expect(t.t('sidebar.settings')).toBe('設定');
        await t.changeLanguage('fr');
        expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('fr');
    });

    it('fills placeholders without escaping, keeps unfilled ones and shows defaults or the key itself', async () => {
        const t = await startWith(['en']);
        t.addResource('en', 'translation', 'probe.rebuilt', 'AI context rebuilt! Indexed {{count}} chapters.');
        expect(t.t('probe.rebuilt', { count: 3 })).toBe('AI context rebuilt! Indexed 3 chapters.');
        expect(t.t('probe.rebuilt')).toBe('AI context rebuilt! Indexed {{count}} chapters.');
        expect(t.t('summary_view.uploadCover', 'Upload Cover')).toBe('Upload Cover');
        expect(t.t('summary_view.uploadCover', { defaultValue: 'Upload Cover' })).toBe('Upload Cover');
        expect(t.t('no.such.key')).toBe('no.such.key');
        t.addResource('en', 'translation', 'probe.name', 'Created character: {{name}}');
        expect(t.t('probe.name', { name: 'Tom & <Jerry>' })).toBe('Created character: Tom & <Jerry>');
    });
});
