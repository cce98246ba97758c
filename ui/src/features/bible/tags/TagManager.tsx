// The book's lore tags: listed, made with a colour, deleted at the first click. Shown as the settings
// category "lore" and in the same place of the settings dialog.
import { Info, Plus, Tag as TagIcon, X } from 'lucide-react';
import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import { useLoaded } from '../../../lib/useLoaded';
import type { Book, Tag } from '../../../lib/records';
import { DEFAULT_TAG_COLOR, tagColor, tagColorPalette } from './tagColors';
import './tags.css';

export interface TagManagerProps {
    activeBook: Book | null;
}

export function TagManager({ activeBook }: TagManagerProps) {
    const { t } = useTranslation();
    const bookId = activeBook?.id ?? null;
    const [name, setName] = useState('');
    const [color, setColor] = useState(DEFAULT_TAG_COLOR);
    const [formOpen, setFormOpen] = useState(false);
    const [reloads, setReloads] = useState(0);
    const reload = useCallback(() => setReloads((n) => n + 1), []);

    const { value: tags, loading } = useLoaded(
        { scope: bookId, revision: reloads },
        () => api.getTags(bookId as string),
        [] as Tag[],
        (error) => {
            console.error('Failed to load tags:', errorText(error));
            toast.error(t('settings.lore.toasts.loadFailed'), { description: errorText(error) });
        },
    );

    if (!bookId) {
        return (
            <div className="tag-manager is-empty">
                <h3>{t('settings.lore.noProject')}</h3>
                <p className="muted">{t('settings.lore.noProjectDesc')}</p>
            </div>
        );
    }

    const create = async () => {
        const trimmed = name.trim();
        if (!trimmed) return;
        try {
            await api.createTag(bookId, trimmed, color);
            setName('');
            setFormOpen(false);
            reload();
            toast.success(t('settings.lore.toasts.created'));
        } catch (error) {
            toast.error(t('settings.lore.toasts.createFailed'), { description: errorText(error) });
        }
    };

    const remove = async (id: string) => {
        try {
            await api.deleteTag(id);
            reload();
            toast.success(t('settings.lore.toasts.deleted'));
        } catch (error) {
            toast.error(t('settings.lore.toasts.deleteFailed'), { description: errorText(error) });
        }
    };

    return (
        <div className="tag-manager">
            <h3>{t('settings.lore.title')}</h3>
            <p className="muted">{t('settings.lore.description')}</p>
            <section className="tag-section">
                <div className="tag-section-header">
                    <h4>{t('settings.lore.customTags')}</h4>
                    {!formOpen && (
                        <button type="button" className="btn btn-primary btn-small" onClick={() => setFormOpen(true)}>
                            <Plus size={14} aria-hidden /> {t('settings.lore.addTag')}
                        </button>
                    )}
                </div>
                {formOpen && (
                    <div className="tag-form">
                        <label className="field">
                            <span className="field-label">{t('settings.lore.tagName')}</span>
                            <input
                                autoFocus
                                value={name}
                                placeholder={t('settings.lore.tagNamePlaceholder')}
                                onChange={(e) => setName(e.target.value)}
                                onKeyDown={(e) => {
                                    if (e.key === 'Enter') {
                                        e.preventDefault();
                                        void create();
                                    }
                                }}
                            />
                        </label>
                        <div className="field">
                            <span className="field-label">{t('settings.lore.color')}</span>
                            <div className="tag-swatches" role="radiogroup" aria-label={t('settings.lore.color')}>
                                {tagColorPalette.map((c) => (
                                    <button
                                        key={c}
                                        type="button"
                                        role="radio"
                                        aria-checked={c === color}
                                        aria-label={c}
                                        className={`tag-swatch ${c === color ? 'is-chosen' : ''}`}
                                        style={{ backgroundColor: c }}
                                        onClick={() => setColor(c)}
                                    />
                                ))}
                            </div>
                        </div>
                        <div className="dialog-actions">
                            <button type="button" className="btn btn-secondary" onClick={() => setFormOpen(false)}>
                                {t('settings.lore.cancel')}
                            </button>
                            <button
                                type="button"
                                className="btn btn-primary"
                                disabled={!name.trim()}
                                onClick={() => void create()}
                            >
                                {t('settings.lore.createTag')}
                            </button>
                        </div>
                    </div>
                )}
                {loading ? (
                    <div className="tag-grid" aria-busy="true">
                        {[0, 1, 2].map((i) => (
                            <div key={i} className="tag-placeholder" />
                        ))}
                    </div>
                ) : tags.length === 0 ? (
                    <p className="muted tag-empty">{t('settings.lore.noTags')}</p>
                ) : (
                    <ul className="tag-grid">
                        {tags.map((tag) => (
                            <li key={tag.id} className="tag-card">
                                <span className="tag-dot" style={{ backgroundColor: tagColor(tag.color) }} aria-hidden />
                                <TagIcon size={12} aria-hidden className="muted" />
                                <span className="tag-name">{tag.name}</span>
                                <button
                                    type="button"
                                    className="icon-button tag-delete"
                                    aria-label={t('settings.lore.deleteTag', { name: tag.name })}
                                    onClick={() => void remove(tag.id)}
                                >
                                    <X size={14} aria-hidden />
                                </button>
                            </li>
                        ))}
                    </ul>
                )}
            </section>
            <aside className="tag-about">
                <Info size={16} aria-hidden />
                <div>
                    <h4>{t('settings.lore.aboutTitle')}</h4>
                    <p>{t('settings.lore.aboutDesc')}</p>
                </div>
            </aside>
        </div>
    );
}
