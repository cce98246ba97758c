import '@testing-library/jest-dom/vitest';

import { cleanup } from '@testing-library/react';
import { afterEach, beforeAll } from 'vitest';

import { initTranslations } from '../translations/i18n';

beforeAll(async () => {
    localStorage.setItem('velmora-language', 'en');
    await initTranslations();
});

afterEach(() => {
    cleanup();
    localStorage.clear();
});
