// Reading translation tables and the keys the code uses, for the checks of the test suite.

export type Table = { [key: string]: string | Table };

/** Every leaf of a table as "section.leaf" → text. */
export function flatten(table: Table, prefix = ''): Map<string, string> {
    const out = new Map<string, string>();
    for (const [name, value] of Object.entries(table)) {
        const key = prefix ? `${prefix}.${name}` : name;
        if (typeof value === 'string') out.set(key, value);
        else for (const [k, v] of flatten(value, key)) out.set(k, v);
    }
    return out;
}

/** The placeholder names of a text; spaces inside the braces do not count. */
export function placeholders(text: string): string[] {
    return [...text.matchAll(/\{\{\s*([\w.]+)\s*\}\}/g)].map((m) => m[1] as string).sort();
}

export const SECTIONS = [
    'layout',
    'tutorial',
    'chat',
    'common',
    'search',
    'export',
    'sidebar',
    'characters',
    'settings_view',
    'timeline',
    'research',
    'editor',
    'settings',
    'templates',
    'summary_view',
    'time_machine',
    'projects',
    'tree',
    'errors',
    'ai',
    'help',
    'report',
    'updates',
];

const KEY_LITERAL = new RegExp(`['"\`]((?:${SECTIONS.join('|')})\\.[A-Za-z0-9_.]+)['"\`]`, 'g');

/** Every string literal in the source that has the form of a translation key. */
export function keysInSource(source: string): string[] {
    return [...source.matchAll(KEY_LITERAL)].map((m) => m[1] as string);
}

export interface LookupCall {
    key: string;
    /** The option names the call gives; null when it gives no options object. */
    options: string[] | null;
}

/** Lookups of the form t('key') or t('key', { a, b: 1 }). */
export function lookupCalls(source: string): LookupCall[] {
    const calls: LookupCall[] = [];
    const pattern = /\bt\(\s*['"]([\w.]+)['"]\s*(?:,\s*\{([^}]*)\})?/g;
    for (const m of source.matchAll(pattern)) {
        const body = m[2];
        const options =
            body === undefined
                ? null
                : body
                      .split(',')
                      .map((part) => part.split(':')[0]?.trim() ?? '')
                      .filter((name) => name !== '');
        calls.push({ key: m[1] as string, options });
    }
    return calls;
}
