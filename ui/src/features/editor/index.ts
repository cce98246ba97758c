export { ChapterEditorView } from './ChapterEditorView';
