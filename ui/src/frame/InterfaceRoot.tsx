import { ThemeProvider } from '../theme/ThemeProvider';
import { UpdaterProvider } from '../updates/UpdaterProvider';
import { AIInteractionProvider } from './AIInteractionProvider';
import { App } from './App';

/** The whole interface: the page-wide providers around the frame, in the order the frame needs them. */
export function InterfaceRoot() {
    return (
        <ThemeProvider>
            <AIInteractionProvider>
                <UpdaterProvider>
                    <App />
                </UpdaterProvider>
            </AIInteractionProvider>
        </ThemeProvider>
    );
}
