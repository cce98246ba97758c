import { createPortal } from 'react-dom';
import { Toaster as SonnerToaster } from 'sonner';

import { toastLayer } from '../components/toastLayer';

import { useTheme } from '../features/theme';

/**
 * The notification host: dark in the hacker theme, light otherwise, in the theme's own colours; drawn
 * in the toast layer, so it stays usable over an open modal dialog.
 */
export function Toaster() {
    const { theme } = useTheme();
    return createPortal(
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
        />,
        toastLayer(),
    );
}
