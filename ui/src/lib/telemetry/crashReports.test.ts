import { afterEach, describe, expect, it, vi } from 'vitest';

describe('crash reports', () => {
    afterEach(() => vi.unstubAllGlobals());

    it('send nothing without a key, and render failures with the home folder scrubbed once started', async () => {
        vi.resetModules();
        const bodies: string[] = [];
        vi.stubGlobal(
            'fetch',
            vi.fn(async (_url: string, init?: RequestInit) => {
                bodies.push(String(init?.body ?? ''));
                return new Response('{}', { status: 200 });
            }),
        );
        const reports = await import('./crashReports');

        await reports.startCrashReports('');
        reports.reportRenderError(new Error('ENOENT /home/alice/novel.json'), 'at TopBar');
        expect(bodies).toEqual([]);

        await reports.startCrashReports('https://publickey@127.0.0.1:9/42');
        reports.reportRenderError(new Error('ENOENT /home/alice/novel.json'), 'at TopBar');
        await vi.waitFor(() => expect(bodies.some((b) => b.includes('ENOENT'))).toBe(true));
        const sent = bodies.find((b) => b.includes('ENOENT')) ?? '';
        expect(sent).toContain('/home/[SCRUBBED]/novel.json');
        expect(sent).not.toContain('alice');
        expect(sent).toContain('at TopBar');
    });
});
