import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { StreamedReply } from './StreamedReply';
import { createStreamedText } from './streamedText';
import { keepUnchanged } from './useAssistantChat';
import type { ShownMessage } from './suggestions';

/** Runs the animation frames the page asked for so far. */
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

afterEach(() => vi.restoreAllMocks());

describe('the streamed text', () => {
    it('publishes a burst of pieces in order, once, with the frame after them', async () => {
        const text = createStreamedText();
        const seen: string[] = [];
        text.subscribe(() => seen.push(text.get()));
        const pieces = Array.from({ length: 400 }, (_, i) => `p${i} `);
        for (const piece of pieces) text.add(piece);
        expect(text.get()).toBe('');
        await nextFrame();
        expect(seen).toEqual([pieces.join('')]);

        // The last piece of a stream is published at once when it ends, and not again by the frame.
        text.add('end.');
        text.flush();
        expect(text.get()).toBe(`${pieces.join('')}end.`);
        await nextFrame();
        expect(seen).toHaveLength(2);

        // What a reset drops never comes back with a later frame.
        text.add('stale');
        text.reset();
        text.add('fresh');
        await nextFrame();
        expect(text.get()).toBe('fresh');
    });
});

describe('the streamed reply', () => {
    it('renders the newest blocks first when a frame cannot take them all, and the rest in the frames after', async () => {
        // Every reading of the clock is 10 ms later: a frame's budget allows a single finished block.
        let clock = 0;
        vi.spyOn(performance, 'now').mockImplementation(() => (clock += 10));
        const text = ['# One', '**Two**', '> three', '*Four*', 'five, still growing'].join('\n\n');
        const { container } = render(<StreamedReply text={text} />);
        const box = container.firstElementChild!;
        expect(box.querySelector('em')).toHaveTextContent('Four');
        expect([...box.querySelectorAll('.is-plain')].map((p) => p.textContent)).toEqual(['# One\n', '**Two**\n', '> three\n']);
        for (let frame = 0; frame < 3; frame++) await nextFrame();
        expect(box.querySelector('.is-plain')).toBeNull();
        expect([...box.children].map((element) => element.tagName)).toEqual(['H1', 'P', 'BLOCKQUOTE', 'P', 'P']);
        expect(box.textContent?.replace(/\n/g, '')).toBe('OneTwothreeFourfive, still growing');
    });
});

describe('a conversation read again', () => {
    it('keeps the objects of messages that did not change, and only those', () => {
        const message = (id: string, content: string, extra: Partial<ShownMessage> = {}): ShownMessage => ({
            id,
            conversation_id: 'c1',
            role: 'assistant',
            content,
            created_at: '2026-01-01 10:00:00',
            metadata: null,
            ...extra,
        });
        const shown = [message('m1', 'one'), message('m2', 'two'), message('m3', 'three'), message('temp-user', 'asked')];
        const read = [
            message('m1', 'one'),
            message('m2', 'two', { metadata: '{"appliedSuggestions":["k"]}' }),
            message('m3', 'three', { sources: [] }),
            message('m4', 'four'),
        ];
        const kept = keepUnchanged(shown, read);
        expect(kept.map((m, i) => (m === shown[i] ? 'kept' : m === read[i] ? 'new' : 'other'))).toEqual(['kept', 'new', 'new', 'new']);
    });
});
