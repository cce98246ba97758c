import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { Book } from '../lib/records';
import { SettingsCategoryNav } from '../layout/SettingsCategoryNav';
import { AppearanceSettings } from '../theme/AppearanceSettings';
import type { SettingsCategory } from './views';

export const SETTINGS_DIALOG_FADE_MS = 200;

/** The category panes; later screens (AI provider, backup) add theirs here. */
function SettingsLayout({ category, onSelect }: { category: SettingsCategory; onSelect: (c: SettingsCategory) => void }) {
    const { t } = useTranslation();
    return (
        <div className="settings-layout">
            <SettingsCategoryNav activeCategory={category} onSelectCategory={onSelect} />
            <div className="settings-layout-content">
                <h2>{t('sidebar.settings')}</h2>
                {category === 'appearance' && <AppearanceSettings />}
                {category === 'general' && <p className="muted">General settings coming soon...</p>}
                {category === 'editor' && <p className="muted">Editor settings coming soon...</p>}
            </div>
        </div>
    );
}

export function SettingsDialog({
    isOpen,
    onClose,
}: {
    isOpen: boolean;
    onClose: () => void;
    activeBook: Book | null;
}) {
    const [category, setCategory] = useState<SettingsCategory>('appearance');
    const [closing, setClosing] = useState(false);

    // Every opening starts at the appearance pane.
    useEffect(() => {
        if (isOpen) {
            setCategory('appearance');
            setClosing(false);
        }
    }, [isOpen]);

    useEffect(() => {
        if (!closing) return;
        const timer = setTimeout(onClose, SETTINGS_DIALOG_FADE_MS);
        return () => clearTimeout(timer);
    }, [closing, onClose]);

    if (!isOpen) return null;
    return (
        <div className={`overlay settings-overlay ${closing ? 'is-closing' : ''}`} onClick={() => setClosing(true)}>
            <div
                className="dialog settings-dialog"
                role="dialog"
                aria-modal="true"
                aria-label="Settings"
                onClick={(e) => e.stopPropagation()}
            >
                <button
                    type="button"
                    className="icon-button settings-dialog-close"
                    aria-label="Close"
                    onClick={() => setClosing(true)}
                >
                    <X size={18} />
                </button>
                <SettingsLayout category={category} onSelect={setCategory} />
            </div>
        </div>
    );
}
