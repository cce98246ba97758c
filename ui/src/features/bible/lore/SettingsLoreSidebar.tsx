// The lore side panel: the book's lore entries as a tree, and a button that makes a new one.
import { Plus } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import type { Book, Node } from '../../../lib/records';
import { ChapterTree } from '../../tree';
import '../sidePanel.css';

export interface SettingsLoreSidebarProps {
    activeBook: Book | null;
    onSelectNode: (node: Node) => void;
    /** The ids of a deleted entry and its subtree, so the view lets go of it. */
    onNodesDeleted?: (ids: Set<string>) => void;
}

export function SettingsLoreSidebar({ activeBook, onSelectNode, onNodesDeleted }: SettingsLoreSidebarProps) {
    const { t } = useTranslation();
    if (!activeBook) return <div className="side-panel padded muted">{t('common.noBookLoaded')}</div>;

    const create = async () => {
        const title = t('settings_view.newEntry');
        try {
            await api.createSetting(activeBook.id, title, t('settings_view.location'));
            toast.success(t('settings_view.toasts.created', { title }));
            notifyChange('lore');
        } catch (error) {
            toast.error(t('settings_view.toasts.saveFailed'), { description: errorText(error) });
        }
    };

    return (
        <div className="side-panel bible-sidebar lore-sidebar">
            <div className="side-panel-header">
                <div>{t('settings_view.title')}</div>
                <div className="muted bible-sidebar-subtitle">{t('settings_view.subtitle')}</div>
            </div>
            <div className="bible-sidebar-list">
                <ChapterTree
                    bookId={activeBook.id}
                    nodeType="setting"
                    onSelectNode={onSelectNode}
                    onNodesDeleted={onNodesDeleted}
                />
            </div>
            <div className="bible-sidebar-actions">
                <button type="button" className="btn btn-primary" onClick={() => void create()}>
                    <Plus size={16} aria-hidden /> {t('settings_view.newEntry')}
                </button>
            </div>
        </div>
    );
}
