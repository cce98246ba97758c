// Files in and out of the manuscript against the real backend: the dialogs answer what a test
// queued on the test host, and what was written is read back from the disk.
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';

import type { Page } from 'playwright-core';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { hostAndBrowserPerTest, needs } from './harness';
import { pdfDocument, type PdfLine } from './pdfFile';

/** A one-page PDF in the standard Helvetica: a large heading per chapter over lines of body text. */
function manuscriptPdf(chapters: { title: string; lines: string[] }[]): Buffer {
    const lines: PdfLine[] = [];
    let y = 740;
    for (const chapter of chapters) {
        lines.push({ text: chapter.title, size: 24, x: 72, y });
        y -= 36;
        for (const line of chapter.lines) {
            lines.push({ text: line, size: 11, x: 72, y });
            y -= 14;
        }
        y -= 20;
    }
    return pdfDocument([lines]);
}

/** A ZIP archive of stored (uncompressed) entries, enough for a small DOCX. */
function zip(entries: Record<string, string>): Buffer {
    const locals: Buffer[] = [];
    const centrals: Buffer[] = [];
    let offset = 0;
    for (const [name, text] of Object.entries(entries)) {
        const data = Buffer.from(text, 'utf8');
        const fileName = Buffer.from(name, 'utf8');
        const crc = crc32(data);
        const local = Buffer.alloc(30);
        local.writeUInt32LE(0x04034b50, 0);
        local.writeUInt16LE(20, 4);
        local.writeUInt16LE(0x21, 12);
        local.writeUInt32LE(crc, 14);
        local.writeUInt32LE(data.length, 18);
        local.writeUInt32LE(data.length, 22);
        local.writeUInt16LE(fileName.length, 26);
        const central = Buffer.alloc(46);
        central.writeUInt32LE(0x02014b50, 0);
        central.writeUInt16LE(20, 4);
        central.writeUInt16LE(20, 6);
        central.writeUInt16LE(0x21, 14);
        central.writeUInt32LE(crc, 16);
        central.writeUInt32LE(data.length, 20);
        central.writeUInt32LE(data.length, 24);
        central.writeUInt16LE(fileName.length, 28);
        central.writeUInt32LE(offset, 42);
        locals.push(local, fileName, data);
        centrals.push(central, fileName);
        offset += local.length + fileName.length + data.length;
    }
    const directory = Buffer.concat(centrals);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(Object.keys(entries).length, 8);
    end.writeUInt16LE(Object.keys(entries).length, 10);
    end.writeUInt32LE(directory.length, 12);
    end.writeUInt32LE(offset, 16);
    return Buffer.concat([...locals, directory, end]);
}

/** A DOCX whose chapters start with "Chapter" headings; `xml` is body markup placed after the lines. */
function manuscriptDocx(chapters: { title: string; lines: string[]; xml?: string }[]): Buffer {
    const paragraph = (text: string, style?: string) =>
        `<w:p>${style ? `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>` : ''}<w:r><w:t>${text}</w:t></w:r></w:p>`;
    const body = chapters
        .map((c) => paragraph(c.title, 'Heading1') + c.lines.map((l) => paragraph(l)).join('') + (c.xml ?? ''))
        .join('');
    const w = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
    return zip({
        '[Content_Types].xml':
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
            '<Default Extension="xml" ContentType="application/xml"/>' +
            '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        '_rels/.rels':
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
        'word/document.xml': `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${w}"><w:body>${body}</w:body></w:document>`,
    });
}

async function queueDialogs(page: Page, answers: (string | null)[]): Promise<void> {
    await page.evaluate((list) => window.__VELMORA_BRIDGE__!.invoke('testhost:dialog|queue', { answers: list }), answers);
}

async function dialogsAsked(page: Page): Promise<unknown[]> {
    return (await page.evaluate(() => window.__VELMORA_BRIDGE__!.invoke('testhost:dialog|asked', {}))) as unknown[];
}

describe('manuscript files against the real backend', () => {
    const session = hostAndBrowserPerTest();
    let files: string;

    beforeEach(async () => {
        files = await mkdtemp(join(tmpdir(), 'velmora-e2e-files-'));
    });
    afterEach(async () => {
        await rm(files, { recursive: true, force: true });
    });

    async function openSection(section: 'import' | 'export') {
        await session.browser.page.click('#activity--summary');
        await session.browser.page.click(`#summary--${section}`);
    }

    it('refuses a file that is not a manuscript, after offering only manuscripts', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['testhost:dialog|queue']);
        await queueDialogs(page, [join(files, 'notes.txt')]);
        await openSection('import');
        await page.getByRole('button', { name: /Select Manuscript File/ }).click();
        await page.getByRole('alert').getByText('Import failed: Unsupported file format. Choose a DOCX, EPUB or PDF file.').waitFor();
        expect((await dialogsAsked(page)).at(-1)).toEqual({
            dialog: 'open',
            label: 'Manuscripts',
            extensions: ['docx', 'epub', 'pdf'],
            defaultName: null,
        });
    });

    it('imports the chapters of a PDF through the bundled extractor', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['testhost:dialog|queue', 'read_file_binary', 'import_manuscript_from_text']);
        const path = join(files, 'Lighthouse.PDF');
        await writeFile(
            path,
            manuscriptPdf([
                { title: 'The Lamp', lines: ['The keeper counted ships.', 'None came that night.'] },
                { title: 'The Storm', lines: ['Rain came sideways off the sea.'] },
            ]),
        );
        await queueDialogs(page, [path]);
        await openSection('import');
        await page.getByRole('button', { name: /Select Manuscript File/ }).click();
        await page.getByRole('status').getByText('Import successful! 2 chapters added.').waitFor();
        await page.click('#activity--chapters');
        await page.locator('#chapter-tree [role="treeitem"][aria-label="The Storm"]').waitFor();
        expect(session.browser.errors.filter((e) => /Content Security Policy|Failed to load/i.test(e))).toEqual([]);
    });

    it('imports the chapters of a DOCX through the backend', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['testhost:dialog|queue', 'import_manuscript']);
        const path = join(files, 'Harbour.docx');
        await writeFile(
            path,
            manuscriptDocx([
                {
                    title: 'Chapter One: The Quay',
                    lines: ['Gulls argued over the nets.'],
                    // A link's text and a table's cells are part of the chapter.
                    xml:
                        '<w:p><w:r><w:t xml:space="preserve">Ask </w:t></w:r><w:hyperlink><w:r><w:t>the harbour master</w:t>' +
                        '</w:r></w:hyperlink></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>Aster</w:t></w:r></w:p></w:tc><w:tc><w:p>' +
                        '<w:r><w:t>salted herring</w:t></w:r></w:p></w:tc></w:tr></w:tbl>',
                },
                { title: 'Chapter Two: The Tide', lines: ['The water rose past the steps.'] },
            ]),
        );
        await queueDialogs(page, [path]);
        await openSection('import');
        await page.getByRole('button', { name: /Select Manuscript File/ }).click();
        await page.getByRole('status').getByText('Import successful! 2 chapters added.').waitFor();
        await page.click('#activity--chapters');
        await page.locator('#chapter-tree [role="treeitem"][aria-label="Chapter Two: The Tide"]').waitFor();
        // After what the book already held, in the manuscript's order.
        const topLevel = await page
            .locator('#chapter-tree [role="treeitem"][aria-level="1"]')
            .evaluateAll((rows) => rows.map((row) => row.getAttribute('aria-label')));
        expect(topLevel.length).toBeGreaterThan(2);
        expect(topLevel.slice(-2)).toEqual(['Chapter One: The Quay', 'Chapter Two: The Tide']);
        await page.locator('#chapter-tree [role="treeitem"][aria-label="Chapter One: The Quay"]').click();
        await page.locator('.ProseMirror').getByText('Ask the harbour master').waitFor();
        await page.locator('.ProseMirror').getByText('salted herring').waitFor();
    });

    it('exports the book as JSON and a chapter as Markdown, and reads both back', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['testhost:dialog|queue', 'export_book_json', 'export_chapter_markdown', 'write_file']);
        const bookPath = join(files, 'book.json');
        const chapterPath = join(files, 'shop.md');
        await queueDialogs(page, [bookPath, chapterPath]);

        await page.locator('#chapter-tree [role="treeitem"][aria-label="Act 1: The Discovery"]').click();
        await page.locator('#chapter-tree [role="treeitem"][aria-label="The Shop"]').click();
        await page.getByRole('button', { name: 'Export', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Export Book' });
        await dialog.getByRole('button', { name: 'Export', exact: true }).click();
        await dialog.waitFor({ state: 'detached' });
        const book = JSON.parse(await readFile(bookPath, 'utf8'));
        expect(book.book.title).toBe('The Clockwork Heart');
        expect(book.nodes.map((n: { title: string }) => n.title)).toContain('The Shop');

        await page.getByRole('button', { name: 'Export', exact: true }).click();
        await dialog.getByRole('radio', { name: /Current Chapter/ }).check();
        await dialog.getByRole('button', { name: 'Export', exact: true }).click();
        await dialog.waitFor({ state: 'detached' });
        expect((await readFile(chapterPath, 'utf8')).startsWith('# The Shop\n\n')).toBe(true);
        expect((await dialogsAsked(page)).slice(-2)).toEqual([
            { dialog: 'save', label: null, extensions: null, defaultName: 'my-book.json' },
            { dialog: 'save', label: null, extensions: null, defaultName: 'chapter.md' },
        ]);
    });

    it('refuses a book without chapters, then exports a sectioned book in outline order with its emphasis', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['testhost:dialog|queue', 'export_book_epub', 'export_book_docx']);
        await page.getByTestId('active-book-title').waitFor();
        const invoke = <T,>(cmd: string, args: object) =>
            page.evaluate(([c, a]) => window.__VELMORA_BRIDGE__!.invoke(c as string, a as object), [cmd, args]) as Promise<T>;

        // The sample book holds scenes but no chapter: the export says so and writes nothing.
        const refused = join(files, 'sample.epub');
        await queueDialogs(page, [refused]);
        await openSection('export');
        await page.getByRole('combobox', { name: 'File Format' }).selectOption('epub');
        await page.getByRole('button', { name: 'Export Book' }).click();
        await page.getByRole('alert').getByText('Failed to export book. Please try again.').waitFor();
        await page.getByText('Nothing to export: the book has no chapters').waitFor();
        await expect(readFile(refused)).rejects.toThrow();

        // Two acts of two chapters each, made in an order that interleaves them by their indexes.
        const [book] = await invoke<{ id: string }[]>('get_books', {});
        const act = (title: string, orderIndex: number) =>
            invoke<string>('create_node', { bookId: book!.id, type: 'section', title, orderIndex: 100 + orderIndex });
        const actOne = await act('Act I', 0);
        const actTwo = await act('Act II', 1);
        for (const [parentId, name, orderIndex] of [
            [actTwo, 'b1', 0],
            [actOne, 'a1', 0],
            [actTwo, 'b2', 1],
            [actOne, 'a2', 1],
        ] as const) {
            const id = await invoke<string>('create_node', { bookId: book!.id, parentId, type: 'chapter', title: `Chapter ${name}`, orderIndex });
            await invoke('update_node_content', {
                nodeId: id,
                content: `<p>She thought <em>never ${name}</em> and <strong>ran ${name}</strong>. Fish &amp; chips &lt; 3.</p>`,
            });
        }

        for (const format of ['docx', 'epub'] as const) {
            const path = join(files, `book.${format}`);
            await queueDialogs(page, [path]);
            await page.getByRole('combobox', { name: 'File Format' }).selectOption(format);
            await page.getByRole('button', { name: 'Export Book' }).click();
            await page.getByRole('status').getByText('Export completed successfully!').waitFor();
            const markdown = execFileSync('pandoc', ['-f', format, '-t', 'markdown', '--wrap=none', path], { encoding: 'utf8' });
            const order = ['Chapter a1', 'Chapter a2', 'Chapter b1', 'Chapter b2'].map((title) => markdown.indexOf(title));
            expect(order.every((at) => at >= 0)).toBe(true);
            expect([...order].sort((x, y) => x - y)).toEqual(order);
            for (const name of ['a1', 'a2', 'b1', 'b2']) {
                expect(markdown).toContain(`*never ${name}*`);
                expect(markdown).toContain(`**ran ${name}**`);
            }
            expect(markdown).toContain('Fish & chips \\< 3.');
        }
    });
});
