import { Keyboard } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { useWorkspace, workspaceActions } from '../../lib/workspace';
import { ShortcutList } from './ShortcutList';

/** The help view's one category: the keyboard shortcuts. */
export function HelpView() {
    const { t } = useTranslation();
    return (
        <div className="help-view">
            <h1>{t('help.shortcutsTitle')}</h1>
            <ShortcutList />
        </div>
    );
}

export function HelpSidebar() {
    const { t } = useTranslation();
    const activeCategory = useWorkspace((s) => s.helpCategory);
    return (
        <div className="side-panel">
            <div className="side-panel-header">{t('help.title')}</div>
            <nav className="category-nav">
                <button
                    type="button"
                    className={`category-button ${activeCategory === 'shortcuts' ? 'is-active' : ''}`}
                    onClick={() => workspaceActions.selectHelpCategory('shortcuts')}
                >
                    <Keyboard size={16} aria-hidden />
                    <span>{t('help.shortcuts')}</span>
                </button>
            </nav>
        </div>
    );
}
