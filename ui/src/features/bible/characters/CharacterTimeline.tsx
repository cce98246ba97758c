// The events a character knows of, in the order the backend gives (learned-at, else the event order).
import { Clock } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { TimelineEvent } from '../../../lib/records';
import { cleanDescription } from '../eventDescription';

export function CharacterTimeline({ name, events }: { name: string; events: TimelineEvent[] }) {
    const { t } = useTranslation();
    if (events.length === 0)
        return (
            <div className="character-timeline-empty">
                <Clock size={32} aria-hidden />
                <strong>{t('characters.timeline.emptyTitle')}</strong>
                <p className="muted">{t('characters.timeline.emptyDesc')}</p>
            </div>
        );
    return (
        <div className="character-timeline">
            <h3>{t('characters.timeline.heading', { name })}</h3>
            <p className="muted">{t('characters.timeline.intro')}</p>
            <ol>
                {events.map((event, index) => (
                    <li key={event.id} className="character-event">
                        <span className="character-event-number" aria-hidden>
                            {index + 1}
                        </span>
                        <div>
                            <strong>{event.title}</strong>
                            {event.date && <div className="muted">{event.date}</div>}
                            {event.description && (
                                <div
                                    className="character-event-description"
                                    dangerouslySetInnerHTML={{ __html: cleanDescription(event.description) }}
                                />
                            )}
                        </div>
                    </li>
                ))}
            </ol>
        </div>
    );
}
