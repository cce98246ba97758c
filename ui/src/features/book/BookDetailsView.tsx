// The active book's details: ten metadata fields saved a second after the last edit, a test of the
// model's command of the book's language, and the cover.
import { Check, Loader2 } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { api } from '../../lib/commandClient';
import type { Book } from '../../lib/records';
import { isAINotConfiguredError, showAINotConfiguredNotice } from '../ai';
import { errorText } from '../../lib/bridge';
import { AutosaveIndicator, sameValues, useAutosave } from '../forms';
import {
    choicesFor,
    formFromBook,
    LANGUAGE_SUGGESTIONS,
    mergeRecord,
    metadataToSave,
    POINT_OF_VIEW_CHOICES,
    TENSE_CHOICES,
    type Choice,
    type DetailsForm,
} from './bookDetailsForm';
import { CoverBox } from './CoverBox';
import './book.css';

export interface BookDetailsViewProps {
    activeBook: Book | null;
    /** After each save: the frame reads the book again and hands the fresh record back. */
    onBookUpdated: () => void;
}

export function BookDetailsView({ activeBook, onBookUpdated }: BookDetailsViewProps) {
    const { t, i18n } = useTranslation();
    const bookId = activeBook?.id ?? null;
    const [form, setForm] = useState<DetailsForm | null>(activeBook ? formFromBook(activeBook) : null);
    const [savedAt, setSavedAt] = useState<Date | null>(null);
    // The record the form was last filled or merged from, and the book it belongs to.
    const record = useRef<{ bookId: string; form: DetailsForm; title: string } | null>(null);
    const latest = useRef<DetailsForm | null>(form);

    const autosave = useAutosave<DetailsForm>({
        itemId: bookId,
        save: async (id, values) => {
            const storedTitle = record.current?.bookId === id ? record.current.title : values.title;
            await api.updateBookMetadata(id, metadataToSave(values, storedTitle));
        },
        onSaved: () => {
            setSavedAt(new Date());
            onBookUpdated();
        },
    });

    // Another book fills the form anew; a fresh record of the same book merges with what was typed.
    useLayoutEffect(() => {
        if (!activeBook) return;
        const fresh = formFromBook(activeBook);
        const former = record.current;
        const current = latest.current;
        const next = former?.bookId === activeBook.id && current ? mergeRecord(current, former.form, fresh) : fresh;
        record.current = { bookId: activeBook.id, form: fresh, title: activeBook.title };
        autosave.markStored(activeBook.id, fresh);
        latest.current = next;
        setForm(next);
        if (former?.bookId !== activeBook.id) setSavedAt(null);
        if (!sameValues(next, fresh)) autosave.edit(next);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [activeBook]);

    if (!activeBook || !form) {
        return (
            <div className="book-view book-view-empty">
                <p className="muted">{t('summary_view.noBook')}</p>
            </div>
        );
    }

    const set = (field: keyof DetailsForm, value: string) => {
        const next = { ...(latest.current ?? form), [field]: value };
        latest.current = next;
        setForm(next);
        autosave.edit(next);
    };
    const nonFiction = form.project_type === 'non-fiction';

    return (
        <div className="book-view book-details">
            <header className="book-details-header">
                <h1>{t('summary_view.bookDetails')}</h1>
                {autosave.status === 'error' ? (
                    <AutosaveIndicator autosave={autosave} />
                ) : autosave.status === 'pending' || autosave.status === 'saving' ? (
                    <span className="muted save-state" role="status">
                        {t('summary_view.saving')}
                    </span>
                ) : savedAt ? (
                    <span className="muted save-state" role="status">
                        <Check size={14} aria-hidden /> {t('summary_view.saved', { time: savedAt.toLocaleTimeString(i18n.language) })}
                    </span>
                ) : null}
            </header>
            <div className="book-details-columns">
                <CoverBox bookId={activeBook.id} book={activeBook} />
                <div className="book-details-fields">
                    <div className="field-row">
                        <TextField label={t('summary_view.labels.title')}>
                            <GrowingTitle value={form.title} onChange={(v) => set('title', v)} placeholder={t('summary_view.placeholders.title')} />
                        </TextField>
                        <TextField label={t('summary_view.labels.author')}>
                            <input value={form.author} placeholder={t('summary_view.placeholders.author')} onChange={(e) => set('author', e.target.value)} />
                        </TextField>
                    </div>
                    <TextField label={nonFiction ? t('summary_view.nonFiction.genre') : t('summary_view.labels.genre')}>
                        <input
                            value={form.genre}
                            placeholder={nonFiction ? t('summary_view.nonFiction.genrePlaceholder') : t('summary_view.placeholders.genre')}
                            onChange={(e) => set('genre', e.target.value)}
                        />
                    </TextField>
                    <div className="field-row">
                        <TextField label={t('summary_view.labels.projectType')}>
                            <select value={form.project_type} onChange={(e) => set('project_type', e.target.value)}>
                                {form.project_type !== 'fiction' && form.project_type !== 'non-fiction' && (
                                    <option value={form.project_type}>{form.project_type}</option>
                                )}
                                <option value="fiction">{t('summary_view.options.fiction')}</option>
                                <option value="non-fiction">{t('summary_view.options.nonFiction')}</option>
                            </select>
                        </TextField>
                        <TextField label={nonFiction ? t('summary_view.nonFiction.theme') : t('summary_view.labels.theme')}>
                            <input
                                value={form.theme}
                                placeholder={nonFiction ? t('summary_view.nonFiction.themePlaceholder') : t('summary_view.placeholders.theme')}
                                onChange={(e) => set('theme', e.target.value)}
                            />
                        </TextField>
                    </div>
                    <div className="field-row">
                        <TextField label={nonFiction ? t('summary_view.nonFiction.pointOfView') : t('summary_view.labels.pointOfView')}>
                            <ChoiceSelect value={form.point_of_view} choices={POINT_OF_VIEW_CHOICES} nonFiction={nonFiction} onChange={(v) => set('point_of_view', v)} />
                        </TextField>
                        <TextField label={t('summary_view.labels.tense')}>
                            <ChoiceSelect value={form.tense} choices={TENSE_CHOICES} nonFiction={nonFiction} onChange={(v) => set('tense', v)} />
                        </TextField>
                    </div>
                    <LanguageField value={form.language} onChange={(v) => set('language', v)} />
                    <TextField label={t('summary_view.labels.elevatorPitch')}>
                        <textarea
                            rows={2}
                            value={form.elevator_pitch}
                            placeholder={t('summary_view.placeholders.elevatorPitch')}
                            onChange={(e) => set('elevator_pitch', e.target.value)}
                        />
                    </TextField>
                    <TextField label={t('summary_view.labels.description')}>
                        <textarea
                            rows={8}
                            value={form.description}
                            placeholder={t('summary_view.placeholders.description')}
                            onChange={(e) => set('description', e.target.value)}
                        />
                    </TextField>
                </div>
            </div>
        </div>
    );
}

function TextField({ label, children }: { label: string; children: ReactNode }) {
    return (
        <label className="field">
            <span className="field-label">{label}</span>
            {children}
        </label>
    );
}

/** A one-line text area that grows with its content. */
function GrowingTitle({ value, onChange, placeholder }: { value: string; onChange: (v: string) => void; placeholder: string }) {
    const area = useRef<HTMLTextAreaElement>(null);
    useLayoutEffect(() => {
        const el = area.current;
        if (!el) return;
        el.style.height = 'auto';
        el.style.height = `${el.scrollHeight}px`;
    }, [value]);
    return (
        <textarea
            ref={area}
            rows={1}
            className="book-title-input"
            value={value}
            placeholder={placeholder}
            onChange={(e) => onChange(e.target.value)}
        />
    );
}

/** A stored value that is not among the choices (none yet, or one non-fiction does not offer) stays shown. */
function ChoiceSelect({ value, choices, nonFiction, onChange }: { value: string; choices: Choice[]; nonFiction: boolean; onChange: (v: string) => void }) {
    const { t } = useTranslation();
    const offered = choicesFor(choices, nonFiction);
    const known = choices.find((c) => c.value === value);
    return (
        <select value={value} onChange={(e) => onChange(e.target.value)}>
            {!offered.some((c) => c.value === value) && (
                <option value={value} disabled={value === ''}>
                    {known ? t(known.fiction) : value}
                </option>
            )}
            {offered.map((c) => (
                <option key={c.value} value={c.value}>
                    {t(c.labelKey)}
                </option>
            ))}
        </select>
    );
}

function LanguageField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
    const { t } = useTranslation();
    const [testing, setTesting] = useState(false);
    // A reply answers for the language it was asked about; another language shows none.
    const [answer, setAnswer] = useState<{ language: string; text: string; failed: boolean } | null>(null);
    const reply = answer?.language === value ? answer : null;

    const test = async () => {
        setTesting(true);
        setAnswer(null);
        try {
            setAnswer({ language: value, text: await api.aiTestLanguage(value), failed: false });
        } catch (error) {
            const text = errorText(error);
            console.error('Failed to test language:', text);
            if (isAINotConfiguredError(text)) showAINotConfiguredNotice(text);
            else {
                setAnswer({ language: value, text: t('summary_view.languageTest.failError'), failed: true });
                toast.error(t('summary_view.languageTest.failError'), { description: text });
            }
        } finally {
            setTesting(false);
        }
    };

    return (
        <div className="field">
            <span className="field-label">{t('summary_view.labels.language')}</span>
            <div className="language-row">
                <input
                    list="book-language-suggestions"
                    value={value}
                    aria-label={t('summary_view.labels.language')}
                    placeholder={t('summary_view.placeholders.language')}
                    onChange={(e) => onChange(e.target.value)}
                />
                <datalist id="book-language-suggestions">
                    {LANGUAGE_SUGGESTIONS.map((name) => (
                        <option key={name} value={name} />
                    ))}
                </datalist>
                <button type="button" className="btn btn-secondary" disabled={testing || value === ''} onClick={() => void test()}>
                    {testing && <Loader2 className="spin" size={14} aria-hidden />}{' '}
                    {testing ? t('summary_view.languageTest.testing') : t('summary_view.languageTest.test')}
                </button>
            </div>
            <p className="muted small">{t('summary_view.languageTest.info')}</p>
            {reply && (
                <div className={`status-box ${reply.failed ? 'is-error' : 'is-success'}`} role="status">
                    {reply.failed ? (
                        reply.text
                    ) : (
                        <>
                            <strong>{t('summary_view.languageTest.modelResponse')}</strong> “{reply.text}”
                        </>
                    )}
                </div>
            )}
        </div>
    );
}
