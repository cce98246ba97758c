// Everything the research view needs, loaded together the first time it opens.
import './research.css';

export { ResearchBoardView } from './ResearchBoardView';
export { ResearchSidebar } from './ResearchSidebar';
