import './settings.css';
export { preloadSettingsPane } from './LazyPane';
export { SettingsDialog } from './SettingsDialog';
export { SettingsSidebar, SettingsView } from './SettingsView';
export { startAutoBackup } from './backup/useAutoBackup';
export { startCloudBackupScheduler } from './backup/useCloudBackupScheduler';
