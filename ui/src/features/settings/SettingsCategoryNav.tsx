import { Bot, Cog, HardDriveDownload, Palette, PenLine, Tags, type LucideIcon } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { SettingsCategory } from '../../lib/views';

export const SETTINGS_CATEGORIES: { id: SettingsCategory; labelKey: string; icon: LucideIcon }[] = [
    { id: 'general', labelKey: 'settings.categories.general', icon: Cog },
    { id: 'appearance', labelKey: 'settings.categories.appearance', icon: Palette },
    { id: 'editor', labelKey: 'settings.categories.editor', icon: PenLine },
    { id: 'ai', labelKey: 'settings.categories.ai', icon: Bot },
    { id: 'lore', labelKey: 'settings.categories.lore', icon: Tags },
    { id: 'backup', labelKey: 'settings.categories.backup', icon: HardDriveDownload },
];

export function SettingsCategoryNav({
    activeCategory,
    onSelectCategory,
}: {
    activeCategory: SettingsCategory;
    onSelectCategory: (category: SettingsCategory) => void;
}) {
    const { t } = useTranslation();
    return (
        <nav className="category-nav">
            {SETTINGS_CATEGORIES.map(({ id, labelKey, icon: Icon }) => (
                <button
                    key={id}
                    id={`settings--${id}`}
                    type="button"
                    className={`category-button ${activeCategory === id ? 'is-active' : ''}`}
                    aria-current={activeCategory === id ? 'page' : undefined}
                    onClick={() => onSelectCategory(id)}
                >
                    <Icon size={16} aria-hidden />
                    <span>{t(labelKey)}</span>
                </button>
            ))}
        </nav>
    );
}
