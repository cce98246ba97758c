// The "Add Label" menu of a lore entry: the book's tags the entry lacks, and a field that makes a new one.
import { Plus } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { Tag } from '../../../lib/records';
import { tagColor } from '../tags/tagColors';

export interface TagMenuProps {
    available: Tag[];
    onPick: (tag: Tag) => void;
    onCreate: (name: string) => void;
    onClose: () => void;
}

export function TagMenu({ available, onPick, onCreate, onClose }: TagMenuProps) {
    const { t } = useTranslation();
    const [name, setName] = useState('');
    const menu = useRef<HTMLDivElement>(null);

    // A click anywhere else or Escape closes the menu.
    useEffect(() => {
        const onDown = (event: MouseEvent) => {
            if (menu.current && !menu.current.contains(event.target as globalThis.Node)) onClose();
        };
        const onKey = (event: KeyboardEvent) => {
            if (event.key === 'Escape') onClose();
        };
        document.addEventListener('mousedown', onDown);
        document.addEventListener('keydown', onKey);
        return () => {
            document.removeEventListener('mousedown', onDown);
            document.removeEventListener('keydown', onKey);
        };
    }, [onClose]);

    const create = () => {
        if (name.trim()) onCreate(name.trim());
    };

    return (
        <div ref={menu} className="tag-menu" role="dialog" aria-label={t('settings.lore.addLabel')}>
            <div className="tag-menu-new">
                <input
                    autoFocus
                    value={name}
                    aria-label={t('settings.lore.newTagPlaceholder')}
                    placeholder={t('settings.lore.newTagPlaceholder')}
                    onChange={(e) => setName(e.target.value)}
                    onKeyDown={(e) => {
                        if (e.key === 'Enter') {
                            e.preventDefault();
                            create();
                        }
                    }}
                />
                <button
                    type="button"
                    className="icon-button"
                    aria-label={t('settings.lore.createTag')}
                    disabled={!name.trim()}
                    onClick={create}
                >
                    <Plus size={14} aria-hidden />
                </button>
            </div>
            {available.length === 0 ? (
                <div className="tag-menu-empty muted">
                    <p>{t('settings.lore.noTagsAvailable')}</p>
                    <p>{t('settings.lore.createTagsHint')}</p>
                </div>
            ) : (
                <ul className="tag-menu-list">
                    {available.map((tag) => (
                        <li key={tag.id}>
                            <button type="button" onClick={() => onPick(tag)}>
                                <span className="tag-dot" style={{ backgroundColor: tagColor(tag.color) }} aria-hidden />
                                {tag.name}
                            </button>
                        </li>
                    ))}
                </ul>
            )}
        </div>
    );
}
