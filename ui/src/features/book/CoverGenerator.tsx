// "Generate Book Cover": a base style (a preset or a saved style), the author's description or one the
// model suggests from the book, and the generated cover, which the backend has stored already.
import { Loader2, Sparkles } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import { coverApi } from '../../lib/commandClient';
import type { Bytes } from '../../lib/records';
import { reportAIFailure } from '../ai';
import { StyledPictureForm, usePictureUrl, useStyleChoice } from '../forms';
import { COVER_PROMPT_MIN_CHARS, coverStyle, coverStylePresets } from './coverStylePresets';

export interface CoverGeneratorProps {
    isOpen: boolean;
    onClose: () => void;
    bookId: string;
    onGenerateSuccess: () => void;
}

export function CoverGenerator({ isOpen, onClose, bookId, onGenerateSuccess }: CoverGeneratorProps) {
    const { t } = useTranslation();
    const [busy, setBusy] = useState(false);
    return (
        <Dialog isOpen={isOpen} onClose={() => !busy && onClose()} title={t('summary_view.cover.title')} width="xl">
            {/* Each opening, and another book, starts afresh. */}
            {isOpen && <GeneratorBody key={bookId} bookId={bookId} onClose={onClose} onGenerateSuccess={onGenerateSuccess} setBusy={setBusy} />}
        </Dialog>
    );
}

function GeneratorBody({
    bookId,
    onClose,
    onGenerateSuccess,
    setBusy,
}: Omit<CoverGeneratorProps, 'isOpen'> & { setBusy: (busy: boolean) => void }) {
    const { t } = useTranslation();
    const choice = useStyleChoice(coverStylePresets[0]!.id);
    const { tab, presetId, prompt } = choice;
    const [error, setError] = useState<string | null>(null);
    const [suggesting, setSuggesting] = useState(false);
    const [generating, setGenerating] = useState(false);
    const [preview, setPreview] = useState<Bytes | null>(null);
    const previewUrl = usePictureUrl(preview);

    const suggest = async () => {
        setError(null);
        setSuggesting(true);
        try {
            choice.onPrompt(await coverApi.aiSuggestPrompt(bookId));
            choice.onPreset(null);
        } catch (failure) {
            console.error('Failed to suggest prompt:', errorText(failure));
            reportAIFailure(failure, (text) => setError(`${t('summary_view.cover.suggestFailed')} ${text}`));
        } finally {
            setSuggesting(false);
        }
    };

    const generate = async () => {
        setError(null);
        setGenerating(true);
        setBusy(true);
        try {
            await coverApi.generate(bookId, prompt, coverStyle(tab, presetId));
            onGenerateSuccess();
            const cover = await coverApi.get(bookId);
            setPreview(cover?.image_data ?? null);
            toast.success(t('summary_view.cover.generated'));
        } catch (failure) {
            console.error('Generation failed:', errorText(failure));
            reportAIFailure(failure, (text) => setError(`${t('summary_view.cover.generateFailed')} ${text}`));
        } finally {
            setGenerating(false);
            setBusy(false);
        }
    };

    const done = previewUrl !== null;
    return (
        <StyledPictureForm
            className="image-generator cover-generator"
            bookId={bookId}
            presets={coverStylePresets}
            choice={choice}
            promptLabel={t('summary_view.cover.promptLabel')}
            promptPlaceholder={t('summary_view.cover.promptPlaceholder')}
            promptAction={
                <button
                    type="button"
                    className="icon-button"
                    title={t('summary_view.cover.aiMagic')}
                    aria-label={t('summary_view.cover.aiMagic')}
                    disabled={suggesting}
                    onClick={() => void suggest()}
                >
                    {suggesting ? <Loader2 className="spin" size={16} aria-hidden /> : <Sparkles size={16} aria-hidden />}
                </button>
            }
            hint={tab === 'presets' ? t('summary_view.cover.hintPresets') : t('characters.generator.hintSaved')}
            error={error}
            generating={generating}
            cancelLabel={done ? t('summary_view.cover.cancelClose') : t('common.cancel')}
            generateLabel={done ? t('summary_view.cover.regenerate') : t('summary_view.cover.generateCover')}
            canGenerate={prompt.length >= COVER_PROMPT_MIN_CHARS}
            onCancel={onClose}
            onGenerate={() => void generate()}
        >
            {previewUrl && (
                <div className="cover-preview">
                    <h4>{t('summary_view.cover.preview')}</h4>
                    <img src={previewUrl} alt={t('summary_view.cover.preview')} />
                    <button type="button" className="btn btn-primary" onClick={onClose}>
                        {t('summary_view.cover.useThis')}
                    </button>
                </div>
            )}
        </StyledPictureForm>
    );
}
