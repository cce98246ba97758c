import { afterEach, describe, expect, it, vi } from 'vitest';

import { installFakeBridge } from '../test/fakeBridge';
import { deferred } from '../test/deferred';
import { isAIStreamBusy, runAIStream, subscribeAIStream, whenAIStreamFree } from './aiStream';

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('page-wide AI stream', () => {
    afterEach(() => vi.restoreAllMocks());

    it('listens before sending, delivers pieces, and frees the page at done', async () => {
        const bridge = installFakeBridge();
        const answer = deferred<string>();
        const listenedAtSend: number[] = [];
        const listen = bridge.listen.bind(bridge);
        let listeners = 0;
        bridge.listen = async (event, handler) => {
            listeners += 1;
            const stop = await listen(event, handler);
            return () => {
                listeners -= 1;
                stop();
            };
        };
        bridge.on('stream_cmd', () => {
            listenedAtSend.push(listeners);
            return answer.promise;
        });
        const busy: boolean[] = [];
        const stop = subscribeAIStream(() => busy.push(isAIStreamBusy()));
        const onToken = vi.fn();
        const onDone = vi.fn();

        await runAIStream(() => bridge.invoke('stream_cmd', {}), { onToken, onDone });
        await tick();
        expect(listenedAtSend).toEqual([3]);
        bridge.emit('ai-stream-token', 'Hel');
        bridge.emit('ai-stream-token', 'lo');
        bridge.emit('ai-stream-done');
        answer.resolve('Hello');
        await tick();
        expect(onToken.mock.calls).toEqual([['Hel'], ['lo']]);
        expect(onDone).toHaveBeenCalledExactlyOnceWith('Hello');
        expect(listeners).toBe(0);
        expect(busy).toEqual([true, false]);
        stop();
    });

    it('runs one stream at a time: a second start is refused without sending', async () => {
        const bridge = installFakeBridge();
        const answer = deferred<string>();
        bridge.on('first', () => answer.promise).on('second', () => 'x');
        expect(await runAIStream(() => bridge.invoke('first', {}), {})).not.toBeNull();
        expect(await runAIStream(() => bridge.invoke('second', {}), {})).toBeNull();
        expect(bridge.callsOf('second')).toEqual([]);
        answer.resolve('');
        await tick();
        expect(isAIStreamBusy()).toBe(false);
        expect(await runAIStream(() => bridge.invoke('second', {}), {})).not.toBeNull();
        await tick();
    });

    it.each([
        ['the error event and then the failed call', true, true, 'event'],
        ['the failed call alone', false, true, 'call'],
        ['the error event alone', true, false, 'event'],
    ])('reports a failure once, from %s', async (_name, event, callFails, origin) => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const bridge = installFakeBridge();
        const answer = deferred<string>();
        bridge.on('cmd', () => answer.promise);
        const onError = vi.fn();
        const onDone = vi.fn();
        await runAIStream(() => bridge.invoke('cmd', {}), { onError, onDone });
        await tick();
        if (event) bridge.emit('ai-stream-error', '401 Unauthorized');
        if (callFails) answer.reject('401 Unauthorized');
        else answer.resolve('');
        await tick();
        expect(onError).toHaveBeenCalledExactlyOnceWith('401 Unauthorized', origin);
        expect(onDone).not.toHaveBeenCalled();
        expect(isAIStreamBusy()).toBe(false);
    });

    it('ends at the answer when the events went astray, and ignores pieces after the end', async () => {
        const bridge = installFakeBridge();
        bridge.on('cmd', () => 'whole');
        const onToken = vi.fn();
        const onDone = vi.fn();
        await runAIStream(() => bridge.invoke('cmd', {}), { onToken, onDone });
        await tick();
        bridge.emit('ai-stream-token', 'late');
        expect(onDone).toHaveBeenCalledOnce();
        expect(onToken).not.toHaveBeenCalled();
    });

    it('stops delivering to a detached owner but keeps the page busy until the stream ends', async () => {
        const bridge = installFakeBridge();
        const answer = deferred<string>();
        bridge.on('cmd', () => answer.promise);
        const onToken = vi.fn();
        const handle = await runAIStream(() => bridge.invoke('cmd', {}), { onToken });
        handle!.detach();
        bridge.emit('ai-stream-token', 'unseen');
        expect(onToken).not.toHaveBeenCalled();
        expect(isAIStreamBusy()).toBe(true);
        bridge.emit('ai-stream-done');
        expect(isAIStreamBusy()).toBe(false);
        answer.resolve('');
    });

    it('lets a waiting start go once the running stream ends', async () => {
        const bridge = installFakeBridge();
        bridge.on('cmd', () => deferred<string>().promise);
        await expect(whenAIStreamFree()).resolves.toBeUndefined();
        await runAIStream(() => bridge.invoke('cmd', {}), {});
        let freed = false;
        void whenAIStreamFree().then(() => (freed = true));
        await tick();
        expect(freed).toBe(false);
        bridge.emit('ai-stream-done');
        await tick();
        expect(freed).toBe(true);
    });
});
