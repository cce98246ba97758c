import { describe, expect, it } from 'vitest';

import { platformName, previewText, reportBody, reportMailto, sourceLabel } from './reportEmail';

const interaction = {
    source: 'editor',
    timestamp: new Date(Date.UTC(2026, 11, 17, 9, 30, 5, 42)),
    prompt: 'Continue the scene',
    response: 'x'.repeat(2500),
};

describe('content report', () => {
    it('carries the description, the real version and the platform, and no interaction without consent', () => {
        expect(reportBody('Rude reply', '0.2.0-beta.13', 'Linux', null)).toBe(
            'User Description:\nRude reply\n\n---\nApp Version: 0.2.0-beta.13\nPlatform: Linux\n',
        );
    });

    it('appends the interaction with the response cut at 2000 characters', () => {
        const body = reportBody('Bad', '1.0', 'Linux', interaction);
        expect(body).toContain(
            '\n---\nAI Interaction (User Consented to Share):\nSource: editor\nTimestamp: 2026-12-17T09:30:05.042Z\n\nPrompt:\nContinue the scene\n\nResponse:\n',
        );
        expect(body.endsWith(`${'x'.repeat(2000)}...[truncated]\n---`)).toBe(true);
        expect(reportBody('Bad', '1.0', 'Linux', { ...interaction, response: 'short' })).toMatch(/Response:\nshort\n---$/);
    });

    it('encodes subject and body into the mailto link', () => {
        const link = reportMailto('help@velmora.app', '1.0', 'a & b\n?');
        expect(link).toBe(
            'mailto:help@velmora.app?subject=%5BAI%20Report%5D%20Inappropriate%20Content%20-%20v1.0&body=a%20%26%20b%0A%3F',
        );
    });

    it('names the platform and the source, and cuts previews at 100 characters', () => {
        expect(platformName('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe('Linux');
        expect(platformName('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toBe('Windows');
        expect(platformName('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('macOS');
        expect(platformName('Something else')).toBe('Unknown');
        expect(sourceLabel('editor')).toBe('Editor (Continue/Rewrite)');
        expect(sourceLabel('character')).toBe('Character Chat');
        expect(sourceLabel('brainstorm')).toBe('brainstorm');
        expect(previewText('y'.repeat(101))).toBe(`${'y'.repeat(100)}...`);
        expect(previewText('y'.repeat(100))).toBe('y'.repeat(100));
    });
});
