export { ExportView } from './ExportView';
export { ImportView } from './ImportView';
export { SummarySidebar } from './SummarySidebar';

// The book's details and checkpoints come with their first opening.
export const loadBookDetailsView = () => import('./BookDetailsView').then((m) => m.BookDetailsView);
export const loadTimeMachineView = () => import('./TimeMachineView').then((m) => m.TimeMachineView);
