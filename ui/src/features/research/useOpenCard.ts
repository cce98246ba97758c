// The card open on the board: what is typed in its two boxes, its stored changes, its deletion and
// the research run. One run at a time on the whole board; it writes into the card open when it
// began, whatever is open when it ends.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../lib/bridge';
import { researchApi } from '../../lib/commandClient';
import type { ResearchCard, ResearchStatus } from '../../lib/records';
import { researchRunContent } from './researchCards';
import { researchActions } from './researchStore';

export function useOpenCard(bookId: string) {
    const { t } = useTranslation();
    // The open card as last loaded or stored; the two boxes hold what is typed.
    const [open, setOpen] = useState<ResearchCard | null>(null);
    const [titleBox, setTitleBox] = useState('');
    const [contentBox, setContentBox] = useState('');
    const [saving, setSaving] = useState(false);
    // The card a research run is writing into.
    const [runningId, setRunningId] = useState<string | null>(null);
    // For a run that ends later: which card is open then.
    const openId = useRef<string | null>(null);
    useEffect(() => {
        openId.current = open?.id ?? null;
    });

    const openCard = useCallback((card: ResearchCard | null) => {
        setOpen(card);
        setTitleBox(card?.title ?? '');
        setContentBox(card?.content ?? '');
    }, []);

    /** A stored change of one card: its list entry, and the open card while it is that card. */
    const stored = (id: string, change: Partial<ResearchCard>) => {
        researchActions.changeCards((list) => list.map((card) => (card.id === id ? { ...card, ...change } : card)));
        setOpen((card) => (card?.id === id ? { ...card, ...change } : card));
    };

    const changeStatus = async (status: ResearchStatus) => {
        if (!open) return;
        const id = open.id;
        try {
            await researchApi.updateStatus(id, status);
            stored(id, { status });
        } catch (error) {
            console.error('Failed to update research card status:', errorText(error));
            toast.error(t('research.statusFailed'), { description: errorText(error) });
        }
    };

    const save = async () => {
        if (!open) return;
        const id = open.id;
        const [title, content] = [titleBox, contentBox];
        setSaving(true);
        try {
            await researchApi.updateCard(id, title, content);
            stored(id, { title, content });
            toast.success(t('research.cardSaved'));
        } catch (error) {
            console.error('Failed to save research card:', errorText(error));
            toast.error(t('research.saveFailed'), { description: errorText(error) });
        } finally {
            setSaving(false);
        }
    };

    /** Deletes the open card; false when the backend refused, so the question is asked again. */
    const remove = async (): Promise<boolean> => {
        if (!open) return true;
        const id = open.id;
        try {
            await researchApi.deleteCard(id);
        } catch (error) {
            console.error('Failed to delete research card:', errorText(error));
            toast.error(t('research.deleteFailed'), { description: errorText(error) });
            return false;
        }
        researchActions.changeCards((list) => list.filter((card) => card.id !== id));
        if (openId.current === id) openCard(null);
        return true;
    };

    // Edits typed in the two boxes are stored first, so the results are added to what the author sees.
    const runResearch = async () => {
        if (!open || runningId) return;
        const card = open;
        setRunningId(card.id);
        try {
            let base = card;
            if (titleBox !== card.title || contentBox !== card.content) {
                await researchApi.updateCard(card.id, titleBox, contentBox);
                base = { ...card, title: titleBox, content: contentBox };
                stored(card.id, { title: base.title, content: base.content });
            }
            const sources = await researchApi.runTask(card.query, bookId);
            const content = researchRunContent(base.content, sources, t('research.noResults'));
            if (openId.current === card.id) setContentBox(content);
            await researchApi.updateCard(card.id, base.title, content);
            stored(card.id, { content });
            toast.success(t('research.completedAndSaved'));
        } catch (error) {
            console.error('Failed to complete research task:', errorText(error));
            toast.error(t('research.taskFailed'), { description: errorText(error) });
        } finally {
            setRunningId(null);
        }
    };

    return {
        open,
        openCard,
        titleBox,
        setTitleBox,
        contentBox,
        setContentBox,
        saving,
        runningId,
        changeStatus,
        save,
        remove,
        runResearch,
    };
}

export type OpenCard = ReturnType<typeof useOpenCard>;
