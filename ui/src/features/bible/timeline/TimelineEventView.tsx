// One timeline event: title, free-text date, the characters who know of it with their awareness,
// and its description in an embedded editor. Title, date and description autosave together.
import { CalendarClock, Globe, UserPlus, X } from 'lucide-react';
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { EmptyState } from '../../../components/EmptyState';
import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import type { EventCharacter, TimelineEvent } from '../../../lib/records';
import { loadEditor } from '../../editor';
import { AutosaveIndicator, useAutosave } from '../../forms';
import { AddCharacterToEventDialog } from './AddCharacterToEventDialog';
import { awarenessClass, widelyKnownSteps } from './timelineText';
import '../sidePanel.css';
import './timeline.css';

const Editor = lazy(loadEditor);

export interface EventValues {
    title: string;
    date: string;
    description: string;
}

export interface TimelineEventViewProps {
    activeEvent: TimelineEvent | null;
}

const valuesOf = (event: TimelineEvent): EventValues => ({
    title: event.title,
    date: event.date ?? '',
    description: event.description ?? '',
});

export function TimelineEventView({ activeEvent }: TimelineEventViewProps) {
    const { t, i18n } = useTranslation();
    const eventId = activeEvent?.id ?? null;
    const [values, setValues] = useState<EventValues | null>(null);
    const [loadedFor, setLoadedFor] = useState<string | null>(null);
    const [characters, setCharacters] = useState<EventCharacter[]>([]);
    const [adding, setAdding] = useState(false);
    const [savedAt, setSavedAt] = useState<Date | null>(null);
    // The values as last typed, for the editor's change callback, which may be an earlier render's.
    const latest = useRef<EventValues | null>(null);
    // The event on screen, so that a late answer about another one is dropped.
    const shownId = useRef<string | null>(null);
    useLayoutEffect(() => {
        shownId.current = eventId;
    }, [eventId]);
    // Another event: nothing of the former one stays shown while this one is read.
    const [selected, setSelected] = useState(eventId);
    if (selected !== eventId) {
        setSelected(eventId);
        setLoadedFor(null);
        setCharacters([]);
    }

    const autosave = useAutosave<EventValues>({
        itemId: eventId,
        save: async (id, next) => {
            await api.updateTimelineEvent(id, { title: next.title, description: next.description, date: next.date });
            // The side panel lists the events again.
            notifyChange('timeline');
        },
        onSaved: () => setSavedAt(new Date()),
    });

    const readCharacters = (id: string) =>
        api.getEventCharacters(id).then(
            (list) => {
                if (shownId.current === id) setCharacters(list);
            },
            (error: unknown) => {
                console.error('Failed to load event characters:', errorText(error));
                toast.error(t('common.loadFailed'), { description: errorText(error) });
            },
        );

    // The event's stored values are read anew once what waits is saved: the side panel's object can
    // predate a save of this screen (the author came back before the list was read again). A new
    // object of the same event (the side panel reloaded) leaves the fields as typed.
    useEffect(() => {
        if (!activeEvent) return;
        const id = activeEvent.id;
        let live = true;
        void readCharacters(id);
        const read = async () => {
            await autosave.flush();
            try {
                return (await api.getTimelineEvents(activeEvent.book_id)).find((e) => e.id === id) ?? activeEvent;
            } catch (error) {
                console.error('Failed to load timeline events:', errorText(error));
                return activeEvent;
            }
        };
        void read().then((event) => {
            if (!live) return;
            const stored = valuesOf(event);
            autosave.markStored(id, stored);
            latest.current = autosave.unsavedFor(id) ?? stored;
            setValues(latest.current);
            setLoadedFor(id);
        });
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [eventId]);

    if (!activeEvent || !eventId) {
        return (
            <EmptyState
                icon={<CalendarClock size={48} aria-hidden />}
                title={t('timeline.event.noSelection')}
                description={t('timeline.event.noSelectionDesc')}
            />
        );
    }
    const shown = loadedFor === eventId ? values : null;

    const change = (next: EventValues) => {
        latest.current = next;
        setValues(next);
        autosave.edit(next);
    };

    const remove = async (character: EventCharacter) => {
        try {
            await api.removeCharacterFromEvent(eventId, character.character_id);
            await readCharacters(eventId);
            toast.success(t('timeline.event.toasts.characterRemoved'));
        } catch (error) {
            toast.error(t('timeline.event.toasts.removeFailed'), { description: errorText(error) });
        }
    };

    // Every character who does not know of the event learns about it; the calls go out together.
    const markWidelyKnown = async () => {
        const loading = toast.loading(t('timeline.event.toasts.markingWidelyKnown'));
        try {
            const [cast, linked] = await Promise.all([
                api.getNodesByType(activeEvent.book_id, 'character'),
                api.getEventCharacters(eventId),
            ]);
            const steps = widelyKnownSteps(
                cast.filter((n) => n.type === 'character'),
                linked,
            );
            const results = await Promise.allSettled(
                steps.map((step) =>
                    step.kind === 'link'
                        ? api.addCharacterToEvent({ eventId, characterId: step.characterId, awarenessLevel: 'learned_about' })
                        : api.updateCharacterPerspective({
                              eventId,
                              characterId: step.characterId,
                              awarenessLevel: 'learned_about',
                              perspectiveNotes: step.perspectiveNotes,
                          }),
                ),
            );
            const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
            if (failure) throw failure.reason;
            toast.dismiss(loading);
            toast.success(t('timeline.event.toasts.markedWidelyKnown'));
        } catch (error) {
            toast.dismiss(loading);
            toast.error(t('timeline.event.toasts.widelyKnownFailed'), { description: errorText(error) });
        }
        await readCharacters(eventId);
    };

    return (
        <div className="event-view">
            <div className="event-view-header">
                <h2>{t('timeline.event.details')}</h2>
                <AutosaveIndicator autosave={autosave} />
                {autosave.status === 'saved' && savedAt && (
                    <span className="muted bible-saved-at">{savedAt.toLocaleTimeString(i18n.language)}</span>
                )}
            </div>
            <label className="field">
                <span className="field-label">{t('timeline.event.title')}</span>
                <input
                    className="bible-title-input"
                    value={shown?.title ?? ''}
                    disabled={!shown}
                    placeholder={t('timeline.event.title')}
                    onChange={(e) => latest.current && change({ ...latest.current, title: e.target.value })}
                />
            </label>
            <label className="field">
                <span className="field-label">{t('timeline.event.date')}</span>
                <input
                    value={shown?.date ?? ''}
                    disabled={!shown}
                    placeholder={t('timeline.event.datePlaceholder')}
                    onChange={(e) => latest.current && change({ ...latest.current, date: e.target.value })}
                />
            </label>
            <div className="field">
                <span className="field-label">{t('timeline.event.charactersPresent')}</span>
                <ul className="event-chips">
                    {characters.map((c) => (
                        <li key={c.character_id} className="event-chip">
                            <span
                                className={`awareness-dot ${awarenessClass(c.awareness_level)}`}
                                title={c.awareness_level}
                                aria-label={t(`timeline.awareness.${c.awareness_level}`)}
                                role="img"
                            />
                            {c.character_name}
                            <button
                                type="button"
                                className="event-chip-remove"
                                aria-label={t('timeline.event.removeCharacter', { name: c.character_name })}
                                onClick={() => void remove(c)}
                            >
                                <X size={12} aria-hidden />
                            </button>
                        </li>
                    ))}
                </ul>
                <div className="event-character-actions">
                    <button type="button" className="btn btn-secondary btn-small" onClick={() => setAdding(true)}>
                        <UserPlus size={14} aria-hidden /> {t('timeline.event.addCharacter')}
                    </button>
                    <button
                        type="button"
                        className="btn btn-secondary btn-small"
                        title={t('timeline.event.widelyKnownTooltip')}
                        onClick={() => void markWidelyKnown()}
                    >
                        <Globe size={14} aria-hidden /> {t('timeline.event.widelyKnown')}
                    </button>
                </div>
                <p className="event-legend muted">
                    <span className="awareness-dot is-present" aria-hidden />
                    {t('timeline.event.legendPresent')} · <span className="awareness-dot is-learned" aria-hidden />
                    {t('timeline.event.legendLearned')} · <span className="awareness-dot is-unaware" aria-hidden />
                    {t('timeline.event.legendUnaware')}
                </p>
            </div>
            <div className="field event-description">
                <span className="field-label">{t('timeline.event.description')}</span>
                {shown && (
                    <Suspense fallback={null}>
                        <Editor
                            key={eventId}
                            selectedNode={{ id: eventId, book_id: activeEvent.book_id }}
                            initialContent={shown.description}
                            onContentChange={(html) => latest.current && change({ ...latest.current, description: html })}
                            disableAutoLoad
                            viewMode="embedded"
                        />
                    </Suspense>
                )}
            </div>
            <AddCharacterToEventDialog
                isOpen={adding}
                onClose={() => setAdding(false)}
                bookId={activeEvent.book_id}
                eventId={eventId}
                linkedIds={new Set(characters.map((c) => c.character_id))}
                onAdded={() => void readCharacters(eventId)}
            />
        </div>
    );
}
