// The project dialogs come with their first opening, not with the page.
import { preloadable } from '../../components/preloadable';

const dialogs = () => import('./projectDialogs');

export const ProjectManagerDialog = preloadable(() => dialogs().then((m) => m.ProjectManagerDialog)).Component;
export const NewProjectWizard = preloadable(() => dialogs().then((m) => m.NewProjectWizard)).Component;
export type { ProjectManagerDialogProps } from './ProjectManagerDialog';
export type { NewProjectWizardProps } from './NewProjectWizard';
