export { ExportView } from './ExportView';
export { ImportView } from './ImportView';
export { SummarySidebar } from './SummarySidebar';
