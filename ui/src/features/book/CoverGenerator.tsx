// "Generate Book Cover": a base style (a preset or a saved style), the author's description or one the
// model suggests from the book, and the generated cover, which the backend has stored already.
import { Loader2, Sparkles, Wand2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import { coverApi } from '../../lib/commandClient';
import type { Bytes } from '../../lib/records';
import { isAINotConfiguredError, showAINotConfiguredNotice } from '../ai';
import { SaveStyleRow, StylePicker, useProjectStyles, usePictureUrl } from '../bible';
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
    const [tab, setTab] = useState<'presets' | 'saved'>('presets');
    const [presetId, setPresetId] = useState<string | null>(coverStylePresets[0]!.id);
    const [prompt, setPrompt] = useState('');
    const [error, setError] = useState<string | null>(null);
    const [suggesting, setSuggesting] = useState(false);
    const [generating, setGenerating] = useState(false);
    const [preview, setPreview] = useState<Bytes | null>(null);
    const previewUrl = usePictureUrl(preview);
    const saved = useProjectStyles(bookId);

    const suggest = async () => {
        setError(null);
        setSuggesting(true);
        try {
            setPrompt(await coverApi.aiSuggestPrompt(bookId));
            setPresetId(null);
        } catch (failure) {
            const text = errorText(failure);
            console.error('Failed to suggest prompt:', text);
            if (isAINotConfiguredError(text)) showAINotConfiguredNotice(text);
            else setError(`${t('summary_view.cover.suggestFailed')} ${text}`);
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
            const text = errorText(failure);
            console.error('Generation failed:', text);
            if (isAINotConfiguredError(text)) showAINotConfiguredNotice(text);
            else setError(`${t('summary_view.cover.generateFailed')} ${text}`);
        } finally {
            setGenerating(false);
            setBusy(false);
        }
    };

    const done = previewUrl !== null;
    return (
        <div className="image-generator cover-generator">
            <StylePicker
                tab={tab}
                onTab={setTab}
                presets={coverStylePresets}
                presetId={presetId}
                onPreset={setPresetId}
                styles={saved}
                prompt={prompt}
                onPrompt={setPrompt}
            />
            <div className="bible-field">
                <div className="bible-field-row">
                    <label htmlFor="cover-prompt">{t('summary_view.cover.promptLabel')}</label>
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
                </div>
                <textarea
                    id="cover-prompt"
                    rows={3}
                    value={prompt}
                    placeholder={t('summary_view.cover.promptPlaceholder')}
                    onChange={(e) => setPrompt(e.target.value)}
                />
            </div>
            <p className="muted small">{tab === 'presets' ? t('summary_view.cover.hintPresets') : t('characters.generator.hintSaved')}</p>
            <SaveStyleRow
                bookId={bookId}
                prompt={prompt}
                onSaved={() => {
                    saved.reload();
                    setTab('saved');
                }}
            />
            {error && (
                <div className="bible-error" role="alert">
                    {error}
                </div>
            )}
            {previewUrl && (
                <div className="cover-preview">
                    <h4>{t('summary_view.cover.preview')}</h4>
                    <img src={previewUrl} alt={t('summary_view.cover.preview')} />
                    <button type="button" className="btn btn-primary" onClick={onClose}>
                        {t('summary_view.cover.useThis')}
                    </button>
                </div>
            )}
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" disabled={generating} onClick={onClose}>
                    {done ? t('summary_view.cover.cancelClose') : t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={generating || prompt.length < COVER_PROMPT_MIN_CHARS}
                    onClick={() => void generate()}
                >
                    {generating ? <Loader2 size={14} className="spin" aria-hidden /> : <Wand2 size={14} aria-hidden />}{' '}
                    {generating
                        ? t('common.generating')
                        : done
                          ? t('summary_view.cover.regenerate')
                          : t('summary_view.cover.generateCover')}
                </button>
            </div>
        </div>
    );
}
