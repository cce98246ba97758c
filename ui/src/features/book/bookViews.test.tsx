import { act, fireEvent, render, screen } from '@testing-library/react';
import { toast } from 'sonner';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { api } from '../../lib/commandClient';
import { analytics } from '../../lib/telemetry/analytics';
import { bridgeReady, installFakeBridge } from '../../test/fakeBridge';
import { book } from '../../test/renderApp';
import { ExportView } from './ExportView';
import * as extractor from './extractPdfText';
import { fileExtension, ImportView } from './ImportView';

vi.mock('./extractPdfText', async (original) => {
    const actual = await original<typeof extractor>();
    return { ...actual, extractPdfText: vi.fn(actual.extractPdfText) };
});

vi.setConfig({ testTimeout: 30_000 });

beforeAll(bridgeReady);

beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('import view', () => {
    it.each([
        ['/home/a/Novel.DOCX', 'docx'],
        ['/home/a/my.book.epub', 'epub'],
        ['/home/a/README', '/home/a/readme'],
        ['/home/a/notes.txt', 'txt'],
    ])('reads the extension of %s as %s', (path, extension) => {
        expect(fileExtension(path)).toBe(extension);
    });

    function renderImport(path: string | null, handlers = {}) {
        const bridge = installFakeBridge({
            open_file_dialog: () => path,
            import_manuscript: () => 4,
            import_manuscript_from_text: () => 2,
            ...handlers,
        });
        const onImportComplete = vi.fn();
        render(<ImportView activeBook={book('b1', 'Dune')} onImportComplete={onImportComplete} />);
        const panel = screen.getByRole('button', { name: /Select Manuscript File/ });
        return { bridge, onImportComplete, panel };
    }

    it('imports a DOCX file through the backend, offering the three formats in the dialog', async () => {
        const { bridge, onImportComplete, panel } = renderImport('/home/a/Novel.DOCX');
        await act(async () => fireEvent.click(panel));
        expect(bridge.callsOf('open_file_dialog')).toEqual([{ label: 'Manuscripts', extensions: ['docx', 'epub', 'pdf'] }]);
        expect(bridge.callsOf('import_manuscript')).toEqual([{ bookId: 'b1', filePath: '/home/a/Novel.DOCX' }]);
        expect(screen.getByRole('status')).toHaveTextContent('Import successful! 4 chapters added.');
        expect(onImportComplete).toHaveBeenCalledTimes(1);
    });

    it('sends the text of a PDF for splitting', async () => {
        vi.mocked(extractor.extractPdfText).mockResolvedValueOnce('\n[[CHAPTER: One]]\nText\n\n');
        const { bridge, panel } = renderImport('/home/a/book.pdf');
        await act(async () => fireEvent.click(panel));
        expect(extractor.extractPdfText).toHaveBeenCalledWith('/home/a/book.pdf');
        expect(bridge.callsOf('import_manuscript_from_text')).toEqual([
            { bookId: 'b1', text: '\n[[CHAPTER: One]]\nText\n\n' },
        ]);
        expect(screen.getByRole('status')).toHaveTextContent('Import successful! 2 chapters added.');
    });

    it.each([
        {
            name: 'a file of another kind is refused before anything is read',
            path: '/home/a/notes.txt',
            handlers: {},
            message: 'Import failed: Unsupported file format. Choose a DOCX, EPUB or PDF file.',
        },
        {
            name: 'an unreadable file shows the backend’s message',
            path: '/home/a/gone.pdf',
            handlers: {
                read_file_binary: () => {
                    throw 'Failed to read binary file: No such file or directory';
                },
            },
            message: 'Import failed: Failed to read binary file: No such file or directory',
        },
        {
            name: 'a failed import shows its message',
            path: '/home/a/broken.epub',
            handlers: {
                import_manuscript: () => {
                    throw 'Unsupported file format';
                },
            },
            message: 'Import failed: Unsupported file format',
        },
    ])('$name', async ({ path, handlers, message }) => {
        const { bridge, onImportComplete, panel } = renderImport(path, handlers);
        await act(async () => fireEvent.click(panel));
        expect(screen.getByRole('alert')).toHaveTextContent(message);
        expect(bridge.callsOf('import_manuscript_from_text')).toEqual([]);
        expect(onImportComplete).not.toHaveBeenCalled();
    });

    it.each([
        { name: 'as read', refuse: () => ({ length: extractor.MAX_PDF_BYTES + 1 }) as Uint8Array },
        {
            name: 'by the backend, which does not read it',
            refuse: () => {
                throw 'Failed to read binary file: the file is larger than 100 MiB';
            },
        },
    ])('refuses a PDF over 100 MiB before it is parsed: $name', async ({ refuse }) => {
        vi.spyOn(api, 'readFileBinary').mockImplementation(async () => refuse());
        const { bridge, onImportComplete, panel } = renderImport('/home/a/huge.pdf');
        await act(async () => fireEvent.click(panel));
        expect(screen.getByRole('alert')).toHaveTextContent('Import failed: The PDF is larger than 100 MiB.');
        expect(bridge.callsOf('import_manuscript_from_text')).toEqual([]);
        expect(onImportComplete).not.toHaveBeenCalled();
    });

    it('does nothing when the dialog is cancelled, and shows only a note without a book', async () => {
        const { bridge, panel } = renderImport(null);
        await act(async () => fireEvent.click(panel));
        expect(bridge.calls.map((c) => c.cmd)).toEqual(['open_file_dialog']);
        expect(screen.queryByRole('alert')).toBeNull();
        expect(screen.queryByRole('status')).toBeNull();

        render(<ImportView activeBook={null} onImportComplete={() => {}} />);
        expect(screen.getByText('No book selected')).toBeInTheDocument();
    });
});

describe('export view', () => {
    function renderExport(savePath: string | null, handlers = {}) {
        const bridge = installFakeBridge({
            save_file_dialog: () => savePath,
            export_book_docx: () => null,
            export_book_epub: () => null,
            export_book_pdf: () => null,
            ...handlers,
        });
        const tracked = vi.spyOn(analytics, 'trackExportBook');
        render(<ExportView bookId="b1" />);
        return { bridge, tracked };
    }
    const exportButton = () => screen.getByRole('button', { name: 'Export Book' });

    it('writes the chosen format where the author chose and counts one export', async () => {
        const { bridge, tracked } = renderExport('/home/a/book.epub');
        fireEvent.change(screen.getByRole('combobox', { name: 'File Format' }), { target: { value: 'epub' } });
        await act(async () => fireEvent.click(exportButton()));
        expect(bridge.callsOf('save_file_dialog')).toEqual([{ defaultFilename: 'book.epub' }]);
        expect(bridge.callsOf('export_book_epub')).toEqual([{ bookId: 'b1', path: '/home/a/book.epub' }]);
        expect(tracked.mock.calls).toEqual([['epub']]);
        expect(screen.getByRole('status')).toHaveTextContent('Export completed successfully!');
    });

    it('says nothing when the dialog is cancelled, and shows a failure with a notification of its cause', async () => {
        const error = vi.spyOn(toast, 'error').mockImplementation(() => 0);
        const { bridge, tracked } = renderExport(null, {
            export_book_docx: () => {
                throw 'Permission denied: /root/book.docx';
            },
        });
        await act(async () => fireEvent.click(exportButton()));
        expect(bridge.callsOf('export_book_docx')).toEqual([]);
        expect(screen.queryByRole('status')).toBeNull();
        expect(screen.queryByRole('alert')).toBeNull();

        bridge.on('save_file_dialog', () => '/root/book.docx');
        await act(async () => fireEvent.click(exportButton()));
        expect(screen.getByRole('alert')).toHaveTextContent('Failed to export book. Please try again.');
        expect(error).toHaveBeenCalledWith('Permission denied: /root/book.docx');
        expect(tracked).not.toHaveBeenCalled();
        expect(exportButton()).toBeEnabled();
    });
});
