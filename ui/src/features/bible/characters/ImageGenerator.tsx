// "Generate Avatar": a base style (a preset or one of the book's saved styles) and the author's own
// words, sent to the image service; the picture is stored by the backend and read back by the view.
import { Loader2, Wand2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../../components/Dialog';
import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import { isAINotConfiguredError, showAINotConfiguredNotice } from '../../ai';
import { SaveStyleRow, StylePicker, useProjectStyles } from '../styles/ProjectStyles';
import { avatarStylePresets } from './avatarStylePresets';

export interface ImageGeneratorProps {
    isOpen: boolean;
    onClose: () => void;
    nodeId: string;
    bookId: string;
    onGenerateSuccess: () => void;
}

type Tab = 'presets' | 'saved';

/** The style sent with a generation: the chosen preset's prompt on the Presets tab, else nothing. */
export function generationStyle(tab: Tab, presetId: string | null): string {
    if (tab !== 'presets' || !presetId) return '';
    return avatarStylePresets.find((preset) => preset.id === presetId)?.prompt ?? '';
}

export function ImageGenerator({ isOpen, onClose, nodeId, bookId, onGenerateSuccess }: ImageGeneratorProps) {
    const { t } = useTranslation();
    // The tab stays as the author left it when the dialog opens again; the rest starts afresh at each
    // opening and for another character or book.
    const [tab, setTab] = useState<Tab>('presets');
    const [generating, setGenerating] = useState(false);
    return (
        <Dialog isOpen={isOpen} onClose={() => !generating && onClose()} title={t('characters.generator.title')} width="xl">
            <GeneratorBody
                key={`${nodeId}:${bookId}`}
                {...{ onClose, nodeId, bookId, onGenerateSuccess, tab, setTab, generating, setGenerating }}
            />
        </Dialog>
    );
}

interface BodyProps extends Omit<ImageGeneratorProps, 'isOpen'> {
    tab: Tab;
    setTab: (tab: Tab) => void;
    generating: boolean;
    setGenerating: (generating: boolean) => void;
}

function GeneratorBody({ onClose, nodeId, bookId, onGenerateSuccess, tab, setTab, generating, setGenerating }: BodyProps) {
    const { t } = useTranslation();
    const [presetId, setPresetId] = useState<string | null>('cinematic');
    const [prompt, setPrompt] = useState('');
    const [error, setError] = useState<string | null>(null);
    const saved = useProjectStyles(bookId);

    const generate = async () => {
        setError(null);
        setGenerating(true);
        try {
            await api.generateCharacterImage(nodeId, prompt, generationStyle(tab, presetId));
            onGenerateSuccess();
            onClose();
        } catch (failure) {
            console.error('Failed to generate image:', failure);
            const text = errorText(failure);
            if (isAINotConfiguredError(text)) showAINotConfiguredNotice(text);
            else setError(`${t('characters.generator.failed')} (${text})`);
        } finally {
            setGenerating(false);
        }
    };

    return (
        <div className="image-generator">
            <StylePicker
                tab={tab}
                onTab={setTab}
                presets={avatarStylePresets}
                presetId={presetId}
                onPreset={setPresetId}
                styles={saved}
                prompt={prompt}
                onPrompt={setPrompt}
            />

            <label className="bible-field">
                <span>{t('characters.generator.promptLabel')}</span>
                <textarea
                    rows={3}
                    value={prompt}
                    placeholder={t('characters.generator.promptPlaceholder')}
                    onChange={(e) => setPrompt(e.target.value)}
                />
            </label>
            <p className="muted small">
                {tab === 'presets' ? t('characters.generator.hintPresets') : t('characters.generator.hintSaved')}
            </p>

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

            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" disabled={generating} onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn btn-primary" disabled={generating} onClick={() => void generate()}>
                    {generating ? <Loader2 size={14} className="spin" aria-hidden /> : <Wand2 size={14} aria-hidden />}{' '}
                    {generating ? t('common.generating') : t('common.generate')}
                </button>
            </div>
        </div>
    );
}
