// Page start-up, in order: translations, telemetry, then the providers and the frame.
import './theme/fonts';
import './theme/tokens.css';
import './theme/effects.css';
import './styles/app.css';

import { createRoot } from 'react-dom/client';

import { InterfaceRoot } from './frame/InterfaceRoot';
import { startTelemetry } from './telemetry/startTelemetry';
import { initTranslations } from './translations/i18n';

function renderInterface(): void {
    const root = document.getElementById('root');
    if (!root) return;
    createRoot(root).render(<InterfaceRoot />);
}

// The first screen is drawn in the chosen language, never with bare keys, and with crash reports on.
const translations = initTranslations();
const telemetry = startTelemetry();
void Promise.allSettled([translations, telemetry]).then(renderInterface);
