// "Generate Avatar": a base style (a preset or one of the book's saved styles) and the author's own
// words, sent to the image service; the picture is stored by the backend and read back by the view.
import { Loader2, Save, Trash2, Wand2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { Dialog } from '../../../components/Dialog';
import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { ProjectStyle } from '../../../lib/records';
import { isAINotConfiguredError, showAINotConfiguredNotice } from '../../ai';
import { avatarStylePresets } from './avatarStylePresets';

export interface ImageGeneratorProps {
    isOpen: boolean;
    onClose: () => void;
    nodeId: string;
    bookId: string;
    onGenerateSuccess: () => void;
}

/** A prompt longer than this may be kept as a style. */
export const STYLE_PROMPT_MIN_CHARS = 5;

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
    const [styles, setStyles] = useState<ProjectStyle[]>([]);
    const [stylesLoading, setStylesLoading] = useState(true);
    const [styleName, setStyleName] = useState('');
    const [savingStyle, setSavingStyle] = useState(false);
    const [toDelete, setToDelete] = useState<ProjectStyle | null>(null);
    const [reloads, setReloads] = useState(0);

    useEffect(() => {
        let live = true;
        api.getProjectStyles(bookId)
            .then(
                (list) => live && setStyles(Array.isArray(list) ? list : []),
                (failure: unknown) => {
                    console.error('Failed to load styles:', failure);
                    if (live) toast.error(t('characters.generator.loadStylesFailed'), { description: errorText(failure) });
                },
            )
            .finally(() => live && setStylesLoading(false));
        return () => {
            live = false;
        };
    }, [bookId, reloads, t]);

    const saveStyle = async () => {
        if (!styleName.trim()) {
            toast.error(t('characters.generator.needStyleName'));
            return;
        }
        if (!prompt.trim()) {
            toast.error(t('characters.generator.needPrompt'));
            return;
        }
        setSavingStyle(true);
        try {
            await api.createProjectStyle(bookId, styleName.trim(), prompt.trim());
            toast.success(t('characters.generator.styleSaved'));
            setStyleName('');
            setReloads((n) => n + 1);
            setTab('saved');
        } catch (failure) {
            console.error('Failed to save style:', failure);
            toast.error(t('characters.generator.styleSaveFailed'), { description: errorText(failure) });
        } finally {
            setSavingStyle(false);
        }
    };

    const deleteStyle = async (style: ProjectStyle) => {
        try {
            await api.deleteProjectStyle(style.id);
            toast.success(t('characters.generator.styleDeleted'));
            setReloads((n) => n + 1);
        } catch (failure) {
            console.error('Failed to delete style:', failure);
            toast.error(t('characters.generator.deleteFailed'), { description: errorText(failure) });
        }
    };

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
        <>
            <div className="image-generator">
                <div className="bible-tabs" role="tablist">
                    <button type="button" role="tab" aria-selected={tab === 'presets'} onClick={() => setTab('presets')}>
                        {t('characters.generator.tabPresets')}
                    </button>
                    <button type="button" role="tab" aria-selected={tab === 'saved'} onClick={() => setTab('saved')}>
                        {t('characters.generator.tabSaved')}
                    </button>
                </div>
                {tab === 'presets' ? (
                    <section role="tabpanel">
                        <h4>{t('characters.generator.chooseBase')}</h4>
                        <div className="preset-grid">
                            {avatarStylePresets.map((preset) => (
                                <button
                                    key={preset.id}
                                    type="button"
                                    aria-pressed={presetId === preset.id}
                                    className={`preset ${presetId === preset.id ? 'is-active' : ''}`}
                                    onClick={() => setPresetId(preset.id)}
                                >
                                    {t(preset.labelKey)}
                                </button>
                            ))}
                        </div>
                    </section>
                ) : (
                    <section role="tabpanel">
                        <h4>{t('characters.generator.savedTitle')}</h4>
                        {stylesLoading ? (
                            <Loader2 className="spin" size={18} aria-label={t('common.loading')} />
                        ) : styles.length === 0 ? (
                            <div className="muted">
                                <p>{t('characters.generator.noStyles')}</p>
                                <p>{t('characters.generator.noStylesHint')}</p>
                            </div>
                        ) : (
                            <ul className="style-list">
                                {styles.map((style) => (
                                    <li key={style.id} className={prompt === style.prompt ? 'is-active' : ''}>
                                        <button
                                            type="button"
                                            aria-pressed={prompt === style.prompt}
                                            className="style-pick"
                                            onClick={() => {
                                                setPrompt(style.prompt);
                                                setPresetId(null);
                                            }}
                                        >
                                            {style.name}
                                        </button>
                                        <button
                                            type="button"
                                            className="icon-button"
                                            title={t('characters.generator.deleteStyle')}
                                            aria-label={t('characters.generator.deleteStyle')}
                                            onClick={() => setToDelete(style)}
                                        >
                                            <Trash2 size={14} aria-hidden />
                                        </button>
                                    </li>
                                ))}
                            </ul>
                        )}
                    </section>
                )}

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

                {prompt.length > STYLE_PROMPT_MIN_CHARS && (
                    <div className="style-save-row">
                        <input
                            value={styleName}
                            aria-label={t('characters.generator.styleName')}
                            placeholder={t('characters.generator.styleName')}
                            onChange={(e) => setStyleName(e.target.value)}
                        />
                        <button
                            type="button"
                            className="btn btn-secondary"
                            title={t('characters.generator.saveStyleTip')}
                            disabled={savingStyle}
                            onClick={() => void saveStyle()}
                        >
                            {savingStyle ? <Loader2 size={14} className="spin" aria-hidden /> : <Save size={14} aria-hidden />}{' '}
                            {t('characters.generator.saveStyle')}
                        </button>
                    </div>
                )}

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
            <ConfirmDialog
                isOpen={toDelete !== null}
                onClose={() => setToDelete(null)}
                onConfirm={() => toDelete && void deleteStyle(toDelete)}
                title={t('common.delete')}
                message={t('characters.generator.deleteMessage')}
                confirmText={t('common.delete')}
                variant="danger"
            />
        </>
    );
}
