import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { AIInteractionProvider, useAIInteraction } from '../ai';
import { installFakeBridge } from '../../test/fakeBridge';
import { ReportAIContentDialog } from './ReportAIContentDialog';

function Seed() {
    const { setLastInteraction } = useAIInteraction();
    useEffect(() => {
        setLastInteraction({
            source: 'character',
            timestamp: new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
            prompt: 'Tell me about the war',
            response: 'r'.repeat(150),
        });
    }, [setLastInteraction]);
    return null;
}

describe('report dialog', () => {
    it('sends a report with the real version and, when ticked, the last interaction', async () => {
        const bridge = installFakeBridge({ 'plugin:app|version': () => '0.2.0-beta.13', 'plugin:opener|open_url': () => null });
        const onClose = vi.fn();
        render(
            <AIInteractionProvider>
                <Seed />
                <ReportAIContentDialog isOpen onClose={onClose} />
            </AIInteractionProvider>,
        );
        const create = screen.getByRole('button', { name: 'Create Email Report' });
        fireEvent.change(screen.getByRole('textbox'), { target: { value: '   ' } });
        expect(create).toBeDisabled();
        fireEvent.change(screen.getByRole('textbox'), { target: { value: 'It insulted me' } });

        fireEvent.click(screen.getByRole('checkbox'));
        expect(screen.getByText('Character Chat')).toBeInTheDocument();
        expect(screen.getByText(`${'r'.repeat(100)}...`)).toBeInTheDocument();
        await waitFor(() => expect(bridge.callsOf('plugin:app|version')).toHaveLength(1));
        await act(async () => {});

        fireEvent.click(create);
        await waitFor(() => expect(bridge.callsOf('plugin:opener|open_url')).toHaveLength(1));
        const url = String(bridge.callsOf('plugin:opener|open_url')[0]?.url);
        expect(url.startsWith('mailto:help@velmora.app?subject=')).toBe(true);
        const body = decodeURIComponent(url.split('&body=')[1] ?? '');
        expect(body).toContain('User Description:\nIt insulted me\n');
        expect(body).toContain('App Version: 0.2.0-beta.13\n');
        expect(body).toContain('Source: character\nTimestamp: 2026-01-02T03:04:05.006Z');
        expect(decodeURIComponent(url.split('&body=')[0] ?? '')).toContain('Inappropriate Content - v0.2.0-beta.13');
        expect(onClose).toHaveBeenCalled();
    });

    it('offers a general report when there was no AI exchange', () => {
        installFakeBridge({ 'plugin:app|version': () => { throw 'unavailable'; } });
        vi.spyOn(console, 'error').mockImplementation(() => {});
        render(<ReportAIContentDialog isOpen onClose={() => {}} />);
        expect(screen.getByText('No recent AI interaction detected. You can still submit a general report.')).toBeInTheDocument();
        expect(screen.queryByRole('checkbox')).toBeNull();
    });
});
