// The theme of the whole page: the `data-theme` attribute on the root element selects a token set.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

export const THEMES = ['modern', 'cozy', 'hacker'] as const;
export type Theme = (typeof THEMES)[number];
export const THEME_STORAGE_KEY = 'velmora-theme';

interface ThemeContextValue {
    theme: Theme;
    setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function storedTheme(): Theme {
    const stored = localStorage.getItem(THEME_STORAGE_KEY);
    return (THEMES as readonly string[]).includes(stored ?? '') ? (stored as Theme) : 'modern';
}

export function ThemeProvider({ children }: { children: ReactNode }) {
    const [theme, setTheme] = useState<Theme>(storedTheme);

    useEffect(() => {
        document.documentElement.setAttribute('data-theme', theme);
        localStorage.setItem(THEME_STORAGE_KEY, theme);
    }, [theme]);

    const value = useMemo(() => ({ theme, setTheme }), [theme]);
    return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
    const context = useContext(ThemeContext);
    if (!context) throw new Error('useTheme must be used within ThemeProvider');
    return context;
}

/** The class that draws the theme's overlay over the whole frame. */
export function themeEffectClass(theme: Theme): string | undefined {
    if (theme === 'cozy') return 'theme-effect-paper';
    if (theme === 'hacker') return 'theme-effect-scanlines';
    return undefined;
}
