// The open character's draft: read when the character opens, merged with a fresh read when the cast
// changes elsewhere or its picture changes, saved a second after the last edit, and filled by a
// generated profile. The draft's rules are the pure functions of profile.ts.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { notifyChange, useChanges } from '../../../lib/changes';
import { api } from '../../../lib/commandClient';
import type { Node, TimelineEvent } from '../../../lib/records';
import { reportAIFailure } from '../../ai';
import { useAutosave } from '../../forms';
import {
    draftFromRead,
    mergeIntoDraft,
    NO_DRAFT,
    PROFILE_FIELDS,
    profileDescription,
    profileFromReply,
    valuesOf,
    withGeneratedProfile,
    type CharacterValues,
    type Draft,
    type ProfileField,
    type ProfileState,
} from './profile';

async function saveCharacter(nodeId: string, values: CharacterValues, stored: CharacterValues, onTitle: () => void) {
    if (PROFILE_FIELDS.some((field) => (values[field] ?? null) !== (stored[field] ?? null))) {
        const fields: Partial<Record<ProfileField, string | null | undefined>> = {};
        for (const field of PROFILE_FIELDS) fields[field] = values[field];
        await api.updateCharacterProfile(nodeId, fields);
    }
    // A blank name never becomes the title: the stored one stays.
    if (values.name !== stored.name && values.name.trim() !== '') {
        await api.updateNodeTitle(nodeId, values.name);
        onTitle();
    }
}

export function useCharacterDraft(activeNode: Node | null) {
    const { t } = useTranslation();
    // A stored name tells the side panel; a change to the cast from elsewhere (the assistant) is read
    // again and merged, but not this view's own.
    const [self] = useState(() => ({}));
    const refreshTrigger = useChanges('characters', self);
    const onSave = () => notifyChange('characters', self);
    const nodeId = activeNode?.id ?? null;
    const [draft, setDraftState] = useState<Draft>(NO_DRAFT);
    const draftRef = useRef(draft);
    const lastRead = useRef<ProfileState>({});
    const [timelineOf, setTimelineOf] = useState<{ nodeId: string; events: TimelineEvent[] } | null>(null);
    const [generating, setGenerating] = useState(false);
    const readFor = useRef<string | null>(null);

    const setDraft = (next: Draft) => {
        draftRef.current = next;
        setDraftState(next);
    };

    const autosave = useAutosave<CharacterValues>({
        itemId: nodeId,
        save: (id, values, stored) => saveCharacter(id, values, stored, onSave),
        onFailed: (_id, error) => toast.error(t('characters.profile.saveFailed'), { description: errorText(error) }),
    });

    /** Reads the profile again and merges it into what is shown (after a picture change or a refresh). */
    const mergeFresh = async (id: string) => {
        let reply;
        try {
            reply = profileFromReply(await api.getCharacterProfile(id));
        } catch (error) {
            console.error('Failed to load character profile:', errorText(error));
            return;
        }
        const shown = draftRef.current;
        const merged = mergeIntoDraft(shown, id, lastRead.current, reply);
        if (!merged) return;
        lastRead.current = reply;
        const storedName = autosave.storedFor(id)?.name ?? shown.name;
        autosave.markStored(id, valuesOf(storedName, reply));
        setDraft(merged);
        autosave.edit(valuesOf(merged.name, merged.profile));
    };

    const loadTimeline = (id: string) =>
        api.getCharacterTimeline(id).then(
            (events) => {
                if (readFor.current === id) setTimelineOf({ nodeId: id, events: Array.isArray(events) ? events : [] });
            },
            (error: unknown) => console.error('Failed to load character timeline:', errorText(error)),
        );

    // Another character: everything is read anew. The same one again (a change elsewhere): merged.
    useEffect(() => {
        const id = activeNode?.id ?? null;
        const again = readFor.current === id;
        readFor.current = id;
        if (!activeNode || id === null) return;
        if (again && draftRef.current.nodeId === id && draftRef.current.loaded) {
            void mergeFresh(id);
            void loadTimeline(id);
            return;
        }
        const title = activeNode.title;
        let live = true;
        api.getCharacterProfile(id).then(
            (raw) => {
                if (!live) return;
                const reply = profileFromReply(raw);
                lastRead.current = reply;
                autosave.markStored(id, valuesOf(title, reply));
                const unsaved = autosave.unsavedFor(id);
                setDraft(draftFromRead(id, title, reply, unsaved));
                if (unsaved) autosave.edit(unsaved);
            },
            (error: unknown) => {
                if (!live) return;
                console.error('Failed to load character profile:', errorText(error));
                toast.error(t('characters.profile.loadFailed'), { description: errorText(error) });
            },
        );
        void loadTimeline(id);
        return () => {
            live = false;
        };
        // The node's id and a change elsewhere decide a read; a new title of the same node does not.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [nodeId, refreshTrigger]);

    const edit = (name: string, profile: ProfileState) => {
        setDraft({ ...draftRef.current, name, profile });
        autosave.edit(valuesOf(name, profile));
    };

    const generateProfile = async (node: Node) => {
        const current = draftRef.current;
        if (!current.name.trim()) {
            toast.error(t('characters.profile.needName'));
            return;
        }
        setGenerating(true);
        try {
            const reply = await api.aiGenerateCharacterProfile(node.book_id, profileDescription(current.name, current.profile.goals));
            const now = draftRef.current;
            if (now.nodeId !== node.id) return;
            const profile = withGeneratedProfile(now.profile, reply);
            setDraft({ ...now, profile });
            await autosave.saveNow(valuesOf(now.name, profile));
            toast.success(t('characters.profile.generated'));
        } catch (error) {
            console.error('Failed to generate character profile:', error);
            reportAIFailure(error, () => toast.error(t('characters.profile.generateFailed')));
        } finally {
            setGenerating(false);
        }
    };

    const timeline = timelineOf !== null && timelineOf.nodeId === nodeId ? timelineOf.events : [];
    return { draft, draftRef, timeline, autosave, generating, edit, mergeFresh, generateProfile };
}
