import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { ProviderConfig, ProviderType, RecommendedModel } from '../../../lib/records';
import { installFakeBridge, type FakeBridge } from '../../../test/fakeBridge';
import { AIProviderSettings } from './AIProviderSettings';
import { preselectModel, pullPercent } from './localModels';
import LocalAISetupWizard from './LocalAISetupWizard';
import { ModelPicker } from './ModelPicker';
import { buildProviderConfig, mergeModelNames, modelListUrl, ollamaRoot } from './testExports';

describe('provider configuration', () => {
    it('keeps the key order type, model, base_url, api_key, with only the fields of the type', () => {
        const form = { model: 'm', base_url: 'http://b', api_key: 'k' };
        const cases: [ProviderType, string][] = [
            ['OpenAI', '{"type":"OpenAI","model":"m","api_key":"k"}'],
            ['Ollama', '{"type":"Ollama","model":"m","base_url":"http://b"}'],
            ['OpenAICompatible', '{"type":"OpenAICompatible","model":"m","base_url":"http://b","api_key":"k"}'],
            ['Cloud', '{"type":"Cloud","model":"m"}'],
            ['GoogleGemini', '{"type":"GoogleGemini","model":"m","api_key":"k"}'],
        ];
        for (const [type, json] of cases) expect(JSON.stringify(buildProviderConfig(type, form)), type).toBe(json);
    });

    it('asks the local server at its root, whichever form of the address is stored', () => {
        for (const base of ['http://localhost:11434/api/generate', 'http://localhost:11434/', 'http://localhost:11434'])
            expect(modelListUrl('Ollama', base), base).toBe('http://localhost:11434/api/tags');
        expect(ollamaRoot('http://h/api/generate/')).toBe('http://h/api/generate');
        expect(modelListUrl('OpenAI', undefined, '')).toBeNull();
        expect(modelListUrl('GoogleGemini', undefined, 'k y')).toBe(
            'https://generativelanguage.googleapis.com/v1beta/models?key=k%20y',
        );
    });

    it('lists fetched names first and every name once', () => {
        expect(mergeModelNames(['gpt-4', 'x'], ['gpt-4o', 'gpt-4'])).toEqual(['gpt-4', 'x', 'gpt-4o']);
    });
});

function remembered(...configs: ProviderConfig[]) {
    return configs;
}

describe('AI provider settings', () => {
    let bridge: FakeBridge;
    beforeEach(() => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        vi.spyOn(console, 'debug').mockImplementation(() => {});
        vi.spyOn(globalThis, 'fetch').mockRejectedValue(new TypeError('offline'));
        bridge = installFakeBridge({
            get_llm_provider: () => ({ type: 'Anthropic', model: 'claude-x', api_key: 'ak' }),
            get_all_llm_providers: () =>
                remembered(
                    { type: 'Anthropic', model: 'claude-x', api_key: 'ak' },
                    { type: 'Ollama', model: 'llama', base_url: 'http://localhost:11434' },
                ),
            set_llm_provider: () => null,
            validate_llm_connection: () => 'ok',
        });
    });

    const modelField = () => screen.getByRole('combobox', { name: 'Model Name *' });
    const card = (type: string) => document.getElementById(`ai-provider--${type}`) as HTMLElement;

    it('brings back each type remembered configuration without asking the backend again', async () => {
        render(<AIProviderSettings activeBook={null} />);
        await waitFor(() => expect(modelField()).toHaveValue('claude-x'));
        await waitFor(() => expect(bridge.callsOf('get_all_llm_providers')).toHaveLength(1));
        const before = bridge.calls.length;

        fireEvent.click(card('openai'));
        expect(modelField()).toHaveValue('');
        expect(screen.getByPlaceholderText('Enter your API key')).toHaveValue('');
        fireEvent.click(card('anthropic'));
        expect(modelField()).toHaveValue('claude-x');
        expect(screen.getByPlaceholderText('Enter your API key')).toHaveValue('ak');
        fireEvent.click(card('cloud'));
        expect(screen.getByDisplayValue('Managed by Velmora Cloud')).toHaveAttribute('readonly');
        expect(bridge.calls.length).toBe(before);

        fireEvent.click(screen.getByRole('button', { name: 'Save Configuration' }));
        await waitFor(() => expect(bridge.callsOf('set_llm_provider')).toHaveLength(1));
        expect(bridge.callsOf('set_llm_provider')[0]).toEqual({ providerConfig: '{"type":"Cloud","model":"velmora-auto"}' });
    });

    it('checks the fields in order and stores nothing when one fails', async () => {
        render(<AIProviderSettings activeBook={null} />);
        await waitFor(() => expect(modelField()).toHaveValue('claude-x'));
        fireEvent.click(card('openaicompatible'));
        const save = screen.getByRole('button', { name: 'Save Configuration' });
        fireEvent.click(save);
        expect(await screen.findByText('Model name is required')).toBeInTheDocument();
        fireEvent.change(modelField(), { target: { value: 'local' } });
        fireEvent.click(save);
        expect(await screen.findByText('API key is required for this provider')).toBeInTheDocument();
        fireEvent.change(screen.getByPlaceholderText('Enter your API key'), { target: { value: ' ' } });
        fireEvent.click(save);
        expect(await screen.findByText('Base URL is required')).toBeInTheDocument();
        expect(bridge.callsOf('set_llm_provider')).toHaveLength(0);
    });

    it('keeps a configuration whose test fails, and shows the backend refusal of a save', async () => {
        bridge.on('validate_llm_connection', () => {
            throw 'Connection failed: HTTP 401';
        });
        render(<AIProviderSettings activeBook={null} />);
        await waitFor(() => expect(modelField()).toHaveValue('claude-x'));
        fireEvent.click(screen.getByRole('button', { name: 'Save Configuration' }));
        expect(await screen.findByText('Validation failed: Connection failed: HTTP 401')).toBeInTheDocument();
        expect(bridge.callsOf('set_llm_provider')[0]).toEqual({
            providerConfig: '{"type":"Anthropic","model":"claude-x","api_key":"ak"}',
        });

        bridge.on('set_llm_provider', () => {
            throw 'The secret store is not available';
        });
        fireEvent.click(screen.getByRole('button', { name: /Save Configuration/ }));
        expect(
            await screen.findByText('Failed to save configuration: The secret store is not available'),
        ).toBeInTheDocument();
        expect(bridge.callsOf('validate_llm_connection')).toHaveLength(1);
        expect(localStorage.length).toBe(0);
    });

    it('rebuilds the open book index and fills the count into the notice', async () => {
        const { toast } = await import('sonner');
        const success = vi.spyOn(toast, 'success').mockImplementation(() => 0);
        bridge.on('reindex_project_vectors', () => 7);
        render(<AIProviderSettings activeBook={{ id: 'b1' } as never} />);
        fireEvent.click(screen.getByRole('button', { name: /Rebuild/ }));
        await waitFor(() => expect(success).toHaveBeenCalledWith('AI context rebuilt! Indexed 7 chapters.'));
        expect(bridge.callsOf('reindex_project_vectors')).toEqual([{ bookId: 'b1' }]);
    });
});

describe('model picker', () => {
    beforeEach(() => {
        installFakeBridge();
        vi.spyOn(console, 'debug').mockImplementation(() => {});
    });
    afterEach(() => vi.useRealTimers());

    it('offers the suggestions without a request while the key is empty', async () => {
        const fetch = vi.spyOn(globalThis, 'fetch');
        render(<ModelPicker provider="OpenAI" value="" onChange={() => {}} apiKey="" label="Model" />);
        fireEvent.focus(screen.getByRole('combobox'));
        expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
            'gpt-4o',
            'gpt-4o-mini',
            'gpt-4-turbo',
            'gpt-4',
            'gpt-3.5-turbo',
        ]);
        expect(fetch).not.toHaveBeenCalled();
    });

    it('aborts a stale request, ignores its answer and lists the fresh one first', async () => {
        const requests: { url: string; signal: AbortSignal; resolve: (r: Response) => void }[] = [];
        vi.spyOn(globalThis, 'fetch').mockImplementation(
            (url, init) =>
                new Promise((resolve) => requests.push({ url: String(url), signal: init!.signal!, resolve })),
        );
        const reply = (ids: string[]) => new Response(JSON.stringify({ data: ids.map((id) => ({ id })) }));
        const onChange = vi.fn();
        const { rerender } = render(<ModelPicker provider="OpenAI" value="" onChange={onChange} apiKey="k1" />);
        fireEvent.focus(screen.getByRole('combobox'));
        rerender(<ModelPicker provider="OpenAI" value="" onChange={onChange} apiKey="k2" />);
        expect(requests).toHaveLength(2);
        expect(requests[0]!.signal.aborted).toBe(true);
        await act(async () => {
            requests[0]!.resolve(reply(['gpt-stale']));
            requests[1]!.resolve(reply(['gpt-4o', 'gpt-a', 'dall-e', 'gpt-z']));
        });
        await waitFor(() => expect(screen.getAllByRole('option')[0]).toHaveTextContent('gpt-z'));
        const names = screen.getAllByRole('option').map((o) => o.textContent);
        expect(names).toEqual(['gpt-z', 'gpt-a', 'gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'gpt-4', 'gpt-3.5-turbo']);

        // Arrow keys move, Enter picks, Escape closes.
        const field = screen.getByRole('combobox');
        fireEvent.keyDown(field, { key: 'ArrowDown' });
        fireEvent.keyDown(field, { key: 'ArrowDown' });
        fireEvent.keyDown(field, { key: 'Enter' });
        expect(onChange).toHaveBeenCalledWith('gpt-a');
        expect(screen.queryByRole('listbox')).toBeNull();
        fireEvent.keyDown(field, { key: 'ArrowDown' });
        expect(screen.getByRole('listbox')).toBeInTheDocument();
        fireEvent.keyDown(field, { key: 'Escape' });
        expect(screen.queryByRole('listbox')).toBeNull();
    });

    it('closes 200 ms after the field loses the focus, so a click on an entry still lands', async () => {
        vi.useFakeTimers();
        const onChange = vi.fn();
        render(<ModelPicker provider="Anthropic" value="" onChange={onChange} />);
        const field = screen.getByRole('combobox');
        fireEvent.focus(field);
        fireEvent.blur(field);
        act(() => vi.advanceTimersByTime(150));
        fireEvent.click(within(screen.getByRole('listbox')).getByText('claude-3-opus-20240229'));
        expect(onChange).toHaveBeenCalledWith('claude-3-opus-20240229');
        fireEvent.focus(field);
        fireEvent.blur(field);
        act(() => vi.advanceTimersByTime(200));
        expect(screen.queryByRole('listbox')).toBeNull();
    });
});

const BUILT_IN: RecommendedModel[] = [
    { name: 'gemma3:4b', description: 'Latest Google model.', min_ram_gb: 4, size_gb: 2.6 },
    { name: 'llama3.2:3b', description: 'Extremely efficient.', min_ram_gb: 4, size_gb: 2.0 },
    { name: 'phi3.5', description: 'High reasoning.', min_ram_gb: 4, size_gb: 2.3 },
    { name: 'mistral', description: 'Solid all-rounder (7B).', min_ram_gb: 8, size_gb: 4.1 },
];
const GB = 1024 * 1024 * 1024;

describe('local model set-up', () => {
    it('pre-selects the first model that fits, else the smallest download', () => {
        expect(preselectModel(BUILT_IN, 6)).toBe('gemma3:4b');
        expect(preselectModel(BUILT_IN, 2)).toBe('llama3.2:3b');
        expect(preselectModel([], 2)).toBeNull();
        expect(pullPercent(null, 5)).toBeNull();
        expect(pullPercent(0, 5)).toBeNull();
        expect(pullPercent(200, 50)).toBe(25);
    });

    async function toStep4(bridge: FakeBridge, memory: number) {
        bridge.on('get_system_specs', () => ({
            total_memory: memory,
            used_memory: 0,
            cpu_cores: 4,
            os_name: 'Debian GNU/Linux',
            gpu_info: null,
        }));
        bridge.on('check_ollama_status', () => ({ is_running: true, version: '0.5.7' }));
        const user = userEvent.setup();
        await user.click(screen.getByRole('button', { name: 'Get Started' }));
        const next = await screen.findByRole('button', { name: 'Continue' });
        expect(screen.queryByText('Limited System Resources Detected') !== null).toBe(memory < 8 * GB);
        await user.click(next);
        expect(screen.getByText('curl -fsSL https://ollama.com/install.sh | sh')).toBeInTheDocument();
        await user.click(screen.getByRole('button', { name: 'I have installed Ollama' }));
        await screen.findByRole('button', { name: 'Download Model' }, { timeout: 3000 });
        return user;
    }

    it('warns on low memory, falls back to gemma3:4b when the list fails, and stays on a failed pull storing nothing', async () => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const bridge = installFakeBridge({
            get_recommended_models: () => {
                throw 'offline';
            },
            pull_ollama_model: () => {
                bridge.emit('ollama-pull-progress', { status: 'pulling manifest', digest: null, total: null, completed: null });
                throw 'Ollama API error: model not found';
            },
            set_llm_provider: () => null,
        });
        const onComplete = vi.fn();
        render(<LocalAISetupWizard onComplete={onComplete} onCancel={() => {}} />);
        const user = await toStep4(bridge, 6 * GB);
        expect(screen.getByText('gemma3:4b')).toBeInTheDocument();
        await user.click(screen.getByRole('button', { name: 'Download Model' }));
        expect(await screen.findByRole('alert')).toHaveTextContent('Ollama API error: model not found');
        expect(screen.getByRole('button', { name: 'Download Model' })).toBeInTheDocument();
        expect(bridge.callsOf('set_llm_provider')).toHaveLength(0);
        expect(onComplete).not.toHaveBeenCalled();
    });

    it('shows progress without a percentage while the total is unknown, then stores the local provider', async () => {
        let finish: () => void = () => {};
        const bridge = installFakeBridge({
            get_recommended_models: () => BUILT_IN,
            pull_ollama_model: () => new Promise<void>((resolve) => (finish = resolve)),
            set_llm_provider: () => null,
        });
        const onComplete = vi.fn();
        render(<LocalAISetupWizard onComplete={onComplete} onCancel={() => {}} />);
        const user = await toStep4(bridge, 2 * GB);
        expect(screen.getByText('llama3.2:3b')).toBeInTheDocument();
        await user.click(screen.getByRole('button', { name: 'Download Model' }));
        await screen.findByText('Starting download...');
        act(() => bridge.emit('ollama-pull-progress', { status: 'pulling', digest: 'd', total: null, completed: 5 }));
        expect(await screen.findByText('pulling')).toBeInTheDocument();
        expect(screen.queryByText(/%$/)).toBeNull();
        // Reports within one frame: the latest is shown.
        act(() => {
            bridge.emit('ollama-pull-progress', { status: 'pulling', digest: 'd', total: 200, completed: 20 });
            bridge.emit('ollama-pull-progress', { status: 'verifying', digest: 'd', total: 200, completed: 50 });
        });
        expect(await screen.findByText('25%')).toBeInTheDocument();
        expect(screen.getByText('verifying')).toBeInTheDocument();
        expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '25');
        await act(async () => finish());
        await waitFor(() => expect(onComplete).toHaveBeenCalled());
        expect(bridge.callsOf('set_llm_provider')).toEqual([
            { providerConfig: '{"type":"Ollama","base_url":"http://localhost:11434","model":"llama3.2:3b"}' },
        ]);
    });

    it('starts no pull for an empty custom name', async () => {
        const bridge = installFakeBridge({ get_recommended_models: () => BUILT_IN, pull_ollama_model: () => null });
        render(<LocalAISetupWizard onComplete={() => {}} onCancel={() => {}} />);
        bridge.on('get_system_specs', () => ({}));
        const user = userEvent.setup();
        await user.click(screen.getByRole('button', { name: 'Get Started' }));
        await user.click(await screen.findByRole('radio', { name: /Custom Model/ }));
        await user.click(screen.getByRole('button', { name: 'Continue' }));
        bridge.on('check_ollama_status', () => ({ is_running: true, version: null }));
        await user.click(screen.getByRole('button', { name: 'I have installed Ollama' }));
        await user.click(await screen.findByRole('button', { name: 'Download Model' }, { timeout: 3000 }));
        expect(screen.getByRole('button', { name: 'Download Model' })).toBeInTheDocument();
        expect(bridge.callsOf('pull_ollama_model')).toHaveLength(0);
    });
});
