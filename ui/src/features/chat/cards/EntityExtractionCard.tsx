import { Calendar, Check, Plus, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import type { ExtractedEntity } from '../../../lib/records';
import type { CardContext } from './cardContext';

type RowState = 'pending' | 'adding' | 'added' | 'exists' | 'dismissed';
type Kind = 'character' | 'location' | 'event';

function kindOf(entity: ExtractedEntity): Kind | null {
    const type = String(entity.type ?? '').toLowerCase();
    return type === 'character' || type === 'location' || type === 'event' ? type : null;
}

function readEntities(value: unknown): ExtractedEntity[] {
    if (!Array.isArray(value)) return [];
    return value
        .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null)
        .map((e) => ({ name: String(e.name ?? ''), type: String(e.type ?? ''), context: String(e.context ?? '') }));
}

/** Rows are kept per name: two entities of one name share their state. */
export function EntityExtractionCard({ entities: raw, context }: { entities: unknown; context: CardContext }) {
    const { t } = useTranslation();
    const entities = useMemo(() => readEntities(raw), [raw]);
    const [states, setStates] = useState<Record<string, RowState>>({});
    const bookId = context.book.id;
    const stateOf = (name: string): RowState => states[name] ?? 'pending';
    const setState = (name: string, state: RowState) => setStates((current) => ({ ...current, [name]: state }));

    useEffect(() => {
        let stale = false;
        Promise.all([api.getNodesByType(bookId, 'character'), api.getNodesByType(bookId, 'setting'), api.getTimelineEvents(bookId)]).then(
            ([characters, settings, events]) => {
                if (stale) return;
                const known: Record<Kind, Set<string>> = {
                    character: new Set(characters.map((n) => n.title.toLowerCase())),
                    location: new Set(settings.map((n) => n.title.toLowerCase())),
                    event: new Set(events.map((e) => e.title.toLowerCase())),
                };
                const found: Record<string, RowState> = {};
                for (const entity of entities) {
                    const kind = kindOf(entity);
                    if (kind && known[kind].has(entity.name.toLowerCase())) found[entity.name] = 'exists';
                }
                setStates((current) => ({ ...current, ...found }));
            },
            (error: unknown) => {
                console.error('Failed to check existing entities:', error);
                if (!stale) toast.error(t('chat.cards.checkFailed'), { description: errorText(error) });
            },
        );
        return () => {
            stale = true;
        };
    }, [bookId, entities, t]);

    const add = async (entity: ExtractedEntity, kind: Kind): Promise<void> => {
        const { name, context: note } = entity;
        setState(name, 'adding');
        let created: string | null = null;
        try {
            if (kind === 'event') {
                created = await api.createTimelineEvent(bookId, name, null);
                if (note) await api.updateTimelineEvent(created, { title: name, description: note, date: null });
            } else {
                created = kind === 'character' ? await api.createCharacter(bookId, name) : await api.createSetting(bookId, name, null);
                if (note) await api.updateNodeContent(created, note);
            }
            setState(name, 'added');
            const added = { character: 'chat.cards.addedCharacter', location: 'chat.cards.addedSetting', event: 'chat.cards.addedTimeline' } as const;
            toast.success(t(added[kind], { name }));
        } catch (error) {
            const log = { character: 'Failed to add character:', location: 'Failed to add setting:', event: 'Failed to add timeline event:' };
            console.error(log[kind], error);
            // What was made before the failure stays; the row only returns to pending when nothing was.
            setState(name, created ? 'added' : 'pending');
            const description = created ? t('chat.cards.partlyStored', { name, error: errorText(error) }) : errorText(error);
            toast.error(t('chat.cards.addFailed', { name }), { description });
        }
        if (created) {
            const changed = { character: 'characters', location: 'lore', event: 'timeline' } as const;
            notifyChange(changed[kind]);
        }
    };

    const addAll = async () => {
        const waiting = entities.filter((e) => stateOf(e.name) === 'pending');
        const done = new Set<string>();
        for (const entity of waiting) {
            const kind = kindOf(entity);
            if (!kind || done.has(entity.name)) continue;
            done.add(entity.name);
            await add(entity, kind);
        }
    };

    const groups = new Map<string, ExtractedEntity[]>();
    for (const entity of entities) {
        const group = groups.get(entity.type);
        if (group) group.push(entity);
        else groups.set(entity.type, [entity]);
    }
    const anyPending = entities.some((e) => stateOf(e.name) === 'pending');

    return (
        <div className="suggestion-card entity-card">
            <h4 className="suggestion-card-title">{t('chat.cards.entitiesTitle')}</h4>
            {[...groups].map(([type, members]) => (
                <section key={type} className="entity-group">
                    <h5 className="suggestion-label">{t('chat.cards.entityGroup', { type })}</h5>
                    <ul className="entity-rows">
                        {members.map((entity, index) => {
                            const state = stateOf(entity.name);
                            if (state === 'dismissed') return null;
                            const kind = kindOf(entity);
                            return (
                                <li key={`${entity.name}-${index}`} className="entity-row">
                                    <div className="entity-row-text">
                                        <strong>{entity.name}</strong>
                                        {entity.context && <span>{entity.context}</span>}
                                    </div>
                                    <div className="entity-row-actions">
                                        {state === 'adding' && <span>{t('chat.cards.adding')}</span>}
                                        {(state === 'added' || state === 'exists') && (
                                            <span className="suggestion-badge is-applied">
                                                <Check size={12} aria-hidden /> {state === 'added' ? t('chat.cards.added') : t('chat.cards.exists')}
                                            </span>
                                        )}
                                        {state === 'pending' && kind && (
                                            <button
                                                type="button"
                                                className="btn btn-secondary btn-small"
                                                title={t(`chat.cards.add_${kind}`)}
                                                aria-label={`${t(`chat.cards.add_${kind}`)}: ${entity.name}`}
                                                onClick={() => void add(entity, kind)}
                                            >
                                                {kind === 'event' ? <Calendar size={12} aria-hidden /> : <Plus size={12} aria-hidden />}
                                                {t(`chat.cards.kind_${kind}`)}
                                            </button>
                                        )}
                                        {state === 'pending' && (
                                            <button
                                                type="button"
                                                className="icon-button"
                                                title={t('chat.cards.dismiss')}
                                                aria-label={`${t('chat.cards.dismiss')}: ${entity.name}`}
                                                onClick={() => setState(entity.name, 'dismissed')}
                                            >
                                                <X size={12} aria-hidden />
                                            </button>
                                        )}
                                    </div>
                                </li>
                            );
                        })}
                    </ul>
                </section>
            ))}
            {anyPending && (
                <button type="button" className="btn btn-primary btn-small suggestion-card-wide" onClick={() => void addAll()}>
                    {t('chat.cards.addAll')}
                </button>
            )}
            <p className="suggestion-card-text">{t('chat.cards.entitiesFooter')}</p>
        </div>
    );
}
