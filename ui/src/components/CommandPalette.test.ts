import { describe, it, expect, afterEach, beforeEach, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import CommandPalette from './CommandPalette.svelte';
import { store } from '../lib/store.svelte';
import { runAction, type NavAction } from '../lib/gamepad';
import { freshPage, game } from '../test/backend';
import { render, cleanup } from '../test/mount';

const PAGES = [
  { id: 'library', label: 'Bibliothèque' },
  { id: 'systems', label: 'Systèmes' },
  { id: 'android', label: 'Android' },
  { id: 'settings', label: 'Paramètres' },
];

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  freshPage();
});

async function openPalette() {
  const go = vi.fn();
  const close = vi.fn();
  const m = await render(CommandPalette, { open: true, pages: PAGES, onclose: close, ongo: go });
  await tick();
  flushSync();
  const pad = (...actions: NavAction[]) => {
    for (const a of actions) runAction(window, a);
    flushSync();
  };
  const highlighted = () => m.q('[role="option"][aria-selected="true"]')?.textContent;
  return { m, go, close, pad, highlighted };
}

const down: NavAction = { type: 'move', x: 0, y: 1 };
const up: NavAction = { type: 'move', x: 0, y: -1 };
const confirm: NavAction = { type: 'confirm' };

describe('the controller in the command palette', () => {
  it.each<[string, NavAction[], string]>([
    ['down twice', [down, down], 'android'],
    ['down past the last stays on it', [down, down, down, down, down], 'settings'],
    ['down then up', [down, down, up], 'systems'],
    ['up from the first stays on it', [up], 'library'],
  ])('%s, then confirm, chooses what is highlighted', async (_, moves, chosen) => {
    const { go, close, pad, highlighted } = await openPalette();
    expect(highlighted()).toContain('Bibliothèque');
    pad(...moves);
    expect(highlighted()).toContain(PAGES.find((p) => p.id === chosen)!.label);
    pad(confirm);
    expect(go).toHaveBeenCalledExactlyOnceWith(chosen);
    expect(close).toHaveBeenCalledOnce();
  });

  it('moves through the games it found and opens the one confirmed', async () => {
    store.games = [game(1, { title: 'Zelda' }), game(2, { title: 'Zelda II' })];
    const { m, go, pad } = await openPalette();
    const input = m.q<HTMLInputElement>('input')!;
    input.value = 'zel';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    pad(down, confirm);
    expect(go).not.toHaveBeenCalled();
    expect(store.detailId).toBe(2);
  });
});
