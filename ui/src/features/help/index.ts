import './help.css';
export { HelpSidebar, HelpView } from './HelpView';
export { ShortcutsDialog } from './ShortcutsDialog';
