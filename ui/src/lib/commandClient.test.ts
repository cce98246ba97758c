import { beforeEach, describe, expect, it } from 'vitest';

import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { api, bookChatApi, characterChatApi, coverApi, researchApi } from './commandClient';

describe('command client', () => {
    let bridge: FakeBridge;
    beforeEach(() => {
        bridge = installFakeBridge();
    });

    it('leaves keys without a value out and sends null as null', async () => {
        bridge.on('create_node', () => 'new-id');
        await expect(api.createNode({ bookId: 'book-1', parentId: undefined, type: 'chapter', title: 'One', orderIndex: 3 })).resolves.toBe('new-id');
        expect(bridge.callsOf('create_node')[0]).toStrictEqual({
            bookId: 'book-1',
            type: 'chapter',
            title: 'One',
            orderIndex: 3,
        });

        bridge.on('reorder_nodes', () => null);
        await api.reorderNodes('n', null, 0);
        expect(bridge.callsOf('reorder_nodes')[0]).toStrictEqual({ nodeId: 'n', newParentId: null, newOrderIndex: 0 });
    });

    it('sends structured values that the backend stores as text as JSON text', async () => {
        bridge.on('set_llm_provider', () => null).on('create_research_card', () => 'card');
        await api.setLLMProvider({ type: 'Ollama', base_url: 'http://localhost:11434', model: 'llama3.2:3b' });
        const sent = bridge.callsOf('set_llm_provider')[0]?.providerConfig;
        expect(typeof sent).toBe('string');
        expect(JSON.parse(sent as string)).toEqual({
            type: 'Ollama',
            base_url: 'http://localhost:11434',
            model: 'llama3.2:3b',
        });

        await researchApi.createCard('b', 'T', 'q', 'c', []);
        expect(bridge.callsOf('create_research_card')[0]?.sourceUrls).toBe('[]');
    });

    it('sends bytes as arrays and the style image as base64 text', async () => {
        bridge.on('upload_book_cover', () => null).on('ai_guess_style_from_image', () => 'oil painting');
        await coverApi.upload('b', new Uint8Array([0, 255, 16]));
        expect(bridge.callsOf('upload_book_cover')[0]?.imageData).toEqual([0, 255, 16]);
        await api.aiGuessStyleFromImage('b', new Uint8Array([104, 105]));
        expect(bridge.callsOf('ai_guess_style_from_image')[0]?.imageData).toBe('aGk=');
        await api.aiGuessStyleFromImage('b', 'aGk=');
        expect(bridge.callsOf('ai_guess_style_from_image')[1]?.imageData).toBe('aGk=');
    });

    it('hands records back unchanged and drops the answer of the eight void methods', async () => {
        const node = { id: 'n', book_id: 'b', parent_id: null, type: 'chapter', order_index: 2 };
        bridge.on('get_node', () => node).on('update_node_title', () => 'ignored');
        await expect(api.getNode('n')).resolves.toStrictEqual(node);
        await expect(api.updateNodeTitle('n', 'T')).resolves.toBeUndefined();
    });

    it('calls the commands by their own names with camelCase keys', async () => {
        const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
            [() => api.updateNodeNotes('n', 'x'), 'update_node_notes', { nodeId: 'n', notes: 'x' }],
            [() => api.openFileDialog('Books', ['docx', 'epub']), 'open_file_dialog', { label: 'Books', extensions: ['docx', 'epub'] }],
            [() => api.searchVectorStore('b', 'q', 5), 'search_vector_store', { bookId: 'b', query: 'q', limit: 5 }],
            [() => api.restoreProjectSnapshot('s'), 'restore_project_snapshot', { snapshotId: 's' }],
            [
                () => bookChatApi.sendMessageStream({ conversationId: 'c', bookId: 'b', userMessage: 'hi', modelOverride: undefined, nodeId: 'n' }),
                'send_editor_message_stream',
                { conversationId: 'c', bookId: 'b', userMessage: 'hi', nodeId: 'n' },
            ],
            [() => api.getLLMProvider(), 'get_llm_provider', {}],
        ];
        for (const [run, cmd, args] of cases) {
            bridge.on(cmd, () => null);
            await run();
            expect(bridge.calls.at(-1)).toStrictEqual({ cmd, args });
        }
    });

    it.each([
        ['a node of an unknown type', 'get_nodes', () => api.getNodes('b'), [{ id: 'n', type: 'chapters' }], 'Unexpected node type in the backend\'s answer: "chapters"'],
        ['a node without a type', 'get_node', () => api.getNode('n'), { id: 'n' }, 'Unexpected node type in the backend\'s answer: undefined'],
        ['no list where one belongs', 'search_nodes', () => api.searchNodes('b', 'q'), null, "Expected a list in the backend's answer where node types belong"],
        ['a message of an unknown role', 'get_conversation_messages', () => characterChatApi.getMessages('c'), [{ role: 'system' }], 'Unexpected message role in the backend\'s answer: "system"'],
        ['a card of an unknown status', 'get_research_cards', () => researchApi.getCards('b'), [{ status: 'Canon' }], 'Unexpected research status in the backend\'s answer: "Canon"'],
    ] as const)('refuses %s', async (_name, cmd, run, answer, message) => {
        bridge.on(cmd, () => answer);
        await expect(run()).rejects.toThrow(message);
    });

    it('lets a missing node through as null', async () => {
        bridge.on('get_node', () => null);
        await expect(api.getNode('n')).resolves.toBeNull();
    });
});
