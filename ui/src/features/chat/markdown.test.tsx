import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { installFakeBridge } from '../../test/fakeBridge';
import { DeferredMarkdown } from './DeferredMarkdown';
import { MarkdownText } from './Markdown';
import MarkdownView from './MarkdownView';

function shown(text: string): HTMLElement {
    const { container } = render(<MarkdownView text={text} />);
    return container.firstElementChild as HTMLElement;
}

describe('Markdown replies', () => {
    it('render plain CommonMark: lists, headings, code and links, without the GFM extensions', () => {
        const box = shown('### Plan\n\n- one\n- `two`\n\n1. first\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ www.example.org');
        expect(box.querySelector('h3')).toHaveTextContent('Plan');
        expect(box.querySelectorAll('ul li')).toHaveLength(2);
        expect(box.querySelector('code')).toHaveTextContent('two');
        expect(box.querySelector('ol li')).toHaveTextContent('first');
        expect(box.querySelector('table, del, s')).toBeNull();
        expect(box).toHaveTextContent('~~gone~~ www.example.org');
        expect(box.querySelector('a')).toBeNull();
    });

    it('show raw HTML as text and images as their alt text, fetching nothing', () => {
        const box = shown('Hi <img src="http://evil/x.png" onerror="alert(1)"> <b>bold</b>\n\n![a map](http://evil/map.png)\n\n<script>alert(2)</script>');
        expect(box.querySelector('img, b, script')).toBeNull();
        expect(box).toHaveTextContent('<img src="http://evil/x.png" onerror="alert(1)">');
        expect(box).toHaveTextContent('<b>bold</b>');
        expect(box).toHaveTextContent('a map');
        expect(box).toHaveTextContent('<script>alert(2)</script>');
    });

    it.each([
        ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
        ['http://example.org', 'http://example.org'],
        ['mailto:me@example.org', 'mailto:me@example.org'],
        ['irc://irc.example.org/chan', 'irc://irc.example.org/chan'],
        ['ircs://irc.example.org/chan', 'ircs://irc.example.org/chan'],
        ['xmpp:me@example.org', 'xmpp:me@example.org'],
        ['notes/chapter-1', 'notes/chapter-1'],
        ['javascript:alert(1)', ''],
        ['file:///etc/passwd', ''],
        ['data:text/html,hi', ''],
        ['velmora://index.html', ''],
    ])('keeps the address %s as %j', (address, kept) => {
        const box = shown(`[link](${address})`);
        expect(box.querySelector('a')?.getAttribute('href') ?? '').toBe(kept);
    });

    it('open web and mail links with the desktop handler and never move the page', async () => {
        const bridge = installFakeBridge({ 'plugin:opener|open_url': () => null });
        const box = shown('[web](https://example.org/x) [mail](mailto:a@b.org) [chat](irc://irc.example.org) [here](notes)');
        const links = [...box.querySelectorAll('a')];
        const clicks = links.map((link) => fireEvent.click(link));
        // fireEvent answers false when the default action (navigation) was prevented.
        expect(clicks).toEqual([false, false, false, false]);
        expect(fireEvent(links[0]!, new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }))).toBe(false);
        await waitFor(() => expect(bridge.callsOf('plugin:opener|open_url')).toHaveLength(2));
        expect(bridge.callsOf('plugin:opener|open_url').map((a) => a.url)).toEqual(['https://example.org/x', 'mailto:a@b.org']);
        expect(window.location.href).toBe('http://localhost:3000/');
    });

    it('show the text at once and the rendered form once the renderer has loaded', async () => {
        render(<MarkdownText text={'**strong** <i>x</i>'} />);
        expect(await screen.findByText('strong', { selector: 'strong' })).toBeInTheDocument();
        expect(screen.getByText('<i>x</i>', { exact: false })).toBeInTheDocument();
    });

    it('render a reply far from the screen as plain text until it comes near, all through one observer', () => {
        const observers: { report: IntersectionObserverCallback; watched: Set<Element> }[] = [];
        vi.stubGlobal(
            'IntersectionObserver',
            class {
                watched = new Set<Element>();
                constructor(report: IntersectionObserverCallback) {
                    observers.push({ report, watched: this.watched });
                }
                observe(element: Element) {
                    this.watched.add(element);
                }
                unobserve(element: Element) {
                    this.watched.delete(element);
                }
                disconnect() {}
            },
        );
        try {
            const { container, unmount } = render(
                <>
                    <DeferredMarkdown text="**near**" />
                    <DeferredMarkdown text="**far**" />
                </>,
            );
            expect(container.querySelector('strong')).toBeNull();
            expect(observers).toHaveLength(1);
            const [near, far] = [...container.querySelectorAll('.is-plain')];
            act(() => observers[0]!.report([{ target: near!, isIntersecting: true } as unknown as IntersectionObserverEntry], {} as IntersectionObserver));
            expect([...container.querySelectorAll('strong')].map((e) => e.textContent)).toEqual(['near']);
            expect([...observers[0]!.watched]).toEqual([far]);
            unmount();
            expect(observers[0]!.watched.size).toBe(0);
        } finally {
            vi.unstubAllGlobals();
        }
    });
});
