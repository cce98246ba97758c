import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { installFakeBridge, type CommandHandler } from '../../test/fakeBridge';
import { checkAIReadiness, useAIInteraction, useOptionalAIInteraction } from './AIInteractionProvider';

describe('AI readiness', () => {
    it.each<[string, CommandHandler, boolean, boolean]>([
        ['no provider', () => null, false, false],
        ['a provider without a model', () => ({ type: 'Ollama', base_url: 'http://localhost:11434', model: '' }), false, false],
        ['a provider with a model', () => ({ type: 'Cloud', model: 'velmora-auto' }), true, false],
        [
            'a failed read',
            () => {
                throw 'Invalid provider config: missing field `model`';
            },
            false,
            true,
        ],
    ])('%s', async (_name, handler, ready, logged) => {
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
        installFakeBridge({ get_llm_provider: handler });
        await expect(checkAIReadiness()).resolves.toBe(ready);
        if (logged) expect(consoleError).toHaveBeenCalledWith('Failed to check AI readiness:', expect.anything());
        else expect(consoleError).not.toHaveBeenCalled();
    });

    it('has a hook that insists on its provider and one that answers none outside it', () => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        let outside: unknown = 'unset';
        function Optional() {
            outside = useOptionalAIInteraction();
            return null;
        }
        function Strict() {
            useAIInteraction();
            return null;
        }
        render(<Optional />);
        expect(outside).toBeNull();
        expect(() => render(<Strict />)).toThrow('useAIInteraction must be used within an AIInteractionProvider');
    });
});
