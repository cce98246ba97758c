/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The PDF extractor's character maps and standard fonts, shipped beside the page under pdfjs/ so the
// program never fetches them from elsewhere. They come from the same installed release as its worker.
function pdfAssets(): Plugin {
    const root = join(__dirname, 'node_modules', 'pdfjs-dist');
    return {
        name: 'velmora-pdf-assets',
        apply: 'build',
        generateBundle() {
            for (const dir of ['cmaps', 'standard_fonts']) {
                for (const name of readdirSync(join(root, dir))) {
                    if (name.endsWith('.md') || name === 'LICENSE') continue;
                    this.emitFile({ type: 'asset', fileName: `pdfjs/${dir}/${name}`, source: readFileSync(join(root, dir, name)) });
                }
            }
        },
    };
}

// Build-time settings come from the build's environment (CMake passes its cache variables); an
// empty key leaves the matching client off.
const buildConfig = {
    crashDsn: process.env.VELMORA_CRASH_DSN ?? '',
    analyticsKey: process.env.VELMORA_ANALYTICS_KEY ?? '',
    analyticsHost: process.env.VELMORA_ANALYTICS_HOST ?? '',
    helpAddress: process.env.VELMORA_HELP_ADDRESS ?? 'help@velmora.app',
};

export default defineConfig({
    plugins: [react(), pdfAssets()],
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
        // Role queries over the whole frame are slow in jsdom on a busy machine; nothing here is timed.
        testTimeout: 20_000,
    },
});
