// The book's details and checkpoint screens as the frame shows them, each loading its code the first
// time it opens.
import { Suspense } from 'react';

import { preloadable } from '../components/preloadable';
import { loadBookDetailsView, loadTimeMachineView } from '../features/book';
import { refreshActiveBook, useWorkspace } from '../lib/workspace';

const BookDetailsView = preloadable(loadBookDetailsView).Component;
const TimeMachineView = preloadable(loadTimeMachineView).Component;

export function TimeMachineMain() {
    const bookId = useWorkspace((s) => s.activeBook?.id ?? null);
    return (
        <Suspense fallback={null}>
            <TimeMachineView bookId={bookId} />
        </Suspense>
    );
}

export function BookDetailsMain() {
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <Suspense fallback={null}>
            <BookDetailsView activeBook={activeBook} onBookUpdated={() => void refreshActiveBook()} />
        </Suspense>
    );
}
