import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import Sidebar from './Sidebar.svelte';
import { setLocale } from '../lib/i18n.svelte';
import { freshPage } from '../test/backend';
import { render, cleanup } from '../test/mount';
import type { NavEntry } from '../lib/nav';

const settings: NavEntry = { id: 'settings', label: 'Paramètres', icon: 'settings' };

async function sidebar(entries: NavEntry[], view = 'library') {
  return render(Sidebar, { entries, settings, view, ongo: () => {} });
}

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  freshPage();
});

describe('sidebar entries', () => {
  it.each([
    ['fr', 34, '34'],
    ['fr', 999, '999'],
    ['fr', 1_234, '1,2\u202fk'],
    ['fr', 12_345, '12\u202fk'],
    ['fr', 123_456, '123\u202fk'],
    ['fr', 1_234_567, '1,2\u202fM'],
    ['en', 100_000, '100K'],
  ])('in %s a count of %d shows as %j, the exact count in the name', async (lang, n, shown) => {
    setLocale(lang);
    const m = await sidebar([{ id: 'library', label: 'Bibliothèque', icon: 'library', count: n }]);
    const entry = m.button(/^Bibliothèque/);
    expect(entry.querySelector('.count')!.textContent).toBe(shown);
    expect(entry.getAttribute('aria-label')).toBe(shown === String(n) ? `Bibliothèque, ${n}` : `Bibliothèque, ${shown} (${n})`);
  });

  it('shows a system by its short name, its full name in its name and as tooltip', async () => {
    const m = await sidebar([
      { id: 'library', label: 'Bibliothèque', icon: 'library', count: 3 },
      { id: 'system:psp', label: 'PlayStation Portable', short: 'PSP', icon: 'console', count: 2 },
      { id: 'system:psvita', label: 'PlayStation Vita', short: 'PS Vita', icon: 'console', count: 1 },
    ]);
    await new Promise((r) => requestAnimationFrame(r));
    const psp = m.button('PlayStation Portable — PSP, 2');
    expect(psp.querySelector('.label')!.textContent).toBe('PSP');
    expect(psp.title).toBe('PlayStation Portable');
    expect(m.button('PlayStation Vita — PS Vita, 1').querySelector('.label')!.textContent).toBe('PS Vita');
  });
});
