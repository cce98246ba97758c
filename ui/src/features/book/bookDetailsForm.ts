// The book details form: one text per metadata field, how a record fills it, how a record that
// arrives after a save merges with what was typed meanwhile, and the choices by project type.
import type { BookMetadataFields } from '../../lib/commandClient';
import type { Book } from '../../lib/records';

export interface DetailsForm {
    title: string;
    author: string;
    genre: string;
    theme: string;
    elevator_pitch: string;
    description: string;
    language: string;
    point_of_view: string;
    tense: string;
    project_type: string;
}

export const FORM_FIELDS = [
    'title',
    'author',
    'genre',
    'theme',
    'elevator_pitch',
    'description',
    'language',
    'point_of_view',
    'tense',
    'project_type',
] as const satisfies readonly (keyof DetailsForm)[];

/** Absent values show as empty, the language as English and the type as fiction. */
export function formFromBook(book: Book): DetailsForm {
    return {
        title: book.title,
        author: book.author ?? '',
        genre: book.genre ?? '',
        theme: book.theme ?? '',
        elevator_pitch: book.elevator_pitch ?? '',
        description: book.description ?? '',
        language: book.language ?? 'English',
        point_of_view: book.point_of_view ?? '',
        tense: book.tense ?? '',
        project_type: book.project_type ?? 'fiction',
    };
}

/**
 * The form after a fresh record of the same book: fields not edited since the former record take
 * the fresh values; edited ones stay as typed, except an emptied title, which the stored one refills.
 */
export function mergeRecord(form: DetailsForm, former: DetailsForm, fresh: DetailsForm): DetailsForm {
    const merged = { ...form };
    for (const field of FORM_FIELDS) {
        if (form[field] === former[field] || (field === 'title' && form.title.trim() === '')) merged[field] = fresh[field];
    }
    return merged;
}

/** What a save sends: the nine values as they stand, empty texts included; an empty title keeps the stored one. */
export function metadataToSave(form: DetailsForm, storedTitle: string): BookMetadataFields {
    return {
        title: form.title.trim() === '' ? storedTitle : form.title,
        author: form.author,
        genre: form.genre,
        theme: form.theme,
        elevatorPitch: form.elevator_pitch,
        description: form.description,
        language: form.language,
        pointOfView: form.point_of_view,
        tense: form.tense,
        projectType: form.project_type,
    };
}

export const LANGUAGE_SUGGESTIONS = [
    'English',
    'Spanish',
    'French',
    'German',
    'Italian',
    'Portuguese',
    'Chinese',
    'Japanese',
    'Korean',
    'Russian',
];

export interface Choice {
    value: string;
    /** Translation keys: as fiction, and as non-fiction. */
    fiction: string;
    nonFiction: string | null;
}

export const POINT_OF_VIEW_CHOICES: Choice[] = [
    { value: 'First Person', fiction: 'summary_view.options.firstPerson', nonFiction: 'summary_view.nonFiction.firstPerson' },
    {
        value: 'Third Person',
        fiction: 'summary_view.options.thirdPersonOmniscient',
        nonFiction: 'summary_view.nonFiction.thirdPerson',
    },
    { value: 'Third Person Limited', fiction: 'summary_view.options.thirdPersonLimited', nonFiction: null },
    { value: 'Second Person', fiction: 'summary_view.options.secondPerson', nonFiction: 'summary_view.nonFiction.secondPerson' },
];

export const TENSE_CHOICES: Choice[] = [
    { value: 'Past', fiction: 'summary_view.options.past', nonFiction: 'summary_view.nonFiction.past' },
    { value: 'Present', fiction: 'summary_view.options.present', nonFiction: 'summary_view.nonFiction.present' },
];

/** The choices offered and the key of each label, by project type. */
export function choicesFor(choices: Choice[], nonFiction: boolean): { value: string; labelKey: string }[] {
    return choices.flatMap((c) => {
        if (!nonFiction) return [{ value: c.value, labelKey: c.fiction }];
        return c.nonFiction ? [{ value: c.value, labelKey: c.nonFiction }] : [];
    });
}
