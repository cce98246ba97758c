import { AIInteractionProvider } from '../features/ai';
import { ThemeProvider } from '../features/theme';
import { UpdaterProvider } from '../features/updates';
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
