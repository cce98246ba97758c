// The research view comes with its first opening, not with the page.
import { lazy } from 'react';

const view = () => import('./researchView');

export const ResearchSidebar = lazy(() => view().then((m) => ({ default: m.ResearchSidebar })));
export const ResearchBoardView = lazy(() => view().then((m) => ({ default: m.ResearchBoardView })));
