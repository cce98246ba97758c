import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../components/Dialog';
import type { SettingsCategory } from '../../lib/views';
import { useWorkspace } from '../../lib/workspace';
import { EditorSettingsPanel } from '../editor';
import { AppearanceSettings } from '../theme';
import { isLazyCategory, LazyPane } from './LazyPane';
import { LoreTagsPane } from './LoreTagsPane';
import { SettingsCategoryNav } from './SettingsCategoryNav';

/** The category panes, mounted at each opening. */
function SettingsLayout() {
    const { t } = useTranslation();
    const [category, setCategory] = useState<SettingsCategory>('appearance');
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <div className="settings-layout">
            <SettingsCategoryNav activeCategory={category} onSelectCategory={setCategory} />
            <div className="settings-layout-content">
                <h2>{t('sidebar.settings')}</h2>
                {category === 'appearance' && <AppearanceSettings />}
                {category === 'editor' && <EditorSettingsPanel />}
                {category === 'lore' && <LoreTagsPane />}
                {isLazyCategory(category) && <LazyPane category={category} activeBook={activeBook} />}
            </div>
        </div>
    );
}

/** Every opening starts at the appearance pane. */
export function SettingsDialog({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
    const { t } = useTranslation();
    return (
        <Dialog
            isOpen={isOpen}
            onClose={onClose}
            title={t('sidebar.settings')}
            hideTitle
            width="2xl"
            className="settings-dialog"
        >
            <SettingsLayout />
        </Dialog>
    );
}
