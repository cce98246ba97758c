// "Generate Avatar": a base style (a preset or one of the book's saved styles) and the author's own
// words, sent to the image service; the picture is stored by the backend and read back by the view.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../../components/Dialog';
import { api } from '../../../lib/commandClient';
import { reportAIFailure } from '../../ai';
import { StyledPictureForm, useStyleChoice, type StyleTab } from '../../forms';
import { avatarStylePresets } from './avatarStylePresets';

export interface ImageGeneratorProps {
    isOpen: boolean;
    onClose: () => void;
    nodeId: string;
    bookId: string;
    onGenerateSuccess: () => void;
}

/** The style sent with a generation: the chosen preset's prompt on the Presets tab, else nothing. */
export function generationStyle(tab: StyleTab, presetId: string | null): string {
    if (tab !== 'presets' || !presetId) return '';
    return avatarStylePresets.find((preset) => preset.id === presetId)?.prompt ?? '';
}

export function ImageGenerator({ isOpen, onClose, nodeId, bookId, onGenerateSuccess }: ImageGeneratorProps) {
    const { t } = useTranslation();
    // The tab stays as the author left it when the dialog opens again; the rest starts afresh at each
    // opening and for another character or book.
    const [tab, setTab] = useState<StyleTab>('presets');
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
    tab: StyleTab;
    setTab: (tab: StyleTab) => void;
    generating: boolean;
    setGenerating: (generating: boolean) => void;
}

function GeneratorBody({ onClose, nodeId, bookId, onGenerateSuccess, tab, setTab, generating, setGenerating }: BodyProps) {
    const { t } = useTranslation();
    const choice = useStyleChoice('cinematic', [tab, setTab]);
    const [error, setError] = useState<string | null>(null);

    const generate = async () => {
        setError(null);
        setGenerating(true);
        try {
            await api.generateCharacterImage(nodeId, choice.prompt, generationStyle(tab, choice.presetId));
            onGenerateSuccess();
            onClose();
        } catch (failure) {
            console.error('Failed to generate image:', failure);
            reportAIFailure(failure, (text) => setError(`${t('characters.generator.failed')} (${text})`));
        } finally {
            setGenerating(false);
        }
    };

    return (
        <StyledPictureForm
            className="image-generator"
            bookId={bookId}
            presets={avatarStylePresets}
            choice={choice}
            promptLabel={t('characters.generator.promptLabel')}
            promptPlaceholder={t('characters.generator.promptPlaceholder')}
            hint={tab === 'presets' ? t('characters.generator.hintPresets') : t('characters.generator.hintSaved')}
            error={error}
            generating={generating}
            cancelLabel={t('common.cancel')}
            generateLabel={t('common.generate')}
            onCancel={onClose}
            onGenerate={() => void generate()}
        />
    );
}
