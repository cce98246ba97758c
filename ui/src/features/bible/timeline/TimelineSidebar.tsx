// The timeline's side panel: the book's events in their stored order, made, deleted and filled by the
// model, and the consistency check whose report goes to the book's conversation.
import { CalendarClock, Loader2, Plus, ScanSearch, Sparkles, Trash2 } from 'lucide-react';
import { useCallback, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { errorText } from '../../../lib/bridge';
import { notifyChange, useChanges } from '../../../lib/changes';
import { api, bookChatApi } from '../../../lib/commandClient';
import { useLoaded } from '../../../lib/useLoaded';
import type { Book, TimelineEvent } from '../../../lib/records';
import { reportAIFailure } from '../../ai';
import { consistencyReport } from './timelineText';
import '../sidePanel.css';
import './timeline.css';

export interface TimelineSidebarProps {
    activeBook: Book | null;
    onSelectEvent: (event: TimelineEvent) => void;
    /** The event open in the main area, highlighted here. */
    activeEventId?: string | null;
    /** After an event was deleted, so that the frame lets go of it if it was open. */
    onEventDeleted?: (id: string) => void;
}

export function TimelineSidebar({
    activeBook,
    onSelectEvent,
    activeEventId = null,
    onEventDeleted,
}: TimelineSidebarProps) {
    const { t } = useTranslation();
    const bookId = activeBook?.id ?? null;
    const [toDelete, setToDelete] = useState<string | null>(null);
    const [populating, setPopulating] = useState(false);
    const [analysing, setAnalysing] = useState(false);
    const [reloads, setReloads] = useState(0);
    const reload = useCallback(() => setReloads((n) => n + 1), []);
    const refreshTrigger = useChanges('timeline');

    const { value: events, loading, refreshing } = useLoaded(
        { scope: bookId, revision: `${refreshTrigger}:${reloads}` },
        () => api.getTimelineEvents(bookId as string),
        [] as TimelineEvent[],
        (error) => {
            console.error('Failed to load timeline events:', errorText(error));
            toast.error(t('timeline.loadFailed'), { description: errorText(error) });
        },
    );

    if (!bookId) return <div className="side-panel padded muted">{t('common.noBookLoaded')}</div>;

    const create = async () => {
        const title = t('timeline.newEvent');
        try {
            await api.createTimelineEvent(bookId, title);
            toast.success(t('timeline.created', { title }));
            reload();
        } catch (error) {
            toast.error(t('timeline.failedToCreate'), { description: errorText(error) });
        }
    };

    const remove = async (id: string) => {
        try {
            await api.deleteTimelineEvent(id);
            toast.success(t('timeline.deleted'));
            onEventDeleted?.(id);
            reload();
        } catch (error) {
            toast.error(t('timeline.deleteFailed'), { description: errorText(error) });
        }
    };

    // Stored one after another; a failure stops the run and keeps what was stored. The button is
    // disabled meanwhile: a second run beside the first would store every event twice.
    const autoPopulate = async () => {
        setPopulating(true);
        toast.info(t('timeline.autoPopulating'));
        let created = 0;
        try {
            const suggestions = await api.aiSuggestTimelineEvents(bookId);
            if (suggestions.length === 0) {
                toast.info(t('timeline.noSuggestions'));
                return;
            }
            for (const s of suggestions) {
                const id = await api.createTimelineEvent(bookId, s.title, s.date);
                await api.updateTimelineEvent(id, { title: s.title, description: s.description, date: s.date });
                created += 1;
            }
            toast.success(t('timeline.autoPopulateSuccess', { count: created }));
            reload();
        } catch (error) {
            reportAIFailure(error, (text) => toast.error(t('timeline.autoPopulateFailed'), { description: text }));
            // What was stored before the failure is shown all the same.
            if (created > 0) reload();
        } finally {
            setPopulating(false);
        }
    };

    const analyze = async () => {
        setAnalysing(true);
        toast.info(t('timeline.analyzing'));
        try {
            const issues = await api.aiAnalyzeTimelineConsistency(bookId);
            if (issues.length === 0) {
                toast.success(t('timeline.noIssuesFound'));
                return;
            }
            toast.warning(t('timeline.issuesFound', { count: issues.length }));
            const newest = (await bookChatApi.getConversations(bookId))[0];
            const conversationId = newest?.id ?? (await bookChatApi.createConversation(bookId));
            await bookChatApi.addMessage(conversationId, 'assistant', consistencyReport(t('timeline.reportTitle'), issues));
            notifyChange('chat');
            toast.info(t('timeline.reportSentToChat'));
        } catch (error) {
            reportAIFailure(error, (text) => toast.error(t('timeline.analyzeFailed'), { description: text }));
        } finally {
            setAnalysing(false);
        }
    };

    return (
        <div className="side-panel bible-sidebar timeline-sidebar">
            <div className="side-panel-header">
                <div>{t('timeline.title')}</div>
                <div className="muted bible-sidebar-subtitle">{t('timeline.subtitle')}</div>
            </div>
            <div className="bible-sidebar-list timeline-list" aria-busy={refreshing}>
                {loading ? (
                    <p className="padded muted">{t('common.loading')}</p>
                ) : events.length === 0 ? (
                    <p className="padded muted">{t('timeline.noEvents')}</p>
                ) : (
                    <ul>
                        {events.map((event) => (
                            <li key={event.id} className={`timeline-row ${event.id === activeEventId ? 'is-active' : ''}`}>
                                <button
                                    type="button"
                                    className="timeline-row-main"
                                    aria-current={event.id === activeEventId ? 'true' : undefined}
                                    onClick={() => onSelectEvent(event)}
                                >
                                    <CalendarClock size={14} aria-hidden />
                                    <span className="timeline-row-text">
                                        <span className="timeline-row-title">{event.title}</span>
                                        {event.date && <span className="timeline-row-date muted">{event.date}</span>}
                                    </span>
                                </button>
                                <button
                                    type="button"
                                    className="icon-button timeline-row-delete"
                                    aria-label={t('timeline.deleteNamed', { title: event.title })}
                                    onClick={() => setToDelete(event.id)}
                                >
                                    <Trash2 size={14} aria-hidden />
                                </button>
                            </li>
                        ))}
                    </ul>
                )}
            </div>
            <div className="bible-sidebar-actions">
                <button type="button" className="btn btn-primary" disabled={populating} onClick={() => void create()}>
                    <Plus size={16} aria-hidden /> {t('timeline.newEvent')}
                </button>
                <button
                    type="button"
                    className="btn btn-secondary"
                    disabled={populating}
                    onClick={() => void autoPopulate()}
                >
                    {populating ? <Loader2 className="spin" size={16} aria-hidden /> : <Sparkles size={16} aria-hidden />}{' '}
                    {populating ? t('characters.analyzing') : t('characters.autoPopulate')}
                </button>
                <button type="button" className="btn btn-secondary" disabled={analysing} onClick={() => void analyze()}>
                    {analysing ? <Loader2 className="spin" size={16} aria-hidden /> : <ScanSearch size={16} aria-hidden />}{' '}
                    {analysing ? t('timeline.analyzing') : t('timeline.analyze')}
                </button>
            </div>
            <ConfirmDialog
                isOpen={toDelete !== null}
                onClose={() => setToDelete(null)}
                onConfirm={() => {
                    if (toDelete) void remove(toDelete);
                }}
                title={t('timeline.deleteTitle')}
                message={t('timeline.deleteMessage')}
                confirmText={t('common.delete')}
                cancelText={t('common.cancel')}
                variant="danger"
            />
        </div>
    );
}
