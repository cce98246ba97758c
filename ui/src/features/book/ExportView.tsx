// Writes the active book as a DOCX, EPUB or PDF file chosen with the desktop's save dialog.
import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import { analytics } from '../../lib/telemetry/analytics';
import './book.css';

export type BookFormat = 'docx' | 'epub' | 'pdf';

const EXPORTERS: Record<BookFormat, (bookId: string, path: string) => Promise<void>> = {
    docx: api.exportBookDocx,
    epub: api.exportBookEpub,
    pdf: api.exportBookPdf,
};

const FORMAT_KEYS: Record<BookFormat, string> = {
    docx: 'summary_view.exportSection.formats.docx',
    epub: 'summary_view.exportSection.formats.epub',
    pdf: 'summary_view.exportSection.formats.pdf',
};

export interface ExportViewProps {
    /** The active book's id, or the empty text without one. */
    bookId: string;
}

export function ExportView({ bookId }: ExportViewProps) {
    const { t } = useTranslation();
    const [format, setFormat] = useState<BookFormat>('docx');
    const [busy, setBusy] = useState(false);
    const [status, setStatus] = useState<'idle' | 'success' | 'error'>('idle');

    const exportBook = async () => {
        setBusy(true);
        setStatus('idle');
        try {
            const path = await api.saveFileDialog(`book.${format}`);
            if (!path) return;
            await EXPORTERS[format](bookId, path);
            analytics.trackExportBook(format);
            setStatus('success');
        } catch (error) {
            console.error('Export failed:', errorText(error));
            // The box says that it failed; the notification says why.
            toast.error(errorText(error));
            setStatus('error');
        } finally {
            setBusy(false);
        }
    };

    return (
        <div className="book-view">
            <h1>{t('summary_view.exportSection.title')}</h1>
            <section className="book-card">
                <h2>{t('summary_view.exportSection.title')}</h2>
                <p className="muted">{t('summary_view.exportSection.description')}</p>
                <label className="field">
                    <span className="field-label">{t('summary_view.exportSection.formatLabel')}</span>
                    <select value={format} onChange={(e) => setFormat(e.target.value as BookFormat)}>
                        {(Object.keys(FORMAT_KEYS) as BookFormat[]).map((id) => (
                            <option key={id} value={id}>
                                {t(FORMAT_KEYS[id])}
                            </option>
                        ))}
                    </select>
                </label>
                <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void exportBook()}>
                    {busy ? (
                        <>
                            <Loader2 className="spin" size={16} aria-hidden /> {t('common.generating')}
                        </>
                    ) : (
                        t('summary_view.exportSection.exportButton')
                    )}
                </button>
                {status === 'success' && (
                    <div className="status-box is-success" role="status">
                        {t('summary_view.exportSection.success')}
                    </div>
                )}
                {status === 'error' && (
                    <div className="status-box is-error" role="alert">
                        {t('summary_view.exportSection.error')}
                    </div>
                )}
            </section>
        </div>
    );
}
