// Export of the whole book as a JSON book document, or of the current node as Markdown, into a file
// the author picks with the save dialog.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';

export type ExportType = 'book_json' | 'chapter_markdown';

const FORMATS: Record<ExportType, { field: string; fallback: string; extension: string }> = {
    book_json: { field: 'my-book.json', fallback: 'book-export', extension: '.json' },
    chapter_markdown: { field: 'chapter.md', fallback: 'chapter-export', extension: '.md' },
};

/** The name proposed to the save dialog: the field's text, with the format's extension unless it has it. */
export function suggestedFileName(type: ExportType, field: string): string {
    const { fallback, extension } = FORMATS[type];
    const name = field.trim() || fallback;
    return name.toLowerCase().endsWith(extension) ? name : `${name}${extension}`;
}

export interface ExportDialogProps {
    isOpen: boolean;
    onClose: () => void;
    activeBookId: string | null;
    activeNodeId: string | null;
}

export function ExportDialog({ isOpen, onClose, activeBookId, activeNodeId }: ExportDialogProps) {
    const { t } = useTranslation();
    const [type, setType] = useState<ExportType>('book_json');
    const [fileName, setFileName] = useState(FORMATS.book_json.field);
    const [exporting, setExporting] = useState(false);

    const choose = (next: ExportType) => {
        setType(next);
        setFileName(FORMATS[next].field);
    };

    const run = async () => {
        if (!activeBookId) {
            toast.error(t('export.messages.noBook'));
            return;
        }
        if (type === 'chapter_markdown' && !activeNodeId) {
            toast.error(t('export.messages.noChapter'));
            return;
        }
        setExporting(true);
        try {
            const content =
                type === 'book_json'
                    ? await api.exportBookJson(activeBookId)
                    : await api.exportChapterMarkdown(activeNodeId as string);
            const path = await api.saveFileDialog(suggestedFileName(type, fileName));
            if (path) {
                await api.writeFile(path, content);
                toast.success(t('export.messages.success'), { description: t('export.messages.saveDesc', { path }) });
                onClose();
            }
        } catch (error) {
            console.error('Export failed:', errorText(error));
            toast.error(t('export.messages.failed'), { description: errorText(error) });
        } finally {
            setExporting(false);
        }
    };

    const noChapter = !activeNodeId;
    return (
        <Dialog isOpen={isOpen} onClose={onClose} title={t('export.title')} width="md">
            <fieldset className="export-types">
                <legend className="field-label">{t('export.type')}</legend>
                <label className={`export-choice ${type === 'book_json' ? 'is-chosen' : ''}`}>
                    <input
                        type="radio"
                        name="export-type"
                        checked={type === 'book_json'}
                        onChange={() => choose('book_json')}
                    />
                    <span className="export-choice-title">{t('export.fullBook')}</span>
                    <span className="muted">{t('export.fullBookDesc')}</span>
                </label>
                <label className={`export-choice ${type === 'chapter_markdown' ? 'is-chosen' : ''}`}>
                    <input
                        type="radio"
                        name="export-type"
                        checked={type === 'chapter_markdown'}
                        disabled={noChapter}
                        onChange={() => choose('chapter_markdown')}
                    />
                    <span className="export-choice-title">{t('export.currentChapter')}</span>
                    <span className="muted">{noChapter ? t('export.noChapterSelected') : t('export.activeChapterDesc')}</span>
                </label>
            </fieldset>
            <label className="field">
                <span className="field-label">{t('export.filename')}</span>
                <input value={fileName} placeholder="my-book.json" onChange={(e) => setFileName(e.target.value)} />
            </label>
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={exporting || !activeBookId}
                    onClick={() => void run()}
                >
                    {exporting ? t('export.exporting') : t('export.export')}
                </button>
            </div>
        </Dialog>
    );
}
