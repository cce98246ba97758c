export { ChapterEditorView } from './ChapterEditorView';
export { EditorSettingsPanel } from './EditorSettingsPanel';
