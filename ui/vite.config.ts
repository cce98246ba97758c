/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Build-time settings come from the build's environment (CMake passes its cache variables); an
// empty key leaves the matching client off.
const buildConfig = {
    crashDsn: process.env.VELMORA_CRASH_DSN ?? '',
    analyticsKey: process.env.VELMORA_ANALYTICS_KEY ?? '',
    analyticsHost: process.env.VELMORA_ANALYTICS_HOST ?? '',
    helpAddress: process.env.VELMORA_HELP_ADDRESS ?? 'help@velmora.app',
};

export default defineConfig({
    plugins: [react()],
    base: '/',
    define: {
        __VELMORA_BUILD__: JSON.stringify(buildConfig),
    },
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        // The program embeds every file; a source map would only add weight.
        sourcemap: false,
        // Fonts must be files: the page's policy allows data: fonts but inlined ones bloat the script.
        assetsInlineLimit: 0,
        // One main script by design: the program embeds it compressed and loads nothing remote.
        chunkSizeWarningLimit: 4096,
    },
    test: {
        environment: 'jsdom',
        include: ['src/**/*.test.{ts,tsx}'],
        setupFiles: ['src/test/setup.ts'],
        restoreMocks: true,
    },
});
