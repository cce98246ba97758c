// The project library: every book of the database, to open, rename, re-author or delete. The list is
// read again at every opening and after every change; nothing is kept between openings.
import { BookOpen, Check, Pencil, Plus, Trash2, X } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import { api } from '../../lib/commandClient';
import type { Book } from '../../lib/records';

export interface ProjectManagerDialogProps {
    isOpen: boolean;
    onClose: () => void;
    activeBook: Book | null;
    onSelectBook: (book: Book) => void;
    onCreateProject: () => void;
    /** A book was deleted (the frame moves away from it when it was the active one). */
    onBookDeleted?: (bookId: string) => void;
}

type CardMode = { kind: 'editing'; bookId: string; title: string; author: string } | { kind: 'deleting'; bookId: string };

/** The record's other fields as they are listed, so that a rename changes only title and author. */
function renamed(book: Book, title: string, author: string) {
    return {
        title,
        author: author === '' ? undefined : author,
        description: book.description,
        elevatorPitch: book.elevator_pitch,
        genre: book.genre,
        theme: book.theme,
        projectType: book.project_type,
        language: book.language,
        pointOfView: book.point_of_view,
        tense: book.tense,
    };
}

export function ProjectManagerDialog({
    isOpen,
    onClose,
    activeBook,
    onSelectBook,
    onCreateProject,
    onBookDeleted,
}: ProjectManagerDialogProps) {
    const { t } = useTranslation();
    const [books, setBooks] = useState<Book[]>([]);
    const [mode, setMode] = useState<CardMode | null>(null);

    const failed = (logged: string, shown: string, error: unknown) => {
        console.error(logged, errorText(error));
        toast.error(shown, { description: errorText(error) });
    };

    // The list is read at every opening and after every change.
    const [revision, setRevision] = useState(0);
    useEffect(() => {
        if (!isOpen) return;
        let current = true;
        api.getBooks().then(
            (list) => current && setBooks(list),
            (error: unknown) => current && failed('Failed to load books:', t('projects.manager.loadFailed'), error),
        );
        return () => {
            current = false;
        };
        // A language change alone does not read the list again.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [isOpen, revision]);

    const close = () => {
        setMode(null);
        onClose();
    };

    const save = async (event: FormEvent, book: Book) => {
        event.preventDefault();
        if (mode?.kind !== 'editing' || mode.title.trim() === '') return;
        try {
            await api.updateBookMetadata(book.id, renamed(book, mode.title, mode.author));
        } catch (error) {
            failed('Failed to update book:', t('projects.manager.updateFailed'), error);
            return;
        }
        setMode(null);
        setRevision((r) => r + 1);
        if (book.id !== activeBook?.id) return;
        try {
            const fresh = (await api.getBooks()).find((b) => b.id === book.id);
            if (fresh) onSelectBook(fresh);
        } catch (error) {
            failed('Failed to load books:', t('projects.manager.loadFailed'), error);
        }
    };

    const remove = async (book: Book) => {
        try {
            await api.deleteBook(book.id);
        } catch (error) {
            failed('Failed to delete book:', t('projects.manager.deleteFailed'), error);
            return;
        }
        toast.success(t('projects.manager.deleted'));
        setMode(null);
        setRevision((r) => r + 1);
        onBookDeleted?.(book.id);
    };

    return (
        <Dialog isOpen={isOpen} onClose={close} title={t('projects.manager.title')} width="2xl" testId="project-manager">
            <ul className="project-grid">
                <li>
                    <button type="button" className="project-card project-create" onClick={onCreateProject}>
                        <Plus size={28} aria-hidden />
                        <span>{t('projects.manager.createNew')}</span>
                    </button>
                </li>
                {books.map((book) => {
                    const active = book.id === activeBook?.id;
                    const editing = mode?.kind === 'editing' && mode.bookId === book.id ? mode : null;
                    const deleting = mode?.kind === 'deleting' && mode.bookId === book.id;
                    if (editing)
                        return (
                            <li key={book.id} className={`project-card is-editing ${active ? 'is-active' : ''}`}>
                                <form className="project-edit" onSubmit={(event) => void save(event, book)}>
                                    <input
                                        type="text"
                                        aria-label={t('projects.manager.titleLabel')}
                                        value={editing.title}
                                        onChange={(e) => setMode({ ...editing, title: e.target.value })}
                                        autoFocus
                                    />
                                    <input
                                        type="text"
                                        aria-label={t('projects.manager.authorPlaceholder')}
                                        placeholder={t('projects.manager.authorPlaceholder')}
                                        value={editing.author}
                                        onChange={(e) => setMode({ ...editing, author: e.target.value })}
                                    />
                                    <div className="project-edit-actions">
                                        <button
                                            type="button"
                                            className="icon-button"
                                            aria-label={t('projects.manager.cancelEdit')}
                                            onClick={() => setMode(null)}
                                        >
                                            <X size={16} aria-hidden />
                                        </button>
                                        <button
                                            type="submit"
                                            className="icon-button is-confirm"
                                            aria-label={t('projects.manager.save')}
                                        >
                                            <Check size={16} aria-hidden />
                                        </button>
                                    </div>
                                </form>
                            </li>
                        );
                    return (
                        <li key={book.id} className={`project-card ${active ? 'is-active' : ''}`} data-book-id={book.id}>
                            <button
                                type="button"
                                className="project-open"
                                aria-current={active ? 'true' : undefined}
                                onClick={() => {
                                    if (deleting) return;
                                    onSelectBook(book);
                                    close();
                                }}
                            >
                                <BookOpen size={20} aria-hidden className="project-icon" />
                                <span className="project-title">{book.title}</span>
                                <span className="project-author">{book.author || t('common.unknownAuthor')}</span>
                                <span className="project-footer">
                                    {active ? t('projects.manager.currentlyActive') : t('projects.manager.clickToOpen')}
                                </span>
                            </button>
                            {deleting ? (
                                <div className="project-confirm" role="group" aria-label={t('projects.manager.delete')}>
                                    <button
                                        type="button"
                                        className="btn btn-small btn-variant-danger"
                                        onClick={() => void remove(book)}
                                    >
                                        {t('projects.manager.confirmDelete')}
                                    </button>
                                    <button type="button" className="btn btn-small btn-secondary" onClick={() => setMode(null)}>
                                        {t('common.cancel')}
                                    </button>
                                </div>
                            ) : (
                                <div className="project-tools">
                                    <button
                                        type="button"
                                        className="icon-button"
                                        aria-label={t('projects.manager.edit')}
                                        title={t('projects.manager.edit')}
                                        onClick={() =>
                                            setMode({ kind: 'editing', bookId: book.id, title: book.title, author: book.author ?? '' })
                                        }
                                    >
                                        <Pencil size={14} aria-hidden />
                                    </button>
                                    <button
                                        type="button"
                                        className="icon-button is-danger"
                                        aria-label={t('projects.manager.delete')}
                                        title={t('projects.manager.delete')}
                                        onClick={() => setMode({ kind: 'deleting', bookId: book.id })}
                                    >
                                        <Trash2 size={14} aria-hidden />
                                    </button>
                                </div>
                            )}
                        </li>
                    );
                })}
            </ul>
        </Dialog>
    );
}
