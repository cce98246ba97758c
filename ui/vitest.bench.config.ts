import { defineConfig } from 'vitest/config';

// Browser timings in bench/browser, Chromium against the test host; started by scripts/run_bench.
export default defineConfig({
    test: {
        environment: 'node',
        dir: '..',
        include: ['bench/browser/**/*.bench.ts'],
        globals: true,
        testTimeout: 300_000,
        hookTimeout: 120_000,
        maxWorkers: 1,
    },
});
