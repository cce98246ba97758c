import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

import { describe, expect, it } from 'vitest';

import { visibleLiterals } from './visibleTexts';

const SRC = join(__dirname, '../..');

function componentFiles(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return name === 'test' ? [] : componentFiles(path);
        return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
}

describe('visible texts', () => {
    it('all come from the translation tables', () => {
        const literals = componentFiles(SRC).flatMap((path) => {
            const rel = relative(SRC, path);
            return visibleLiterals(readFileSync(path, 'utf8'), path).map((l) => `${rel}:${l.line}: ${l.text}`);
        });
        expect(literals).toEqual([]);
    });

    it('are found between tags, in the attributes people read or hear, and in notifications', () => {
        const source = `
            export function Pane() {
                toast.error('Saved nothing');
                toast(t('common.saved'));
                return (
                    <div className="pane" data-testid="pane" title="Pane title">
                        Hello
                        {'Inline'}
                        <input placeholder={\`Type here\`} aria-label={t('common.name')} />
                        <input placeholder="my-book.json" />
                        <span>{count} · 1-9 +</span>
                    </div>
                );
            }`;
        expect(visibleLiterals(source).map((l) => l.text)).toEqual([
            'Saved nothing',
            'Pane title',
            'Hello',
            'Inline',
            'Type here',
        ]);
    });
});
