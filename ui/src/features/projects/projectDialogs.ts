// Everything the project dialogs need, loaded together the first time one of them opens.
import './projects.css';

export { NewProjectWizard } from './NewProjectWizard';
export { ProjectManagerDialog } from './ProjectManagerDialog';
