import '@testing-library/jest-dom/vitest';

import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeAll } from 'vitest';

import { initTranslations } from '../lib/translations/i18n';
import { installModalDialogs } from './modalDialogs';

installModalDialogs();
// findBy… and waitFor wait for the page, not for a clock: give a busy machine time.
configure({ asyncUtilTimeout: 5000 });

beforeAll(async () => {
    localStorage.setItem('velmora-language', 'en');
    await initTranslations();
});

afterEach(() => {
    cleanup();
    localStorage.clear();
});
