// The chapter's blocks are held in sections of about fifty, so the browser checks a few dozen boxes per
// frame for what is off screen instead of every paragraph. Sections are the view's business only:
//   1. Nothing written out holds them: the stored HTML, getHTML(), the clipboard and a drag carry the
//      blocks alone, and HTML read in is grouped anew.
//   2. Regrouping after an edit is never an edit: it is appended without entering the undo history.
//   3. A section edge lies only between two paragraphs. The gap between two paragraphs is the same
//      whether their margins collapse or, across the off-screen rule's containment, one gives its
//      margin up; and every key at an edge meets the same neighbours as without sections (no list or
//      quote across an edge for the list keys to miss).
//   4. Commands that act across blocks (joins at a section's edge, wrapping, lifting) see the blocks
//      around the selection in one section, as they would in a document without sections.
import { CommandManager, commands as core, type Editor, Extension, Node, type RawCommands } from '@tiptap/core';
import Document from '@tiptap/extension-document';
import { DOMSerializer, Fragment, type Node as PMNode, type ResolvedPos, type Schema, Slice } from '@tiptap/pm/model';
import { EditorState, Plugin, PluginKey, type Transaction } from '@tiptap/pm/state';
import { joinPoint } from '@tiptap/pm/transform';

/** Blocks per section as a section is cut; a section keeps between half and twice this many. */
export const SECTION_BLOCKS = 50;
const MOST_BLOCKS = 2 * SECTION_BLOCKS;
const FEWEST_BLOCKS = SECTION_BLOCKS / 2;

export const sectionsKey = new PluginKey('sections');

/** Calls `visit` for every block below the sections, with its position. */
export function forEachBlock(doc: PMNode, visit: (block: PMNode, pos: number) => void): void {
    doc.forEach((section, sectionPos) => {
        section.forEach((block, offset) => visit(block, sectionPos + 1 + offset));
    });
}

/** How many blocks the sections hold. */
export function blockCount(doc: PMNode): number {
    let count = 0;
    doc.forEach((section) => (count += section.childCount));
    return count;
}

/** Where each section starts. */
function sectionStarts(doc: PMNode): number[] {
    const starts: number[] = [];
    doc.forEach((_section, pos) => void starts.push(pos));
    return starts;
}

/** Whether a section may end after `before` and the next one start with `after`. */
function edgeBetween(before: PMNode | null | undefined, after: PMNode | null | undefined): boolean {
    return before?.type.name === 'paragraph' && after?.type.name === 'paragraph';
}

/**
 * Where new sections start among `count` blocks (indexes of blocks): every `SECTION_BLOCKS` or at
 * the nearest edge between two paragraphs, with no part under `FEWEST_BLOCKS`. Blocks with no such
 * edge among them stay together.
 */
function cutsAmong(count: number, block: (index: number) => PMNode): number[] {
    const cuts: number[] = [];
    let from = 0;
    while (count - from >= SECTION_BLOCKS + FEWEST_BLOCKS) {
        const lowest = from + FEWEST_BLOCKS;
        const highest = count - FEWEST_BLOCKS;
        const aim = from + SECTION_BLOCKS;
        let cut = -1;
        for (let distance = 0; cut < 0 && (aim - distance >= lowest || aim + distance <= highest); distance++) {
            for (const at of distance === 0 ? [aim] : [aim - distance, aim + distance]) {
                if (at >= lowest && at <= highest && edgeBetween(block(at - 1), block(at))) {
                    cut = at;
                    break;
                }
            }
        }
        if (cut < 0) break;
        cuts.push(cut);
        from = cut;
    }
    return cuts;
}

/** The blocks cut into sections of about `SECTION_BLOCKS`, as a document of `schema`. */
export function groupBlocks(schema: Schema, blocks: readonly PMNode[]): PMNode {
    const section = schema.nodes.section!;
    const sections: PMNode[] = [];
    let from = 0;
    for (const cut of [...cutsAmong(blocks.length, (index) => blocks[index]!), blocks.length]) {
        if (cut > from) sections.push(section.create(null, blocks.slice(from, cut)));
        from = cut;
    }
    if (sections.length === 0) sections.push(section.createAndFill()!);
    return schema.topNodeType.create(null, sections);
}

/** The same document with its blocks grouped anew (a document parsed from HTML holds one section). */
export function regroupDocument(doc: PMNode): PMNode {
    const blocks: PMNode[] = [];
    forEachBlock(doc, (block) => blocks.push(block));
    return groupBlocks(doc.type.schema, blocks);
}

/** A copied or dragged slice holds blocks, never the sections they came from. */
export function withoutSections(slice: Slice): Slice {
    const { content } = slice;
    if (content.firstChild?.type.name !== 'section') return slice;
    const blocks: PMNode[] = [];
    content.forEach((section) => section.forEach((block) => void blocks.push(block)));
    return new Slice(Fragment.from(blocks), Math.max(0, slice.openStart - 1), Math.max(0, slice.openEnd - 1));
}

/** Writes a section as its blocks alone. */
class SectionlessSerializer extends DOMSerializer {
    serializeNodeInner(node: PMNode, options: { document?: Document }): globalThis.Node {
        if (node.type.name !== 'section') {
            return (DOMSerializer.prototype as unknown as SectionlessSerializer).serializeNodeInner.call(this, node, options);
        }
        const holder = (options.document ?? window.document).createDocumentFragment();
        this.serializeFragment(node.content, options, holder);
        return holder;
    }
}

/**
 * The serializer every writer of the schema takes (getHTML(), the clipboard, our stored HTML) is the
 * one without sections; the view draws nodes from their specs and still shows them.
 */
function installSerializer(schema: Schema): void {
    if (schema.cached.domSerializer instanceof SectionlessSerializer) return;
    schema.cached.domSerializer = new SectionlessSerializer(
        DOMSerializer.nodesFromSchema(schema),
        DOMSerializer.marksFromSchema(schema),
    );
}

/**
 * How far a command looks past the selection: to the next cursor position (a join), or only over the
 * blocks it covers (wrapping, lifting: the block across an edge is a paragraph, which none of them
 * joins with).
 */
export enum Reach {
    Cursor,
    Blocks,
}

/** Whether no cursor position of its section lies before `$pos`. */
function atSectionStart($pos: ResolvedPos): boolean {
    if ($pos.depth < 1 || $pos.parentOffset !== 0) return false;
    for (let depth = 1; depth < $pos.depth; depth++) if ($pos.index(depth) !== 0) return false;
    return true;
}

/** Whether no cursor position of its section lies after `$pos`. */
function atSectionEnd($pos: ResolvedPos): boolean {
    if ($pos.depth < 1 || $pos.parentOffset !== $pos.parent.content.size) return false;
    for (let depth = 1; depth < $pos.depth; depth++) {
        if ($pos.indexAfter(depth) !== $pos.node(depth).childCount) return false;
    }
    return true;
}

/**
 * The sections the selection reaches into: with `Reach.Cursor`, also the one before when nothing of
 * its section lies before the cursor and the one after when nothing lies after it (a join there meets
 * the paragraph across the edge). Null when that is one section.
 */
function sectionsAround(tr: Transaction, reach: Reach): [number, number] | null {
    const { doc } = tr;
    if (doc.childCount < 2) return null;
    const { $from, $to } = tr.selection;
    let first = Math.min($from.index(0), doc.childCount - 1);
    let last = Math.min($to.index(0), doc.childCount - 1);
    if (reach === Reach.Cursor) {
        if (first > 0 && atSectionStart($from)) first -= 1;
        if (last < doc.childCount - 1 && atSectionEnd($to)) last += 1;
    }
    return first < last ? [first, last] : null;
}

/**
 * Joins the sections around the selection (see `sectionsAround`): a command then meets the blocks on
 * both sides as neighbours, as it would without sections. Regrouping cuts the section again after
 * the transaction.
 */
export function joinSectionsAround(tr: Transaction, reach: Reach): void {
    const around = sectionsAround(tr, reach);
    if (!around) return;
    const [first, last] = around;
    const starts = sectionStarts(tr.doc);
    // From the last boundary back, so the earlier ones keep their positions.
    for (let index = last; index > first; index--) tr.join(starts[index]!);
}

type Props = { tr: Transaction; state: { tr: Transaction }; editor: Editor; dispatch?: unknown };

/**
 * Whether the command succeeds once the sections around the selection are joined, tried on a copy
 * of the transaction's document: the real transaction is joined only for a command that then acts,
 * so a wrap or lift that cannot be done leaves no step behind (nor an undo step of its own).
 */
function canAfterJoining(name: string, args: unknown[], props: Props, reach: Reach): boolean {
    const scratch = EditorState.create({ doc: props.tr.doc, selection: props.tr.selection });
    const tr = scratch.tr;
    joinSectionsAround(tr, reach);
    const can = new CommandManager({ editor: props.editor, state: scratch }).createCan(tr) as unknown as Record<
        string,
        (...args: unknown[]) => boolean
    >;
    return can[name]!(...args);
}

/** The library command, run after the sections around the selection are joined. */
function acrossSections<Name extends keyof RawCommands>(name: Name, reach: Reach): RawCommands[Name] {
    const command = (core as unknown as Record<string, unknown>)[name] as (...args: unknown[]) => (props: Props) => boolean;
    return ((...args: unknown[]) => (props: Props) => {
        if (!sectionsAround(props.tr, reach)) return command(...args)(props);
        const can = canAfterJoining(name, args, props, reach);
        // Only asked whether it could act, or it cannot: the transaction is left as it is.
        if (!props.dispatch || !can) return can;
        joinSectionsAround(props.tr, reach);
        // The command's state shows the transaction's document as of its last reading of `tr`.
        void props.state.tr;
        return command(...args)(props);
    }) as unknown as RawCommands[Name];
}

/**
 * The library's join of list items, refused where the point it would join is a section edge: without
 * sections the search for that point ends at the top-level blocks, while here it goes on to the
 * sections and would join the paragraphs on either side of an edge far from the cursor.
 */
function withinSections(name: 'joinItemBackward' | 'joinItemForward', direction: -1 | 1): RawCommands[typeof name] {
    return () => (props) => {
        const { doc, selection } = props.state;
        const point = joinPoint(doc, selection.$from.pos, direction);
        if (point !== undefined && doc.resolve(point).depth === 0) return false;
        return core[name]()(props);
    };
}

/**
 * Joins a section to the one before where their edge is no longer between two paragraphs or where it
 * shrank below half its size, and cuts one grown past twice its size. Walks the sections (a few
 * dozen), not the blocks, unless one must be cut.
 */
export function regroup(tr: Transaction): void {
    const starts = sectionStarts(tr.doc);
    for (let index = tr.doc.childCount - 1; index >= 0; index--) {
        let start = starts[index]!;
        let section = tr.doc.child(index);
        if (index > 0) {
            const before = tr.doc.child(index - 1);
            if (section.childCount < FEWEST_BLOCKS || !edgeBetween(before.lastChild, section.firstChild)) {
                tr.join(start);
                continue; // the joined section is the one before, looked at next
            }
        } else if (section.childCount < FEWEST_BLOCKS && tr.doc.childCount > 1) {
            tr.join(start + section.nodeSize);
            section = tr.doc.child(0);
            start = 0;
        }
        if (section.childCount > MOST_BLOCKS) split(tr, start, section);
    }
}

/**
 * A paragraph stays the text's last block, so the author can always type after a list, a heading or
 * a rule. It is part of the edit that needed it, and undone with it.
 */
function trailingParagraph(tr: Transaction): void {
    const { paragraph } = tr.doc.type.schema.nodes;
    const last = tr.doc.lastChild?.lastChild;
    if (last && last.type !== paragraph) tr.insert(tr.doc.content.size - 1, paragraph!.create());
}

/** Cuts one section where `cutsAmong` says, from the last cut back. */
function split(tr: Transaction, start: number, section: PMNode): void {
    const cuts = cutsAmong(section.childCount, (index) => section.child(index));
    if (cuts.length === 0) return;
    const positions: number[] = [];
    let pos = start + 1;
    let next = 0;
    section.forEach((block, _offset, index) => {
        if (index === cuts[next]) {
            positions.push(pos);
            next += 1;
        }
        pos += block.nodeSize;
    });
    for (let at = positions.length - 1; at >= 0; at--) tr.split(positions[at]!);
}

export const Section = Node.create({
    name: 'section',
    content: 'block+',
    // Never read from HTML: a section element in pasted or stored HTML is read as its blocks, grouped anew.
    parseHTML: () => [],
    // A plain block: a section element would give a first-level heading inside it the browser's
    // smaller size for headings of nested sections.
    renderHTML: () => ['div', { class: 'editor-section' }, 0],
});

export const SectionedDocument = Document.extend({ content: 'section+' });

export const Sections = Extension.create({
    name: 'sections',
    addCommands() {
        return {
            joinBackward: acrossSections('joinBackward', Reach.Cursor),
            joinItemBackward: withinSections('joinItemBackward', -1),
            joinItemForward: withinSections('joinItemForward', 1),
            // Inserting at a section's end (a rule, which then looks at the block after it).
            insertContent: acrossSections('insertContent', Reach.Cursor),
            joinForward: acrossSections('joinForward', Reach.Cursor),
            selectNodeBackward: acrossSections('selectNodeBackward', Reach.Cursor),
            selectNodeForward: acrossSections('selectNodeForward', Reach.Cursor),
            toggleList: acrossSections('toggleList', Reach.Blocks),
            toggleWrap: acrossSections('toggleWrap', Reach.Blocks),
            wrapIn: acrossSections('wrapIn', Reach.Blocks),
            wrapInList: acrossSections('wrapInList', Reach.Blocks),
            lift: acrossSections('lift', Reach.Blocks),
            clearNodes: acrossSections('clearNodes', Reach.Blocks),
        } as Partial<RawCommands>;
    },
    addProseMirrorPlugins() {
        installSerializer(this.editor.schema);
        return [
            new Plugin({
                key: sectionsKey,
                props: { transformCopied: withoutSections },
                appendTransaction(transactions, _old, state) {
                    if (!transactions.some((t) => t.docChanged)) return null;
                    const tr = state.tr;
                    regroup(tr);
                    return tr.docChanged ? tr.setMeta('addToHistory', false) : null;
                },
            }),
            new Plugin({
                key: new PluginKey('trailingParagraph'),
                appendTransaction(_transactions, _old, state) {
                    const tr = state.tr;
                    trailingParagraph(tr);
                    return tr.docChanged ? tr : null;
                },
            }),
        ];
    },
});
