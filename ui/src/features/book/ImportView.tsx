// Adds the chapters of an existing manuscript to the active book. DOCX and EPUB files are read by
// the backend; a PDF's text is extracted here and sent as text.
import { FileUp, Loader2, Upload } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import type { Book } from '../../lib/records';
import { extractPdfText, PdfTooLargeError } from './extractPdfText';
import './book.css';

export const IMPORT_EXTENSIONS = ['docx', 'epub', 'pdf'];

/** The text after the path's last dot, lower-cased; the whole path when it has none. */
export function fileExtension(path: string): string {
    return path.slice(path.lastIndexOf('.') + 1).toLowerCase();
}

type Status = { kind: 'idle' } | { kind: 'success'; count: number } | { kind: 'error'; message: string };

export interface ImportViewProps {
    activeBook: Book | null;
    onImportComplete: () => void;
}

export function ImportView({ activeBook, onImportComplete }: ImportViewProps) {
    const { t } = useTranslation();
    const [importing, setImporting] = useState(false);
    const [status, setStatus] = useState<Status>({ kind: 'idle' });

    if (!activeBook) {
        return (
            <div className="book-view book-view-empty muted">
                <FileUp size={40} aria-hidden />
                <p>{t('summary_view.noBook')}</p>
            </div>
        );
    }

    const importFile = async () => {
        if (importing) return;
        let path: string | null;
        try {
            path = await api.openFileDialog(t('summary_view.importSection.fileLabel'), IMPORT_EXTENSIONS);
        } catch (error) {
            console.error('Import failed:', errorText(error));
            setStatus({ kind: 'error', message: errorText(error) });
            return;
        }
        if (!path) return;
        const extension = fileExtension(path);
        if (!IMPORT_EXTENSIONS.includes(extension)) {
            setStatus({ kind: 'error', message: t('summary_view.importSection.unsupported_format') });
            return;
        }
        setImporting(true);
        setStatus({ kind: 'idle' });
        try {
            const count =
                extension === 'pdf'
                    ? await api.importManuscriptFromText(activeBook.id, await extractPdfText(path))
                    : await api.importManuscript(activeBook.id, path);
            setStatus({ kind: 'success', count });
            onImportComplete();
        } catch (error) {
            console.error('Import failed:', errorText(error));
            const message =
                error instanceof PdfTooLargeError ? t('summary_view.importSection.tooLarge') : errorText(error);
            setStatus({ kind: 'error', message });
        } finally {
            setImporting(false);
        }
    };

    return (
        <div className="book-view">
            <h1>{t('summary_view.importSection.title')}</h1>
            <p className="muted">{t('summary_view.importSection.description')}</p>
            <button
                type="button"
                className={`drop-panel ${importing ? 'is-busy' : ''}`}
                aria-disabled={importing}
                aria-busy={importing}
                onClick={() => void importFile()}
            >
                {importing ? (
                    <>
                        <Loader2 className="spin" size={32} aria-hidden />
                        <span>{t('summary_view.importSection.importing')}</span>
                    </>
                ) : (
                    <>
                        <Upload size={32} aria-hidden />
                        <span className="drop-panel-title">{t('summary_view.importSection.selectFile')}</span>
                        <span className="muted">{t('summary_view.importSection.dropInfo')}</span>
                    </>
                )}
            </button>
            {status.kind === 'success' && (
                <div className="status-box is-success" role="status">
                    {t('summary_view.importSection.success', { count: status.count })}
                </div>
            )}
            {status.kind === 'error' && (
                <div className="status-box is-error" role="alert">
                    {t('summary_view.importSection.error', { error: status.message })}
                </div>
            )}
        </div>
    );
}
