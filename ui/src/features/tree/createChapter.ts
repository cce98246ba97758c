// A new chapter at the end of the book's top level: the manuscript panel's "New Chapter" and Mod+N.
import { toast } from 'sonner';

import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import type { Book } from '../../lib/records';
import { analytics } from '../../lib/telemetry/analytics';
import { i18n } from '../../lib/translations/i18n';

/** The next free position at the top level: one past the largest index of any node, 0 for none. */
export function nextChapterIndex(nodes: { order_index?: number | null }[]): number {
    const largest = nodes.reduce((max, node) => Math.max(max, node.order_index ?? 0), -1);
    return largest + 1;
}

/** Answers the new node's id, or null when there was no book or the backend refused. */
export async function createChapter(book: Book | null): Promise<string | null> {
    if (!book) {
        console.error('No active book selected');
        toast.error(i18n.t('sidebar.noActiveBook'));
        return null;
    }
    try {
        const nodes = await api.getNodes(book.id);
        const id = await api.createNode({
            bookId: book.id,
            type: 'chapter',
            title: i18n.t('common.newChapter'),
            orderIndex: nextChapterIndex(nodes),
        });
        analytics.trackChapterCreated();
        return id;
    } catch (error) {
        console.error('Failed to create chapter:', errorText(error));
        toast.error(i18n.t('sidebar.failedToCreate'));
        return null;
    }
}
