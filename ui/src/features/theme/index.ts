import './theme.css';
export { AppearanceSettings } from './AppearanceSettings';
export { THEMES, themeEffectClass, ThemeProvider, useTheme, type Theme } from './ThemeProvider';
