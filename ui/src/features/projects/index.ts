// The project dialogs come with their first opening, not with the page.
import { lazy } from 'react';

const dialogs = () => import('./projectDialogs');

export const ProjectManagerDialog = lazy(() => dialogs().then((m) => ({ default: m.ProjectManagerDialog })));
export const NewProjectWizard = lazy(() => dialogs().then((m) => ({ default: m.NewProjectWizard })));
export type { ProjectManagerDialogProps } from './ProjectManagerDialog';
export type { NewProjectWizardProps } from './NewProjectWizard';
