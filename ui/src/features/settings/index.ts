import './settings.css';
export { SettingsDialog } from './SettingsDialog';
export { SettingsSidebar, SettingsView } from './SettingsView';
export { startAutoBackup } from './backup/useAutoBackup';
export { startCloudBackupScheduler } from './backup/useCloudBackupScheduler';
