// The research view comes with its first opening, not with the page.
import { preloadable } from '../../components/preloadable';

const view = () => import('./researchView');

export const ResearchSidebar = preloadable(() => view().then((m) => m.ResearchSidebar)).Component;
export const ResearchBoardView = preloadable(() => view().then((m) => m.ResearchBoardView)).Component;

export { initialResearch, useResearch } from './researchStore';
