// Sizes of the built interface: the page's first script stays small, the editor's code comes with
// the first node opened, and the PDF extractor only with a PDF import, with its data files bundled.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { describe, expect, it } from 'vitest';

const ENTRY_LIMIT = 200_000;
const VIEW_LIMIT = 80_000;
const EDITOR_LIMIT = 180_000;
const SETTINGS_LIMIT = 80_000;
const CHAT_PANEL_LIMIT = 90_000;

const dist = process.env.VELMORA_UI_DIST ?? '';
const assets = join(dist, 'assets');

function chunk(name: string): string {
    return readFileSync(join(assets, name), 'utf8');
}

/** The chunks a chunk imports statically (loaded with it) and dynamically (loaded on demand). */
function imports(name: string): { fixed: string[]; onDemand: string[] } {
    const text = chunk(name);
    const fixed = [...text.matchAll(/(?:^|[;}])\s*import\s*(?:[^"'`;()]*?from\s*)?["'`]\.\/([^"'`]+\.js)["'`]/g)];
    const onDemand = [...text.matchAll(/import\(\s*["'`]\.\/([^"'`]+\.js)["'`]\s*\)/g)];
    return { fixed: fixed.map((m) => m[1] as string), onDemand: onDemand.map((m) => m[1] as string) };
}

/** A chunk with everything it loads statically, at any depth. */
function closure(name: string): Set<string> {
    const seen = new Set<string>();
    const stack = [name];
    while (stack.length) {
        const at = stack.pop() as string;
        if (seen.has(at)) continue;
        seen.add(at);
        stack.push(...imports(at).fixed);
    }
    return seen;
}

const gzipped = (names: Iterable<string>) => [...names].reduce((sum, n) => sum + gzipSync(chunk(n)).length, 0);

function entryChunk(): string {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    const match = /<script[^>]*type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(html);
    if (!match?.[1]) throw new Error('index.html names no module script');
    return match[1];
}

/** The one chunk loaded on demand from the given chunks whose name starts with the prefix. */
function lazyChunk(from: Iterable<string>, prefix: string): string {
    const found = [...from].flatMap((n) => imports(n).onDemand).filter((n) => n.startsWith(prefix));
    expect(new Set(found).size, `one chunk ${prefix}* loaded on demand`).toBe(1);
    return found[0] as string;
}

describe('the built interface', () => {
    it('keeps the first script under 200 KB gzipped, with the editor and the PDF extractor outside it', () => {
        const entry = closure(entryChunk());
        const size = gzipped(entry);
        console.info(`entry: ${(size / 1000).toFixed(1)} kB gzipped in ${entry.size} chunk(s)`);
        expect(size).toBeLessThan(ENTRY_LIMIT);

        const editor = [...closure(lazyChunk(entry, 'Editor-'))].filter((n) => !entry.has(n));
        const editorSize = gzipped(editor);
        console.info(`editor: ${(editorSize / 1000).toFixed(1)} kB gzipped`);
        expect(editorSize).toBeLessThan(EDITOR_LIMIT);

        // The assistant panel, with the Markdown renderer and the cards, loads after the first paint.
        const chat = [...closure(lazyChunk(entry, 'AIChatPanel-'))].filter((n) => !entry.has(n));
        const chatSize = gzipped(chat);
        console.info(`assistant panel: ${(chatSize / 1000).toFixed(1)} kB gzipped`);
        expect(chatSize).toBeLessThan(CHAT_PANEL_LIMIT);
        expect(chat.some((n) => n.startsWith('MarkdownView-'))).toBe(true);

        const pdf = lazyChunk(entry, 'pdf-');
        expect(entry.has(pdf)).toBe(false);
        expect(editor).not.toContain(pdf);
    });

    it('loads the AI, backup and general settings on first use, under 80 KB gzipped', () => {
        const entry = closure(entryChunk());
        const panes = [...closure(lazyChunk(entry, 'SettingsPanes-'))].filter((n) => !entry.has(n));
        const size = gzipped(panes);
        console.info(`settings panes: ${(size / 1000).toFixed(1)} kB gzipped`);
        expect(size).toBeLessThan(SETTINGS_LIMIT);
        const wizard = [...closure(lazyChunk(panes, 'LocalAISetupWizard-'))].filter((n) => !entry.has(n));
        expect(gzipped(wizard)).toBeLessThan(SETTINGS_LIMIT);
    });

    it('loads the research view, the project dialogs and the tour on first use, each under 80 KB gzipped', () => {
        const entry = closure(entryChunk());
        const highlight = /driver-active-element/;
        const chunks = ['researchView-', 'projectDialogs-', 'TutorialMissionPanel-'].map((prefix) => {
            const own = [...closure(lazyChunk(entry, prefix))].filter((n) => !entry.has(n));
            const size = gzipped(own);
            console.info(`${prefix.slice(0, -1)}: ${(size / 1000).toFixed(1)} kB gzipped`);
            expect(size, prefix).toBeLessThan(VIEW_LIMIT);
            return own;
        });
        // The highlight library comes with the tour only.
        expect([...entry].some((n) => highlight.test(chunk(n)))).toBe(false);
        expect(chunks[2]!.some((n) => highlight.test(chunk(n)))).toBe(true);
        expect(chunks.slice(0, 2).flat().some((n) => highlight.test(chunk(n)))).toBe(false);
    });

    it('ships the PDF worker, character maps and standard fonts of the same release', () => {
        const files = readdirSync(assets);
        expect(files.filter((n) => /^pdf\.worker\.min-[\w-]+\.mjs$/.test(n))).toHaveLength(1);
        const release = (path: string) => {
            const text = readFileSync(path, 'utf8');
            return /pdfjsVersion\s*=\s*["'`]([\d.]+)["'`]|["'`](\d+\.\d+\.\d+)["'`]/.exec(text)?.slice(1).find(Boolean);
        };
        const worker = files.find((n) => n.endsWith('.mjs')) as string;
        const pdf = files.find((n) => /^pdf-[\w-]+\.js$/.test(n)) as string;
        expect(release(join(assets, pdf))).toMatch(/^\d+\.\d+\.\d+$/);
        expect(release(join(assets, worker))).toBe(release(join(assets, pdf)));
        for (const file of ['cmaps/Adobe-Japan1-UCS2.bcmap', 'standard_fonts/FoxitSerif.pfb']) {
            expect(existsSync(join(dist, 'pdfjs', file)), file).toBe(true);
        }
    });
});
