// Measures, in the page, each pair of the chapter's blocks beside another kind or across a section
// edge: the gap and both heights, on screen (where its section is laid out) and in a copy of the
// blocks without sections put under the text. One expression, evaluated by the browser tests and by
// the window's smoke test alike; its value is a promise of { pairs, offScreenRule, supported }.
/* global document, requestAnimationFrame, getComputedStyle, CSS -- runs in the page */
(async () => {
    const text = document.querySelector('.ProseMirror');
    const sections = [...text.children];
    const blocks = sections.flatMap((section) => [...section.children]);
    const flat = document.createElement('div');
    flat.className = text.className;
    for (const block of blocks) flat.append(block.cloneNode(true));
    text.after(flat);
    const flatBlocks = [...flat.children];
    const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const lastOfSection = new Set(sections.slice(0, -1).map((section) => blocks.indexOf(section.lastElementChild)));
    const plain = (block) => block.tagName === 'P' && block.textContent !== '';
    const pairs = [];
    try {
        for (let i = 0; i + 1 < blocks.length; i++) {
            if (plain(blocks[i]) && plain(blocks[i + 1]) && !lastOfSection.has(i)) continue;
            const sizes = async (list) => {
                list[i].scrollIntoView({ block: 'center' });
                await frame();
                const [a, b] = [list[i].getBoundingClientRect(), list[i + 1].getBoundingClientRect()];
                return [b.top - a.bottom, a.height, b.height].map((v) => Math.round(v * 10) / 10);
            };
            const pair = `${blocks[i].tagName}|${blocks[i + 1].tagName}${lastOfSection.has(i) ? ' (edge)' : ''}`;
            pairs.push({ pair, sectioned: await sizes(blocks), flat: await sizes(flatBlocks) });
        }
    } finally {
        flat.remove();
    }
    return {
        pairs,
        offScreenRule: getComputedStyle(sections[0]).contentVisibility,
        supported: CSS.supports('content-visibility', 'auto'),
    };
})()
