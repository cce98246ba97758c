// Creating a project: the book, then, from a template, its nodes one at a time, parent before
// children, with one running order index through the whole tree. A project that fails half-way is
// deleted again, so that pressing "Create" once more leaves one book, not two.
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import type { ProjectType } from '../../lib/records';
import type { TemplateNode } from './projectTemplates';

export interface ProjectRequest {
    title: string;
    author: string;
    projectType: ProjectType;
    /** The chosen template's structure; none for a blank project. */
    structure?: TemplateNode[];
}

/** Resolves with the new book's id; on failure nothing of the new book is left behind. */
export async function createProject({ title, author, projectType, structure }: ProjectRequest): Promise<string> {
    const bookId = await api.createBook(title, author === '' ? undefined : author, projectType);
    if (!structure) return bookId;
    try {
        const existing = await api.getNodes(bookId);
        let orderIndex = existing.reduce((next, node) => Math.max(next, node.order_index + 1), 0);
        const createAll = async (nodes: TemplateNode[], parentId: string | undefined): Promise<void> => {
            for (const node of nodes) {
                const id = await api.createNode({
                    bookId,
                    parentId,
                    type: node.type,
                    title: node.title,
                    orderIndex: orderIndex++,
                    chapterNotes: node.description,
                });
                if (node.children) await createAll(node.children, id);
            }
        };
        await createAll(structure, undefined);
    } catch (error) {
        await api
            .deleteBook(bookId)
            .catch((cleanup: unknown) => console.error('Failed to delete the unfinished project:', errorText(cleanup)));
        throw error;
    }
    return bookId;
}
