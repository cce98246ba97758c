import { defineConfig } from 'vitest/config';

import { PageDumpReporter } from './e2e/pageDumpReporter';

// Browser tests: Chromium against the real backend behind the test host. Started by scripts/run_e2e,
// which names the host binary and the built interface in VELMORA_TESTHOST and VELMORA_UI_DIST.
export default defineConfig({
    test: {
        environment: 'node',
        include: ['e2e/**/*.e2e.ts'],
        // Each test starts its own host and browser; a slow machine must not fail them.
        testTimeout: 120_000,
        hookTimeout: 120_000,
        maxWorkers: 2,
        // A failed test's page is printed last, where a log's tail still shows it.
        reporters: ['default', new PageDumpReporter()],
        // The page answers through the real backend; give it time on a busy machine.
        expect: { poll: { timeout: 15_000, interval: 100 } },
    },
});
