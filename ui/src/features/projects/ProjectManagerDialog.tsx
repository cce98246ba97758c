// The project library: every book of the database, to open, rename, re-author or delete. The list is
// read again at every opening and after every change; nothing is kept between openings.
import type { TFunction } from 'i18next';
import { BookOpen, Check, Pencil, Plus, Trash2, X } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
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

type Editing = { kind: 'editing'; bookId: string; title: string; author: string };
type CardMode = Editing | { kind: 'deleting'; bookId: string };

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

/** The texts every card shows, looked up once per language rather than once per card. */
function cardLabels(t: TFunction) {
    return {
        unknownAuthor: t('common.unknownAuthor'),
        currentlyActive: t('projects.manager.currentlyActive'),
        clickToOpen: t('projects.manager.clickToOpen'),
        edit: t('projects.manager.edit'),
        delete: t('projects.manager.delete'),
        confirmDelete: t('projects.manager.confirmDelete'),
        cancel: t('common.cancel'),
        titleLabel: t('projects.manager.titleLabel'),
        authorPlaceholder: t('projects.manager.authorPlaceholder'),
        cancelEdit: t('projects.manager.cancelEdit'),
        save: t('projects.manager.save'),
    };
}
type CardLabels = ReturnType<typeof cardLabels>;

/** What a card asks of the dialog; the same object for the dialog's life, so unchanged cards stay as drawn. */
interface CardActions {
    open(book: Book): void;
    setMode(mode: CardMode | null): void;
    save(event: FormEvent, book: Book): void;
    remove(book: Book): void;
}

interface ProjectCardProps {
    book: Book;
    active: boolean;
    editing: Editing | null;
    deleting: boolean;
    labels: CardLabels;
    actions: CardActions;
}

function sameBook(a: Book, b: Book): boolean {
    if (a === b) return true;
    const keys = Object.keys(a) as (keyof Book)[];
    return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

// A list read again at every opening brings new records of the same books: a card is drawn again only
// when what it shows has changed.
const ProjectCard = memo(
    function ProjectCard({ book, active, editing, deleting, labels, actions }: ProjectCardProps) {
        if (editing)
            return (
                <li className={`project-card is-editing ${active ? 'is-active' : ''}`}>
                    <form className="project-edit" onSubmit={(event) => actions.save(event, book)}>
                        <input
                            type="text"
                            aria-label={labels.titleLabel}
                            value={editing.title}
                            onChange={(e) => actions.setMode({ ...editing, title: e.target.value })}
                            autoFocus
                        />
                        <input
                            type="text"
                            aria-label={labels.authorPlaceholder}
                            placeholder={labels.authorPlaceholder}
                            value={editing.author}
                            onChange={(e) => actions.setMode({ ...editing, author: e.target.value })}
                        />
                        <div className="project-edit-actions">
                            <button
                                type="button"
                                className="icon-button"
                                aria-label={labels.cancelEdit}
                                onClick={() => actions.setMode(null)}
                            >
                                <X size={16} aria-hidden />
                            </button>
                            <button type="submit" className="icon-button is-confirm" aria-label={labels.save}>
                                <Check size={16} aria-hidden />
                            </button>
                        </div>
                    </form>
                </li>
            );
        return (
            <li className={`project-card ${active ? 'is-active' : ''}`} data-book-id={book.id}>
                <button
                    type="button"
                    className="project-open"
                    aria-current={active ? 'true' : undefined}
                    onClick={() => {
                        if (!deleting) actions.open(book);
                    }}
                >
                    <BookOpen size={20} aria-hidden className="project-icon" />
                    <span className="project-title">{book.title}</span>
                    <span className="project-author">{book.author || labels.unknownAuthor}</span>
                    <span className="project-footer">{active ? labels.currentlyActive : labels.clickToOpen}</span>
                </button>
                {deleting ? (
                    <div className="project-confirm" role="group" aria-label={labels.delete}>
                        <button type="button" className="btn btn-small btn-variant-danger" onClick={() => actions.remove(book)}>
                            {labels.confirmDelete}
                        </button>
                        <button type="button" className="btn btn-small btn-secondary" onClick={() => actions.setMode(null)}>
                            {labels.cancel}
                        </button>
                    </div>
                ) : (
                    <div className="project-tools">
                        <button
                            type="button"
                            className="icon-button"
                            aria-label={labels.edit}
                            title={labels.edit}
                            onClick={() =>
                                actions.setMode({ kind: 'editing', bookId: book.id, title: book.title, author: book.author ?? '' })
                            }
                        >
                            <Pencil size={14} aria-hidden />
                        </button>
                        <button
                            type="button"
                            className="icon-button is-danger"
                            aria-label={labels.delete}
                            title={labels.delete}
                            onClick={() => actions.setMode({ kind: 'deleting', bookId: book.id })}
                        >
                            <Trash2 size={14} aria-hidden />
                        </button>
                    </div>
                )}
            </li>
        );
    },
    (before, after) =>
        sameBook(before.book, after.book) &&
        before.active === after.active &&
        before.editing === after.editing &&
        before.deleting === after.deleting &&
        before.labels === after.labels &&
        before.actions === after.actions,
);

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

    // Nothing is kept between openings: a closed dialog drops its list, so that an opening shows the
    // dialog at once and draws the cards once, from the fresh list, rather than the old list first.
    const [shownOpen, setShownOpen] = useState(isOpen);
    if (shownOpen !== isOpen) {
        setShownOpen(isOpen);
        if (!isOpen) {
            setBooks([]);
            setMode(null);
        }
    }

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
    const open = (book: Book) => {
        onSelectBook(book);
        close();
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

    const labels = useMemo(() => cardLabels(t), [t]);
    // The cards call the dialog's latest handlers through one object made once.
    const latest = useRef({ open, save, remove });
    useEffect(() => {
        latest.current = { open, save, remove };
    });
    const actions = useMemo<CardActions>(
        () => ({
            open: (book) => latest.current.open(book),
            setMode,
            save: (event, book) => void latest.current.save(event, book),
            remove: (book) => void latest.current.remove(book),
        }),
        [],
    );

    return (
        <Dialog isOpen={isOpen} onClose={close} title={t('projects.manager.title')} width="2xl" testId="project-manager">
            <ul className="project-grid">
                <li>
                    <button type="button" className="project-card project-create" onClick={onCreateProject}>
                        <Plus size={28} aria-hidden />
                        <span>{t('projects.manager.createNew')}</span>
                    </button>
                </li>
                {books.map((book) => (
                    <ProjectCard
                        key={book.id}
                        book={book}
                        active={book.id === activeBook?.id}
                        editing={mode?.kind === 'editing' && mode.bookId === book.id ? mode : null}
                        deleting={mode?.kind === 'deleting' && mode.bookId === book.id}
                        labels={labels}
                        actions={actions}
                    />
                ))}
            </ul>
        </Dialog>
    );
}
