// Node records for component tests: the fields the backend sends, with defaults a test can override.
import type { Node } from '../lib/records';

export function node(id: string, parent: string | null, order: number, extra: Partial<Node> = {}): Node {
    return {
        id,
        book_id: 'b1',
        parent_id: parent,
        type: 'chapter',
        title: id,
        content: null,
        order_index: order,
        word_count: 0,
        status: 'draft',
        point_of_view: null,
        tense: null,
        summary: null,
        last_summarized_at: null,
        updated_at: null,
        chapter_notes: null,
        ...extra,
    };
}
