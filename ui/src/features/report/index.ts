import './report.css';
export { ReportAIContentDialog } from './ReportAIContentDialog';
