import { Calendar } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import { ApplyButton } from './ApplyButton';
import { text } from './cardRules';
import { useRunning, type StoringCardProps } from './cardContext';

export function TimelineSuggestionCard({ suggestion, context, applied, onApplied }: StoringCardProps) {
    const { t } = useTranslation();
    const [running, run] = useRunning();
    const title = text(suggestion, 'title');
    const date = text(suggestion, 'date');
    const description = text(suggestion, 'description');
    const existing = context.lists.events.find((event) => event.title.toLowerCase() === title.toLowerCase()) ?? null;

    const save = () =>
        run(async () => {
            if (applied) return;
            let created: string | null = null;
            try {
                if (existing) {
                    // The backend writes an absent value as empty: keep what the suggestion does not name.
                    await api.updateTimelineEvent(existing.id, {
                        title,
                        description: description || existing.description,
                        date: date || existing.date,
                    });
                    toast.success(t('timeline.updated', { title }));
                } else {
                    created = await api.createTimelineEvent(context.book.id, title, date || null);
                    if (description) await api.updateTimelineEvent(created, { title, description, date: date || null });
                    toast.success(t('timeline.created', { title }));
                }
                onApplied();
                notifyChange('timeline');
            } catch (error) {
                console.error('Failed to save event:', error);
                if (created) notifyChange('timeline');
                const detail = created ? t('chat.cards.partlyStored', { name: title, error: errorText(error) }) : errorText(error);
                toast.error(t('timeline.saveFailed'), { description: detail });
            }
        });

    return (
        <div className={`suggestion-card timeline-card ${applied ? 'is-applied' : ''}`}>
            <div className="suggestion-card-head">
                <Calendar size={14} aria-hidden />
                <div>
                    <h4 className="suggestion-card-title">{title}</h4>
                    {date && <p className="suggestion-card-subtitle is-mono">{date}</p>}
                </div>
            </div>
            {description && <p className="suggestion-card-text is-clamped-3">{description}</p>}
            <ApplyButton exists={existing !== null} applied={applied} running={running} onPress={() => void save()} />
        </div>
    );
}
