export { MarkdownText } from './Markdown';
