import { useTranslation } from 'react-i18next';

import { useWorkspace, workspaceActions } from '../../lib/workspace';
import { EditorSettingsPanel } from '../editor';
import { AppearanceSettings } from '../theme';
import { isLazyCategory, LazyPane } from './LazyPane';
import { LoreTagsPane } from './LoreTagsPane';
import { SettingsCategoryNav } from './SettingsCategoryNav';

/** The settings view's main area: the category's heading and pane. */
export function SettingsView() {
    const { t } = useTranslation();
    const category = useWorkspace((s) => s.settingsCategory);
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <div className="settings-view">
            <h1>{t(`settings.headings.${category}`)}</h1>
            {category === 'appearance' && <AppearanceSettings />}
            {category === 'editor' && <EditorSettingsPanel />}
            {category === 'lore' && <LoreTagsPane />}
            {isLazyCategory(category) && <LazyPane category={category} activeBook={activeBook} />}
        </div>
    );
}

export function SettingsSidebar() {
    const { t } = useTranslation();
    const category = useWorkspace((s) => s.settingsCategory);
    return (
        <div className="side-panel">
            <div className="side-panel-header">{t('sidebar.settings')}</div>
            <SettingsCategoryNav activeCategory={category} onSelectCategory={workspaceActions.selectSettingsCategory} />
        </div>
    );
}
