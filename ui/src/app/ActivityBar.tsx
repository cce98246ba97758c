import {
    CircleHelp,
    Clock,
    FileText,
    Flag,
    Globe,
    Info,
    Search,
    Settings,
    UserRound,
    Users,
    type LucideIcon,
} from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { Book } from '../lib/records';
import type { ViewId } from '../lib/views';
import { workspaceActions } from '../lib/workspace';

interface Tab {
    id: ViewId;
    labelKey: string;
    nonFictionKey: string;
    icon: LucideIcon;
    nonFictionIcon?: LucideIcon;
}

const TABS: Tab[] = [
    { id: 'summary', labelKey: 'sidebar.summary', nonFictionKey: 'layout.activityBar.projectInfo', icon: Info },
    { id: 'chapters', labelKey: 'sidebar.chapters', nonFictionKey: 'layout.activityBar.drafts', icon: FileText },
    {
        id: 'characters',
        labelKey: 'sidebar.characters',
        nonFictionKey: 'layout.activityBar.figures',
        icon: Users,
        nonFictionIcon: UserRound,
    },
    { id: 'setting', labelKey: 'sidebar.setting', nonFictionKey: 'layout.activityBar.context', icon: Globe },
    { id: 'timeline', labelKey: 'sidebar.timeline', nonFictionKey: 'layout.activityBar.chronology', icon: Clock },
    { id: 'research', labelKey: 'sidebar.research', nonFictionKey: 'sidebar.research', icon: Search },
    { id: 'settings', labelKey: 'sidebar.settings', nonFictionKey: 'sidebar.settings', icon: Settings },
    { id: 'help', labelKey: 'layout.activityBar.help', nonFictionKey: 'layout.activityBar.help', icon: CircleHelp },
];

export function ActivityBar({
    activeView,
    activeBook,
    onOpenReport,
}: {
    activeView: ViewId;
    activeBook: Book | null;
    onOpenReport: () => void;
}) {
    const { t } = useTranslation();
    const nonFiction = activeBook?.project_type === 'non-fiction';
    return (
        <div className="activity-bar" role="tablist" aria-orientation="vertical">
            {TABS.map((tab) => {
                const label = t(nonFiction ? tab.nonFictionKey : tab.labelKey);
                const Icon = nonFiction && tab.nonFictionIcon ? tab.nonFictionIcon : tab.icon;
                const selected = activeView === tab.id;
                return (
                    <button
                        key={tab.id}
                        id={`activity--${tab.id}`}
                        type="button"
                        role="tab"
                        aria-selected={selected}
                        aria-label={label}
                        title={label}
                        className={`activity-tab ${selected ? 'is-active' : ''}`}
                        onClick={() => workspaceActions.changeView(tab.id)}
                    >
                        <Icon size={20} aria-hidden />
                    </button>
                );
            })}
            <span className="spacer" />
            <button
                type="button"
                className="activity-tab report-button"
                title={t('report.title')}
                aria-label={t('report.title')}
                onClick={onOpenReport}
            >
                <Flag size={18} aria-hidden />
            </button>
        </div>
    );
}

