import { describe, it, expect, afterEach } from 'vitest';
import { flushSync } from 'svelte';
import GameGrid from './GameGrid.svelte';
import { render, cleanup } from '../test/mount';
import { freshPage, game } from '../test/backend';
import { afterFrame } from '../lib/next-frame';

afterEach(() => {
  cleanup();
  freshPage();
});

const tops = (target: HTMLElement) =>
  [...target.querySelectorAll<HTMLElement>('.slot')].map((s) => Number.parseFloat(s.style.top));

describe('game grid', () => {
  it.each([
    ['games', { games: Array.from({ length: 200 }, (_, i) => game(i + 1)) }],
    ['first game and the empty cards of those on their way', { games: [game(1)], pending: 199 }],
  ])('draws the %s in view first and those just below it a frame later', async (_name, props) => {
    const m = await render(GameGrid, props);
    const view = window.innerHeight;
    const first = tops(m.target);
    expect(first.length).toBeGreaterThan(0);
    expect(first.every((top) => top < view)).toBe(true);

    await afterFrame();
    flushSync();
    const later = tops(m.target);
    expect(later.length).toBeGreaterThan(first.length);
    expect(later.some((top) => top >= view)).toBe(true);
  });

  it('keeps to the view while only the empty cards of games on their way are drawn', async () => {
    const m = await render(GameGrid, { games: [], pending: 200 });
    await afterFrame();
    flushSync();
    const drawn = tops(m.target);
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.every((top) => top < window.innerHeight)).toBe(true);
  });
});
