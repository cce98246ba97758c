// Page start-up, in order: translations, telemetry, then the providers and the frame.
import './features/theme/fonts';
import './features/theme/tokens.css';
import './features/theme/effects.css';
import './components/components.css';
import './app/app.css';

import { createRoot } from 'react-dom/client';

import { InterfaceRoot } from './app/InterfaceRoot';
import { prepareTour } from './app/tourHost';
import { startTelemetry } from './lib/telemetry/startTelemetry';
import { initTranslations } from './lib/translations/i18n';

function renderInterface(): void {
    const root = document.getElementById('root');
    if (!root) return;
    createRoot(root).render(<InterfaceRoot />);
}

// The first screen is drawn in the chosen language, never with bare keys, and with crash reports on;
// the code a pending tour needs loads meanwhile.
const tour = prepareTour();
const translations = initTranslations();
const telemetry = startTelemetry();
void Promise.allSettled([translations, telemetry, tour]).then(renderInterface);
