export { ChapterEditorView } from './ChapterEditorView';
export { EditorSettingsPanel } from './EditorSettingsPanel';
export { recovery as unsavedCopies } from './recovery';
