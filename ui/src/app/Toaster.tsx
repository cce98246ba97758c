import { Toaster as SonnerToaster } from 'sonner';

import { useTheme } from '../features/theme';

/** The notification host: dark in the hacker theme, light otherwise, in the theme's own colours. */
export function Toaster() {
    const { theme } = useTheme();
    return (
        <SonnerToaster
            theme={theme === 'hacker' ? 'dark' : 'light'}
            closeButton
            position="bottom-right"
            toastOptions={{
                style: {
                    background: 'var(--color-bg-panel)',
                    color: 'var(--color-text-primary)',
                    borderColor: 'var(--color-border)',
                },
            }}
        />
    );
}
