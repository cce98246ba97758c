// "Save Style Recipe": keeps the prompt a portrait was made with (or one the model reads from the
// picture) as one of the book's styles.
import { Loader2, Sparkles } from 'lucide-react';
import { useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../../components/Dialog';
import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Bytes, ImageMetadata } from '../../../lib/records';
import { reportAIFailure } from '../../ai';

export interface StyleRecipeDialogProps {
    isOpen: boolean;
    onClose: () => void;
    bookId: string;
    picture: Bytes | null;
    /** The picture's metadata as stored (JSON text), if it was generated. */
    metadata: string | null;
}

/** The stored metadata, or null when there is none or it cannot be read. */
export function readMetadata(text: string | null): Partial<ImageMetadata> | null {
    if (!text) return null;
    try {
        const parsed: unknown = JSON.parse(text);
        return parsed && typeof parsed === 'object' ? (parsed as Partial<ImageMetadata>) : null;
    } catch (error) {
        console.error('Failed to read image metadata:', error);
        return null;
    }
}

export function StyleRecipeDialog({ isOpen, onClose, bookId, picture, metadata }: StyleRecipeDialogProps) {
    const { t } = useTranslation();
    const nameRef = useRef<HTMLInputElement>(null);
    return (
        <Dialog isOpen={isOpen} onClose={onClose} title={t('characters.recipe.title')} initialFocus={nameRef}>
            <RecipeBody {...{ onClose, bookId, picture, metadata, nameRef }} />
        </Dialog>
    );
}

// Mounted at each opening: the picture's metadata is read then, once.
function RecipeBody({
    onClose,
    bookId,
    picture,
    metadata,
    nameRef,
}: Omit<StyleRecipeDialogProps, 'isOpen'> & { nameRef: RefObject<HTMLInputElement | null> }) {
    const { t } = useTranslation();
    const [recipe] = useState(() => readMetadata(metadata));
    const [name, setName] = useState('');
    const [prompt, setPrompt] = useState(() => (typeof recipe?.prompt === 'string' ? recipe.prompt : ''));
    const [guessing, setGuessing] = useState(false);
    const [saving, setSaving] = useState(false);

    const guess = async () => {
        if (!picture || picture.length === 0) {
            toast.error(t('characters.recipe.noImage'));
            return;
        }
        setGuessing(true);
        try {
            const style = await api.aiGuessStyleFromImage(bookId, picture);
            setPrompt(typeof style === 'string' ? style : String(style ?? ''));
            toast.success(t('characters.recipe.guessed'));
        } catch (error) {
            console.error('Failed to analyze image style:', error);
            reportAIFailure(error, () => toast.error(t('characters.recipe.guessFailed')));
        } finally {
            setGuessing(false);
        }
    };

    const save = async () => {
        setSaving(true);
        try {
            await api.createProjectStyle(bookId, name, prompt);
            toast.success(t('characters.recipe.saved', { name }));
            onClose();
        } catch (error) {
            console.error('Failed to save style:', error);
            toast.error(t('characters.generator.styleSaveFailed'), { description: errorText(error) });
        } finally {
            setSaving(false);
        }
    };

    const preset = typeof recipe?.style_preset === 'string' ? recipe.style_preset : '';
    return (
        <div className="style-recipe">
            <p className="muted">{t('characters.recipe.intro')}</p>
            <label className="bible-field">
                <span>{t('characters.generator.styleName')}</span>
                <input
                    ref={nameRef}
                    value={name}
                    placeholder={t('characters.recipe.namePlaceholder')}
                    onChange={(e) => setName(e.target.value)}
                />
            </label>
            <div className="bible-field">
                <div className="bible-field-row">
                    <label htmlFor="style-recipe-prompt">{t('characters.recipe.promptLabel')}</label>
                    <button type="button" className="btn btn-small btn-secondary" disabled={guessing} onClick={() => void guess()}>
                        {guessing ? <Loader2 size={12} className="spin" aria-hidden /> : <Sparkles size={12} aria-hidden />}{' '}
                        {guessing ? t('characters.recipe.guessing') : t('characters.recipe.guess')}
                    </button>
                </div>
                <textarea
                    id="style-recipe-prompt"
                    rows={3}
                    value={prompt}
                    placeholder={t('characters.recipe.promptPlaceholder')}
                    onChange={(e) => setPrompt(e.target.value)}
                />
            </div>
            {recipe && (
                <p className="muted small">
                    {t('characters.recipe.originalPreset')} {preset || t('characters.recipe.custom')}
                </p>
            )}
            <div className="dialog-actions">
                <button type="button" className="btn btn-secondary" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn btn-primary"
                    disabled={saving || !name.trim() || !prompt.trim()}
                    onClick={() => void save()}
                >
                    {t('characters.generator.saveStyle')}
                </button>
            </div>
        </div>
    );
}
