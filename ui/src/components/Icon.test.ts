import { describe, it, expect, afterEach } from 'vitest';
import Icon, { ICON_NAMES, SHAPES } from './Icon.svelte';
import IconSprite from './IconSprite.svelte';
import { render, cleanup } from '../test/mount';

afterEach(() => cleanup());

describe('icons', () => {
  it.each(ICON_NAMES)('"%s" refers to its drawing in the page, shape for shape', async (name) => {
    await render(IconSprite);
    const m = await render(Icon, { name, size: 20 });
    const svg = m.q('svg.icon')!;
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['20', '20']);
    const href = svg.querySelector('use')!.getAttribute('href')!;
    const drawing = document.querySelector(href)!;
    expect(drawing.tagName).toBe('symbol');
    expect(drawing.closest('svg')!.classList.contains('icon-sprite')).toBe(true);
    const drawn = [...drawing.children].map((s) => ({
      tag: s.tagName,
      attrs: Object.fromEntries([...s.attributes].map((a) => [a.name, a.value])),
    }));
    expect(drawn).toEqual(SHAPES[name]);
  });

  it('draws each drawing once however many icons show it', async () => {
    await render(IconSprite);
    for (let i = 0; i < 3; i++) await render(Icon, { name: 'star' });
    expect(document.querySelectorAll('#icon-star')).toHaveLength(1);
    expect(document.querySelectorAll('use[href="#icon-star"]')).toHaveLength(3);
  });

  it('shows nothing for a name it has no drawing for', async () => {
    const m = await render(Icon, { name: 'toString' });
    expect(m.target.querySelector('svg')).toBeNull();
  });
});
