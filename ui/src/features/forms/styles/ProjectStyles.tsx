// The book's saved picture styles, shared by the portrait and cover generators: the "My Styles" list
// (pick one into the prompt, delete after a confirmation) and the row that saves the prompt as a style.
import { Loader2, Save, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { ProjectStyle } from '../../../lib/records';

/** A prompt longer than this may be kept as a style. */
export const STYLE_PROMPT_MIN_CHARS = 5;

/** The book's styles, newest first; a failed read keeps the list shown. */
export function useProjectStyles(bookId: string) {
    const { t } = useTranslation();
    const [styles, setStyles] = useState<ProjectStyle[]>([]);
    const [loading, setLoading] = useState(true);
    const [reloads, setReloads] = useState(0);
    const reload = useCallback(() => setReloads((n) => n + 1), []);

    useEffect(() => {
        let live = true;
        api.getProjectStyles(bookId)
            .then(
                (list) => live && setStyles(Array.isArray(list) ? list : []),
                (failure: unknown) => {
                    console.error('Failed to load project styles:', failure);
                    if (live) toast.error(t('characters.generator.loadStylesFailed'), { description: errorText(failure) });
                },
            )
            .finally(() => live && setLoading(false));
        return () => {
            live = false;
        };
    }, [bookId, reloads, t]);

    return { styles, loading, reload };
}

export interface SavedStylesProps {
    styles: ProjectStyle[];
    loading: boolean;
    /** The row whose prompt equals it is highlighted. */
    prompt: string;
    onPick: (style: ProjectStyle) => void;
    onDeleted: () => void;
}

export function SavedStyles({ styles, loading, prompt, onPick, onDeleted }: SavedStylesProps) {
    const { t } = useTranslation();
    const [toDelete, setToDelete] = useState<ProjectStyle | null>(null);

    const remove = async (style: ProjectStyle) => {
        try {
            await api.deleteProjectStyle(style.id);
            toast.success(t('characters.generator.styleDeleted'));
            onDeleted();
        } catch (failure) {
            console.error('Failed to delete style:', failure);
            toast.error(t('characters.generator.deleteFailed'), { description: errorText(failure) });
        }
    };

    return (
        <section role="tabpanel">
            <h4>{t('characters.generator.savedTitle')}</h4>
            {loading ? (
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
                                onClick={() => onPick(style)}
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
            <ConfirmDialog
                isOpen={toDelete !== null}
                onClose={() => setToDelete(null)}
                onConfirm={() => toDelete && void remove(toDelete)}
                title={t('common.delete')}
                message={t('characters.generator.deleteMessage')}
                confirmText={t('common.delete')}
                variant="danger"
            />
        </section>
    );
}

/** Shown while the prompt is longer than five characters: the style's name and "Save Style". */
export function SaveStyleRow({ bookId, prompt, onSaved }: { bookId: string; prompt: string; onSaved: () => void }) {
    const { t } = useTranslation();
    const [name, setName] = useState('');
    const [saving, setSaving] = useState(false);
    if (prompt.length <= STYLE_PROMPT_MIN_CHARS) return null;

    const save = async () => {
        if (!name.trim()) {
            toast.error(t('characters.generator.needStyleName'));
            return;
        }
        if (!prompt.trim()) {
            toast.error(t('characters.generator.needPrompt'));
            return;
        }
        setSaving(true);
        try {
            await api.createProjectStyle(bookId, name.trim(), prompt.trim());
            toast.success(t('characters.generator.styleSaved'));
            setName('');
            onSaved();
        } catch (failure) {
            console.error('Failed to save style:', failure);
            toast.error(t('characters.generator.styleSaveFailed'), { description: errorText(failure) });
        } finally {
            setSaving(false);
        }
    };

    return (
        <div className="style-save-row">
            <input
                value={name}
                aria-label={t('characters.generator.styleName')}
                placeholder={t('characters.generator.styleName')}
                onChange={(e) => setName(e.target.value)}
            />
            <button
                type="button"
                className="btn btn-secondary"
                title={t('characters.generator.saveStyleTip')}
                disabled={saving}
                onClick={() => void save()}
            >
                {saving ? <Loader2 size={14} className="spin" aria-hidden /> : <Save size={14} aria-hidden />}{' '}
                {t('characters.generator.saveStyle')}
            </button>
        </div>
    );
}

export type StyleTab = 'presets' | 'saved';

export interface StylePickerProps {
    tab: StyleTab;
    onTab: (tab: StyleTab) => void;
    presets: readonly { id: string; labelKey: string }[];
    presetId: string | null;
    onPreset: (id: string | null) => void;
    styles: ReturnType<typeof useProjectStyles>;
    prompt: string;
    /** A saved style picked: its prompt goes into the prompt box and no preset stays chosen. */
    onPrompt: (prompt: string) => void;
}

/** The two tabs of a picture generator: the fixed presets, and the book's saved styles. */
export function StylePicker({ tab, onTab, presets, presetId, onPreset, styles, prompt, onPrompt }: StylePickerProps) {
    const { t } = useTranslation();
    return (
        <>
            <div className="bible-tabs" role="tablist">
                <button type="button" role="tab" aria-selected={tab === 'presets'} onClick={() => onTab('presets')}>
                    {t('characters.generator.tabPresets')}
                </button>
                <button type="button" role="tab" aria-selected={tab === 'saved'} onClick={() => onTab('saved')}>
                    {t('characters.generator.tabSaved')}
                </button>
            </div>
            {tab === 'presets' ? (
                <section role="tabpanel">
                    <h4>{t('characters.generator.chooseBase')}</h4>
                    <div className="preset-grid">
                        {presets.map((preset) => (
                            <button
                                key={preset.id}
                                type="button"
                                aria-pressed={presetId === preset.id}
                                className={`preset ${presetId === preset.id ? 'is-active' : ''}`}
                                onClick={() => onPreset(preset.id)}
                            >
                                {t(preset.labelKey)}
                            </button>
                        ))}
                    </div>
                </section>
            ) : (
                <SavedStyles
                    styles={styles.styles}
                    loading={styles.loading}
                    prompt={prompt}
                    onPick={(style) => {
                        onPrompt(style.prompt);
                        onPreset(null);
                    }}
                    onDeleted={styles.reload}
                />
            )}
        </>
    );
}
