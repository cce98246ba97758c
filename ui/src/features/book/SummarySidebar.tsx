// The summary view's section list; the frame shows the chosen section in the main area.
import { BookOpen, Download, History, Upload } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { SummarySection } from '../../lib/views';

export const SUMMARY_SECTIONS = [
    { id: 'details', key: 'summary_view.bookDetails', icon: BookOpen },
    { id: 'history', key: 'summary_view.timeMachine', icon: History },
    { id: 'import', key: 'summary_view.import', icon: Upload },
    { id: 'export', key: 'summary_view.export', icon: Download },
] as const;

export interface SummarySidebarProps {
    activeSection: SummarySection;
    onSelectSection: (section: SummarySection) => void;
}

export function SummarySidebar({ activeSection, onSelectSection }: SummarySidebarProps) {
    const { t } = useTranslation();
    return (
        <nav className="side-panel summary-sidebar" aria-label={t('summary_view.title')}>
            <div className="side-panel-header">{t('summary_view.title')}</div>
            {SUMMARY_SECTIONS.map(({ id, key, icon: Icon }) => (
                <button
                    key={id}
                    id={`summary--${id}`}
                    type="button"
                    className={`summary-section ${activeSection === id ? 'is-active' : ''}`}
                    aria-current={activeSection === id ? 'page' : undefined}
                    onClick={() => onSelectSection(id)}
                >
                    <Icon size={16} aria-hidden /> {t(key)}
                </button>
            ))}
        </nav>
    );
}
