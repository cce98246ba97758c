import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { changeLanguage, i18n } from '../../../lib/translations/i18n';
import { installFakeBridge } from '../../../test/fakeBridge';
import { renderApp } from '../../../test/renderApp';
import { UpdaterProvider } from '../../updates';
import { GeneralSettings, offeredLanguage } from './GeneralSettings';
import { workspaceActions } from '../../../lib/workspace';

function renderGeneral() {
    return render(
        <UpdaterProvider>
            <GeneralSettings />
        </UpdaterProvider>,
    );
}

describe('general settings', () => {
    beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
    afterEach(async () => {
        await changeLanguage('en');
    });

    it('shows a stored region code as its language and anything unknown as English', () => {
        expect(offeredLanguage('de-DE')).toBe('de');
        expect(offeredLanguage('pt-BR')).toBe('pt-BR');
        expect(offeredLanguage('pt-PT')).toBe('en');
        expect(offeredLanguage('xx')).toBe('en');
        expect(offeredLanguage(undefined)).toBe('en');
    });

    it('switches the language at once and stores it, turns telemetry off for the next start, and checks for updates', async () => {
        const bridge = installFakeBridge({
            'plugin:updater|check': () => null,
            'plugin:app|version': () => {
                throw 'not available';
            },
        });
        const info = vi.spyOn(toast, 'info').mockImplementation(() => 0);
        renderGeneral();
        expect(await screen.findByText('Current version: unknown')).toBeInTheDocument();
        expect(screen.getByText('not').tagName).toBe('STRONG');

        const telemetry = screen.getByRole('switch', { name: 'Telemetry' });
        expect(telemetry).toHaveAttribute('aria-checked', 'true');
        fireEvent.click(telemetry);
        expect(localStorage.getItem('telemetry-enabled')).toBe('false');
        expect(telemetry).toHaveAttribute('aria-checked', 'false');
        expect(info).toHaveBeenCalledWith('Restart Velmora for this change to take effect.');

        await waitFor(() => expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1));
        fireEvent.click(await screen.findByRole('button', { name: /Check for Updates/ }));
        expect(await screen.findByRole('button', { name: /You're up to date/ })).toBeInTheDocument();

        await act(async () => {
            fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'de' } });
        });
        expect(await screen.findByRole('heading', { name: 'Allgemeine Einstellungen' })).toBeInTheDocument();
        expect(localStorage.getItem('velmora-language')).toBe('de');
        expect(i18n.language).toBe('de');
    });

    it('opens the AI settings through the workspace action', async () => {
        renderApp({ get_books: () => [], create_book: () => 'b', get_all_llm_providers: () => [] });
        act(() => workspaceActions.openAISettings());
        expect(await screen.findByRole('heading', { name: 'AI Assistant Settings' })).toBeInTheDocument();
        expect(await screen.findByRole('button', { name: /Velmora Cloud/ })).toHaveAttribute('id', 'ai-provider--cloud');
    });
});
