export { ChapterList, type ChapterListHandle } from './ChapterList';
export { createChapter, nextChapterIndex } from './createChapter';
export { ChapterTree, type ChapterTreeHandle, type ChapterTreeProps } from './ChapterTree';
