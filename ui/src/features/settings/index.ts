import './settings.css';
export { SettingsDialog } from './SettingsDialog';
export { SettingsSidebar, SettingsView } from './SettingsView';
