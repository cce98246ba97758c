// The book's cover in the details view: shown 2:3, generated through the cover generator or uploaded
// from a file (checked by size and by its first bytes before anything is sent).
import { BookImage, Loader2, Upload, Wand2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../lib/bridge';
import { coverApi } from '../../lib/commandClient';
import type { Book, Bytes } from '../../lib/records';
import { COVER_MAX_BYTES, readPictureBytes, refusePicture, usePictureUrl } from '../forms';
import { CoverGenerator } from './CoverGenerator';

export interface CoverBoxProps {
    bookId: string;
    /** Every fresh record of the book reads the cover again. */
    book: Book;
}

export function CoverBox({ bookId, book }: CoverBoxProps) {
    const { t } = useTranslation();
    const [cover, setCover] = useState<Bytes | null>(null);
    const [busy, setBusy] = useState(false);
    const [reloads, setReloads] = useState(0);
    const [generatorOpen, setGeneratorOpen] = useState(false);
    const file = useRef<HTMLInputElement>(null);
    const url = usePictureUrl(cover);

    useEffect(() => {
        let live = true;
        coverApi.get(bookId).then(
            (stored) => live && setCover(stored?.image_data && stored.image_data.length > 0 ? stored.image_data : null),
            (error: unknown) => console.error('Failed to load cover:', errorText(error)),
        );
        return () => {
            live = false;
        };
    }, [bookId, book, reloads]);

    const upload = async (chosen: File | undefined) => {
        if (!chosen) return;
        try {
            const refusal = await refusePicture(chosen, COVER_MAX_BYTES);
            if (refusal) {
                toast.error(refusal === 'tooLarge' ? t('summary_view.cover.tooLarge') : t('summary_view.cover.notPicture'));
                return;
            }
            setBusy(true);
            await coverApi.upload(bookId, await readPictureBytes(chosen));
            setReloads((n) => n + 1);
        } catch (error) {
            console.error('Failed to upload cover:', errorText(error));
            toast.error(t('summary_view.cover.uploadFailed'), { description: errorText(error) });
        } finally {
            setBusy(false);
            // The same file may be chosen again.
            if (file.current) file.current.value = '';
        }
    };

    return (
        <div className="cover-column">
            <div className="cover-box">
                {busy ? (
                    <Loader2 className="spin" size={24} aria-label={t('common.loading')} />
                ) : url ? (
                    <img src={url} alt={t('summary_view.cover.alt')} />
                ) : (
                    <div className="cover-empty muted">
                        <BookImage size={32} aria-hidden />
                        <span>{t('summary_view.cover.noCover')}</span>
                    </div>
                )}
                <button type="button" className="btn btn-primary btn-small cover-generate" onClick={() => setGeneratorOpen(true)}>
                    <Wand2 size={14} aria-hidden /> {url ? t('summary_view.cover.regenerateCover') : t('summary_view.cover.generate')}
                </button>
            </div>
            <input
                ref={file}
                type="file"
                accept="image/*"
                hidden
                data-testid="cover-file"
                onChange={(e) => void upload(e.target.files?.[0])}
            />
            <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => file.current?.click()}>
                <Upload size={14} aria-hidden /> {t('summary_view.uploadCover')}
            </button>
            <p className="muted small">{t('summary_view.cover.cloudFeature')}</p>
            <CoverGenerator
                isOpen={generatorOpen}
                onClose={() => setGeneratorOpen(false)}
                bookId={bookId}
                onGenerateSuccess={() => setReloads((n) => n + 1)}
            />
        </div>
    );
}
