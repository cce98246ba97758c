export { ChapterEditorView } from './ChapterEditorView';
export { EditorSettingsPanel } from './EditorSettingsPanel';
export { recovery as unsavedCopies } from './recovery';

/** The editor itself, fetched with its first use; embedded screens of other features mount it. */
export const loadEditor = () => import('./Editor');
