// The first screen in Chromium, from the test host and, side by side, from a plain static server
// handing out the same files as they are (the host's bridge script included, nothing compressed): the
// host should add little beyond its own answers. Alternates the two, prints both medians and the
// ratio; run by `make bench`.
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { openBrowser, startHost } from '../../ui/e2e/harness';

const ROUNDS = 9;

const TYPES: Record<string, string> = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.json': 'application/json',
    '.woff2': 'font/woff2',
    '.png': 'image/png',
};

function median(values: number[]): number {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

async function startStaticServer(dist: string, shim: string): Promise<{ url: string; server: Server }> {
    const server = createServer(async (req, res) => {
        const path = decodeURIComponent((req.url ?? '/').split('?')[0]!);
        try {
            if (path === '/__velmora_bridge.js') {
                res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
                res.end(await readFile(shim));
                return;
            }
            const file = normalize(join(dist, path === '/' ? 'index.html' : path));
            if (!file.startsWith(dist)) throw new Error('outside');
            let body: Buffer | string = await readFile(file);
            if (file.endsWith('index.html'))
                body = body.toString().replace('<head>', '<head><script src="/__velmora_bridge.js"></script>');
            res.writeHead(200, {
                'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
                'Cache-Control': 'no-store',
            });
            res.end(body);
        } catch {
            res.writeHead(404);
            res.end();
        }
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const address = server.address();
    if (!address || typeof address === 'string') throw new Error('the static server has no port');
    return { url: `http://127.0.0.1:${address.port}/`, server };
}

describe('first screen', () => {
    it('from the test host beside a static server', async () => {
        const dist = normalize(process.env.VELMORA_UI_DIST!);
        const shim = join(__dirname, '../../tests/testhost/bridge_shim.js');
        const host = await startHost();
        const plain = await startStaticServer(dist, shim);
        const browser = await openBrowser();
        const { page } = browser;
        // Until the page's scripts have run and the first contentful paint is in.
        const firstScreen = async (url: string): Promise<number> => {
            await page.goto('about:blank');
            const started = Date.now();
            await page.goto(url, { waitUntil: 'load' });
            await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
            return Date.now() - started;
        };
        try {
            const hostMs: number[] = [];
            const plainMs: number[] = [];
            await firstScreen(host.url); // the browser's own start is no one's cost
            for (let round = 0; round < ROUNDS; round++) {
                hostMs.push(await firstScreen(host.url));
                plainMs.push(await firstScreen(plain.url));
            }
            const hostMedian = median(hostMs);
            const plainMedian = median(plainMs);
            console.info(
                `first screen: test host ${hostMedian.toFixed(0)} ms, static server ${plainMedian.toFixed(0)} ms, ` +
                    `ratio ${(hostMedian / plainMedian).toFixed(2)} (medians of ${ROUNDS})`,
            );
        } finally {
            await browser.close();
            await host.stop();
            plain.server.close();
        }
    });
});
