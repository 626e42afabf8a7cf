import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import Library from './Library.svelte';
import { store } from '../lib/store.svelte';
import { setLocale } from '../lib/i18n.svelte';
import { fakeProgram, freshPage, game, settle, system, type FakeProgram } from '../test/backend';
import type { Game } from '../lib/types';
import { PreparedLibrary } from '../lib/library/prepared-library';
import { SEARCH_PAUSE_MS } from '../lib/search';

let app: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

function show(games: Game[], props: { system?: string; showHeader?: boolean } = {}, init: Parameters<typeof fakeProgram>[0] = {}): FakeProgram {
  const p = fakeProgram({ games, ...init });
  for (const cmd of ['launch_game', 'set_favorite']) p.mem.handle(cmd, () => null);
  store.systems = p.systems;
  store.engines = p.engines;
  store.games = games;
  store.ready = true;
  target = document.createElement('div');
  document.body.appendChild(target);
  app = mount(Library, { target, props });
  flushSync();
  return p;
}

const cards = () => [...target.querySelectorAll<HTMLElement>('[data-game-id]')];
const cardIds = () => cards().map((c) => Number(c.dataset.gameId));
const card = (id: number) => target.querySelector<HTMLElement>(`[data-game-id="${id}"]`)!;
// The card with its favourite and play buttons.
const slot = (id: number) => card(id).parentElement!;
const button = (label: string) =>
  [...target.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label)!;
const searchField = () => target.querySelector<HTMLInputElement>('input[type="search"]')!;

function key(on: EventTarget, k: string, init: KeyboardEventInit = {}, type = 'keydown'): KeyboardEvent {
  const e = new KeyboardEvent(type, { key: k, bubbles: true, cancelable: true, ...init });
  on.dispatchEvent(e);
  flushSync();
  return e;
}

// The list follows the search after the frame that shows the typed text, once typing pauses.
async function searched() {
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, SEARCH_PAUSE_MS)));
  flushSync();
}

function typeOnly(text: string) {
  const input = searchField();
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function type(text: string) {
  typeOnly(text);
  await searched();
}

function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  freshPage();
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  if (app) unmount(app);
  app = null;
  target?.remove();
  vi.restoreAllMocks();
  freshPage();
});

describe('game cards', () => {
  const games = [game(1, { title: 'Astro', favorite: false }), game(2, { title: 'Banjo', missing: true })];

  it('are marked for the gamepad, carry the id and the title, and fade a missing game', () => {
    show(games);
    const c = card(1);
    expect(c.hasAttribute('data-nav')).toBe(true);
    expect(c.tabIndex).toBe(0);
    expect(c.getAttribute('aria-label')).toBe('Astro');
    expect(slot(2).classList.contains('missing')).toBe(true);
    expect(slot(2).textContent).toContain('Fichier introuvable');
    // The favourite and play buttons stay out of the Tab order, and out of the card itself: a
    // screen reader reads no control inside a button. The card's text is its name, its title.
    expect(c.querySelector('button')).toBeNull();
    expect(card(2).textContent!.trim()).toBe('Banjo');
    const buttons = [...slot(1).querySelectorAll('button')];
    expect(buttons.map((b) => [b.getAttribute('aria-label'), b.tabIndex])).toEqual([
      ['Favori', -1],
      ['Jouer', -1],
    ]);
  });

  it('open on click, Space and the context menu; play on Enter', () => {
    vi.useFakeTimers();
    const p = show(games);
    card(1).dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    vi.advanceTimersByTime(350);
    expect(store.detailId).toBe(1);
    store.detailId = null;

    const space = key(card(1), ' ');
    expect(space.defaultPrevented).toBe(true); // no page scroll
    expect(store.detailId).toBe(1);
    store.detailId = null;

    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    card(1).dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(store.detailId).toBe(1);
    store.detailId = null;

    key(card(1), 'Enter');
    expect(p.sent('launch_game')).toEqual([{ gameId: 1 }]);
  });

  // A double click plays, and its first click must not open the dialog that the second would land in.
  it.each(['grid', 'list'])('a double click plays without opening the game (%s)', (mode) => {
    vi.useFakeTimers();
    localStorage.setItem('lumavrik.viewMode', mode);
    const p = show(games);
    const on = card(1);
    on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    vi.advanceTimersByTime(120);
    on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
    on.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
    vi.advanceTimersByTime(1000);
    expect(p.sent('launch_game')).toEqual([{ gameId: 1 }]);
    expect(store.detailId).toBeNull();
  });

  // The desktop's double-click time, as the window hands it to the page.
  it.each<[string, number | undefined, number]>([
    ['the default, clicks 250 ms apart', undefined, 250],
    ["GTK's 400 ms, clicks 350 ms apart", 400, 350],
    ['a desktop set to 900 ms, clicks 800 ms apart', 900, 800],
  ])('a double click plays without opening the game: %s', (_, handed, gap) => {
    vi.useFakeTimers();
    (window as { __LUMAVRIK_DOUBLE_CLICK_MS__?: number }).__LUMAVRIK_DOUBLE_CLICK_MS__ = handed;
    try {
      const p = show(games);
      const on = card(1);
      on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
      vi.advanceTimersByTime(gap);
      expect(store.detailId).toBeNull();
      on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
      on.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
      vi.advanceTimersByTime(5000);
      expect(p.sent('launch_game')).toEqual([{ gameId: 1 }]);
      expect(store.detailId).toBeNull();

      // A lone click opens, once the desktop's time has passed.
      on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
      vi.advanceTimersByTime(gap);
      expect(store.detailId).toBeNull();
      vi.advanceTimersByTime((handed ?? 300) - gap);
      expect(store.detailId).toBe(1);
    } finally {
      delete (window as { __LUMAVRIK_DOUBLE_CLICK_MS__?: number }).__LUMAVRIK_DOUBLE_CLICK_MS__;
    }
  });

  // A busy page may run its timer before it hears the second click, which then lands on the
  // dialog the first one opened.
  it('a second click heard after the dialog opened closes it and plays once', () => {
    vi.useFakeTimers();
    const p = show(games);
    const on = card(1);
    on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    vi.advanceTimersByTime(300);
    expect(store.detailId).toBe(1);
    const dialog = document.createElement('div');
    let dialogHeard = 0;
    dialog.addEventListener('click', () => dialogHeard++);
    document.body.appendChild(dialog);
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
    flushSync();
    // Its dblclick reaches the card left under the pointer.
    on.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
    vi.advanceTimersByTime(5000);
    dialog.remove();
    expect(dialogHeard).toBe(0);
    expect(store.detailId).toBeNull();
    expect(p.sent('launch_game')).toEqual([{ gameId: 1 }]);

    // A later click on the dialog is its own again.
    store.detailId = 1;
    on.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    vi.advanceTimersByTime(300);
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
    expect(store.detailId).toBe(1);
    expect(p.sent('launch_game')).toHaveLength(1);
  });

  it.each(['f', 'F'])('"%s" toggles the favourite without opening the game', async (k) => {
    const p = show(games);
    key(card(1), k);
    expect(store.detailId).toBeNull();
    expect(store.games[0].favorite).toBe(true);
    // the card follows the store at once
    expect(slot(1).querySelector('.fav')!.getAttribute('aria-pressed')).toBe('true');
    await settle();
    expect(p.sent('set_favorite')).toEqual([{ gameId: 1, favorite: true }]);
  });

  it('the star button toggles the favourite without opening the game', () => {
    vi.useFakeTimers();
    const p = show(games);
    slot(1).querySelector<HTMLButtonElement>('.fav')!.click();
    vi.advanceTimersByTime(1000);
    expect(store.detailId).toBeNull();
    expect(p.sent('set_favorite')).toEqual([{ gameId: 1, favorite: true }]);
  });

  it('offer play only for a present game that is not running, and say when it runs', () => {
    show([...games, game(3, { title: 'Crash' })]);
    store.running = [3];
    flushSync();
    expect(slot(1).querySelector('.play')).not.toBeNull();
    expect(slot(2).querySelector('.play')).toBeNull();
    expect(slot(3).querySelector('.play')).toBeNull();
    expect(slot(3).querySelector('.badge')!.textContent).toBe('En cours');
  });

  it('show the initial after a cover failed, until the cover path changes', () => {
    show([game(1, { title: 'zelda', cover_path: '/data/covers/1.jpg' })]);
    const img = card(1).querySelector('img')!;
    expect(img.getAttribute('src')).toBe('/asset/%2Fdata%2Fcovers%2F1.jpg');
    expect(img.getAttribute('loading')).toBe('lazy');
    img.dispatchEvent(new Event('error'));
    flushSync();
    expect(card(1).querySelector('img')).toBeNull();
    expect(card(1).querySelector('.initial')!.getAttribute('data-initial')).toBe('z');
    store.games = [{ ...store.games[0], cover_path: '/data/covers/1b.jpg' }];
    flushSync();
    expect(card(1).querySelector('img')).not.toBeNull();
  });

  it('say "Wii" or "GameCube" for discs, else the system, then the play time', () => {
    show([
      game(1, { title: 'A', system: 'gamecube_wii', kind: 'wii', play_time_secs: 7500 }),
      game(2, { title: 'B', system: 'gamecube_wii', kind: 'gamecube' }),
      game(3, { title: 'C', system: 'ds' }),
    ]);
    expect(slot(1).querySelector('.sub')!.textContent).toBe('Wii · 2 h 05');
    expect(slot(2).querySelector('.sub')!.textContent).toBe('GameCube');
    expect(slot(3).querySelector('.sub')!.textContent).toBe('Nintendo DS');
  });

  it('draw only the cards near the view of a long list', () => {
    const many = Array.from({ length: 5000 }, (_, i) => game(i + 1, { title: `Jeu ${i + 1}` }));
    show(many);
    expect(cards().length).toBeGreaterThan(0);
    expect(cards().length).toBeLessThan(200);
    expect(target.textContent).toContain('5\u202f000 jeu(x)');
  });
});

describe('list mode', () => {
  it('is switched from the toolbar, remembered, and read again by a new view', () => {
    show([game(1, { title: 'Astro', play_time_secs: 0 })]);
    button('Liste').click();
    flushSync();
    expect(localStorage.getItem('lumavrik.viewMode')).toBe('list');
    const row = target.querySelector<HTMLElement>('.row[data-game-id="1"]')!;
    expect(row.hasAttribute('data-nav')).toBe(true);
    expect(row.parentElement!.querySelector('.row-time')!.textContent).toBe('jamais');
    // no context-menu handling in list mode
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    row.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(false);

    unmount(app!);
    target.remove();
    app = null;
    show([game(1, { title: 'Astro' })]);
    expect(target.querySelector('.row[data-game-id="1"]')).not.toBeNull();
  });
});

describe('library view', () => {
  const library = () => [
    game(1, { title: 'Astro', system: 'ds', favorite: true, tags: ['Coop'] }),
    game(2, { title: 'Banjo', system: 'ps1', missing: true, rating: 4, tags: ['coop', 'Retro'] }),
    game(3, { title: 'Crash', system: 'ps1', rating: 2 }),
  ];

  it('filters with the chips and counts what remains', () => {
    show(library());
    expect(cardIds()).toEqual([1, 2, 3]);
    // one chip per system with games, in the systems' order
    const chips = [...target.querySelectorAll('.chip')].map((c) => c.textContent?.trim());
    expect(chips).toEqual(['Tous', 'Nintendo DS', 'PlayStation', 'Favoris', 'Introuvables', 'Grouper par système']);
    button('PlayStation').click();
    flushSync();
    expect(cardIds()).toEqual([2, 3]);
    button('Favoris').click();
    flushSync();
    expect(cardIds()).toEqual([]);
    expect(target.textContent).toContain('Aucun jeu ne correspond à ta recherche.');
    button('PlayStation').click(); // a second click goes back to every system
    flushSync();
    expect(cardIds()).toEqual([1]);
    expect(target.querySelector('.count')!.textContent).toBe('1 jeu(x)');
  });

  it('hides the missing chip while no game is missing', () => {
    show([game(1)]);
    expect(button('Introuvables')).toBeUndefined();
  });

  it('lists each tag once, in the spelling met first, and filters by it', () => {
    show(library());
    const tagList = target.querySelector<HTMLSelectElement>('select[aria-label="Tous les tags"]')!;
    expect([...tagList.options].map((o) => o.textContent)).toEqual(['Tous les tags', 'Coop', 'Retro']);
    choose(tagList, 'Coop');
    expect(cardIds()).toEqual([1, 2]);
  });

  it('offers no tag list when no game has a tag', () => {
    show([game(1)]);
    expect(target.querySelector('select[aria-label="Tous les tags"]')).toBeNull();
  });

  it('filters by minimum rating', () => {
    show(library());
    const rating = target.querySelector<HTMLSelectElement>('select[aria-label="Note minimale"]')!;
    expect([...rating.options].map((o) => o.textContent)).toEqual(['Note minimale', '★', '★★', '★★★', '★★★★', '★★★★★']);
    choose(rating, '3');
    expect(cardIds()).toEqual([2]);
  });

  it('searches as one types and clears the search when Escape is released in it', async () => {
    show(library());
    await type('ban');
    expect(cardIds()).toEqual([2]);
    key(searchField(), 'Escape', {}, 'keyup');
    expect(searchField().value).toBe('');
    await searched();
    expect(cardIds()).toEqual([1, 2, 3]);
  });

  it('filters after the frame that shows the typed letters, once for letters typed within one frame', async () => {
    show(library());
    const listed = vi.spyOn(PreparedLibrary.prototype, 'list');
    typeOnly('b');
    typeOnly('ba');
    typeOnly('ban');
    // The letters are in the field at once; the list has not been filtered yet.
    expect(searchField().value).toBe('ban');
    expect(cardIds()).toEqual([1, 2, 3]);
    await searched();
    expect(cardIds()).toEqual([2]);
    expect(listed.mock.calls.map(([f]) => f.query)).toEqual(['ban']);
  });

  it('filters once typing pauses, not for each letter typed a frame or more apart', () => {
    vi.useFakeTimers();
    show(library());
    const listed = vi.spyOn(PreparedLibrary.prototype, 'list');
    for (const typed of ['b', 'ba', 'ban']) {
      typeOnly(typed);
      vi.advanceTimersByTime(SEARCH_PAUSE_MS - 50);
      flushSync();
      expect(cardIds()).toEqual([1, 2, 3]);
    }
    vi.advanceTimersByTime(SEARCH_PAUSE_MS + 100);
    flushSync();
    expect(cardIds()).toEqual([2]);
    expect(listed.mock.calls.map(([f]) => f.query)).toEqual(['ban']);
  });

  it('remembers the sort, the grouping and the card size', () => {
    show(library());
    choose(target.querySelector<HTMLSelectElement>('select[aria-label="Tri"]')!, 'rating');
    expect(cardIds()).toEqual([2, 3, 1]);
    button('Grouper par système').click();
    flushSync();
    const slider = target.querySelector<HTMLInputElement>('input[type="range"]')!;
    slider.value = '180';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(localStorage.getItem('lumavrik.sort')).toBe('rating');
    expect(localStorage.getItem('lumavrik.grouped')).toBe('1');
    expect(localStorage.getItem('lumavrik.cardSize')).toBe('180');

    unmount(app!);
    target.remove();
    app = null;
    show(library());
    expect(target.querySelector<HTMLSelectElement>('select[aria-label="Tri"]')!.value).toBe('rating');
    expect([...target.querySelectorAll('.group h3')].map((h) => h.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'PlayStation 2',
      'Nintendo DS 1',
    ]);
    expect(target.querySelector<HTMLInputElement>('input[type="range"]')!.value).toBe('180');
  });

  it('keeps the chosen sort for the page when the storage refuses it', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    show(library());
    choose(target.querySelector<HTMLSelectElement>('select[aria-label="Tri"]')!, 'rating');
    expect(cardIds()).toEqual([2, 3, 1]);
  });

  it('shows the two rows only while nothing filters; a search hides them and gives the same ones back', async () => {
    const games = Array.from({ length: 13 }, (_, i) => game(i + 1, { title: `Jeu ${i + 1}`, added_at: i, last_played: i === 4 ? 99 : null }));
    show(games);
    const shown = () => [...target.querySelectorAll<HTMLElement>('.shelf')].filter((s) => !s.hidden);
    const headings = () => shown().map((s) => s.querySelector('h3')!.textContent?.trim());
    expect(headings()).toEqual(['Continuer à jouer', 'Ajoutés récemment']);
    const rows = shown();
    const firstCard = rows[0].querySelector('[data-game-id]');
    await type('jeu');
    expect(headings()).toEqual([]);
    await type('');
    // Not made again: the same rows and cards, shown once more.
    const again = shown();
    expect(again).toHaveLength(2);
    again.forEach((row, i) => expect(row).toBe(rows[i]));
    expect(again[0].querySelector('[data-game-id]')).toBe(firstCard);
    // Any other filter takes them away as before.
    button('Favoris').click();
    flushSync();
    expect(target.querySelectorAll('.shelf')).toHaveLength(0);
  });

  it('a row hidden by a search keeps its cards where they were', async () => {
    show(Array.from({ length: 13 }, (_, i) => game(i + 1, { title: `Jeu ${i + 1}`, added_at: i })));
    const row = target.querySelector<HTMLElement>('.shelf[aria-label="Ajoutés récemment"] .grid-view')!;
    let width = 700;
    Object.defineProperty(row, 'clientWidth', { configurable: true, get: () => width });
    const measured = async () => {
      window.dispatchEvent(new Event('resize'));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      flushSync();
    };
    await measured();
    const places = () => [...row.querySelectorAll<HTMLElement>('.slot')].map((s) => s.style.left);
    const before = places();
    expect(new Set(before).size).toBeGreaterThan(1);
    await type('jeu');
    // Hidden, the row has no width.
    width = 0;
    await measured();
    expect(places()).toEqual(before);
  });

  it('Ctrl+F puts the focus in the search; Ctrl+R opens a game that is present; neither while a detail is open', () => {
    show([game(1, { missing: true }), game(2)]);
    const f = key(document.body, 'f', { ctrlKey: true });
    expect(f.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(searchField());
    const r = key(document.body, 'r', { ctrlKey: true });
    expect(r.defaultPrevented).toBe(true);
    expect(store.detailId).toBe(2);

    searchField().blur();
    expect(key(document.body, 'f', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(document.activeElement).not.toBe(searchField());
  });

  it('disables the random game for an empty list', async () => {
    show([game(1)]);
    await type('nothing like it');
    expect(button('Jeu au hasard').disabled).toBe(true);
  });

  it('says when the library is empty and when nothing matches', async () => {
    show([]);
    expect(target.textContent).toContain('Aucun jeu ici.');
    unmount(app!);
    target.remove();
    show([game(1)]);
    await type('zzz');
    expect(target.textContent).toContain('Aucun jeu ne correspond à ta recherche.');
  });

  it('warns about systems with games whose emulator is missing', () => {
    show(library(), {}, { engines: { ds: false, ps1: true, gamecube_wii: false } });
    const banners = [...target.querySelectorAll('.engine-banner')].map((b) => b.textContent?.trim());
    expect(banners).toEqual(['Nintendo DS introuvable — configure son chemin ou lance la détection automatique.']);
  });

  it('says every missing emulator on one line, which opens on demand and hides until the next start', () => {
    const games = [
      game(1, { system: 'ds' }),
      game(2, { system: 'ps1' }),
      game(3, { system: 'gamecube_wii' }),
      game(4, { system: 'gba' }),
    ];
    const systems = [system('gamecube_wii', 'GameCube / Wii'), system('ds', 'Nintendo DS'), system('ps1', 'PlayStation'), system('gba', 'Game Boy Advance')];
    show(games, {}, { systems, engines: { ds: false, ps1: false, gamecube_wii: false, gba: true } });
    const line = () => target.querySelector('.banner-text')?.textContent;
    const lines = () => [...target.querySelectorAll('.banner-list li')].map((li) => li.textContent);
    expect(target.querySelectorAll('.engine-banner')).toHaveLength(1);
    expect(line()).toBe('3 émulateurs introuvables : GameCube / Wii, Nintendo DS, PlayStation');
    expect(lines()).toEqual([]);

    button('Détails').click();
    flushSync();
    expect(button('Détails').getAttribute('aria-expanded')).toBe('true');
    expect(lines()).toEqual([
      'GameCube / Wii introuvable — configure son chemin ou lance la détection automatique.',
      'Nintendo DS introuvable — configure son chemin ou lance la détection automatique.',
      'PlayStation introuvable — configure son chemin ou lance la détection automatique.',
    ]);
    button('Détails').click();
    flushSync();
    expect(lines()).toEqual([]);

    // Hidden for this page's life: also in a library view made afterwards.
    button("Masquer jusqu'au prochain démarrage").click();
    flushSync();
    expect(target.querySelector('.engine-banner')).toBeNull();
    unmount(app!);
    app = mount(Library, { target, props: {} });
    flushSync();
    expect(target.querySelector('.engine-banner')).toBeNull();

    // An emulator found missing since is said again, alone.
    store.engines = { ...store.engines, gba: false };
    flushSync();
    expect(line()).toBe('Game Boy Advance introuvable — configure son chemin ou lance la détection automatique.');
    expect(button('Détails')).toBeUndefined();
  });

  it('shows the scan under way with its count, and the metadata progress', () => {
    show(library());
    store.scanning = true;
    store.scanCount = 42;
    store.meta = { done: 3, total: 12, active: true, title: 'Banjo' };
    flushSync();
    const scan = button('Scan en cours... (42)');
    expect(scan.disabled).toBe(true);
    expect(target.querySelector('.meta-text')!.textContent).toBe('3 / 12 Banjo');
    expect(target.querySelector<HTMLElement>('.meta-fill')!.style.width).toBe('25%');
  });

  it('embedded for one system: no header and no system chips', () => {
    show(library(), { system: 'ps1', showHeader: false });
    expect(target.querySelector('h2')).toBeNull();
    expect(button('Tous')).toBeUndefined();
    expect(cardIds()).toEqual([2, 3]);
  });

  it('shows the letter index for 40 games and reveals the chosen letter\'s first card', async () => {
    const games = Array.from({ length: 40 }, (_, i) => game(i + 1, { title: `${i < 20 ? 'A' : 'M'} jeu ${i}` }));
    show(games);
    const letters = [...target.querySelectorAll<HTMLButtonElement>('.letters button')];
    expect(letters.map((b) => b.textContent)).toEqual(['A', 'M']);
    window.scrollTo = vi.fn() as typeof window.scrollTo;
    letters[1].click();
    await settle();
    flushSync();
    expect(document.activeElement).toBe(card(21));
  });
});

describe('system list', () => {
  it('gets a chip once a system has a game', () => {
    show([game(1, { system: 'ds' })], {}, { systems: [system('ds', 'Nintendo DS'), system('gba', 'Game Boy Advance')] });
    expect(button('Game Boy Advance')).toBeUndefined();
    store.games = [...store.games, game(2, { system: 'gba' })];
    flushSync();
    expect(button('Game Boy Advance')).toBeDefined();
  });

  it('is measured for its overflow after the frame that shows its chips, not while they are drawn', async () => {
    // The row is 300 px wide; its chips take 120 px each.
    let reads = 0;
    const real = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollWidth')!;
    const chipsRow = (el: Element) => el.classList.contains('system-chips');
    Object.defineProperty(Element.prototype, 'scrollWidth', {
      configurable: true,
      get(this: Element) {
        if (!chipsRow(this)) return real.get!.call(this);
        reads++;
        return this.querySelectorAll('.chip').length * 120;
      },
    });
    const width = vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(function (this: Element) {
      return chipsRow(this) ? 300 : 0;
    });
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    try {
      const systems = [system('ds', 'Nintendo DS'), system('gba', 'Game Boy Advance'), system('ps1', 'PlayStation')];
      show([game(1, { system: 'ds' })], {}, { systems });
      await Promise.resolve();
      expect(reads).toBe(0);
      await frame();
      flushSync();
      expect(button('Voir tout (1)')).toBeUndefined();

      store.games = [...store.games, game(2, { system: 'gba' }), game(3, { system: 'ps1' })];
      flushSync();
      await Promise.resolve();
      expect(reads).toBe(1);
      await frame();
      flushSync();
      expect(reads).toBe(2);
      expect(button('Voir tout (3)')).toBeDefined();
    } finally {
      Object.defineProperty(Element.prototype, 'scrollWidth', real);
      width.mockRestore();
    }
  });
});

describe('a filter whose choice left the library', () => {
  const library = () => [
    game(1, { title: 'Astro', system: 'ds', tags: ['rpg'] }),
    game(2, { title: 'Banjo', system: 'ps1', tags: ['Retro'] }),
    game(3, { title: 'Crash', system: 'ds' }),
  ];

  it('the system chip goes back to all when the last game of its system left', () => {
    show(library());
    button('PlayStation').click();
    flushSync();
    expect(cardIds()).toEqual([2]);
    store.games = store.games.filter((g) => g.system !== 'ps1');
    flushSync();
    expect(cardIds()).toEqual([1, 3]);
    expect(button('Tous').getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['its file is back', (g: Game) => ({ ...g, missing: false })],
    ['it left the library', (g: Game) => (g.missing ? null : g)],
  ])('the missing filter goes back to all when the last missing game is no longer missing: %s', (_, change) => {
    show(library().map((g) => (g.id === 2 ? { ...g, missing: true } : g)));
    button('Introuvables').click();
    flushSync();
    expect(cardIds()).toEqual([2]);
    store.games = store.games.map(change).filter((g): g is Game => g !== null);
    flushSync();
    expect(button('Introuvables')).toBeUndefined();
    expect(cardIds()).toEqual(store.games.map((g) => g.id));
    expect(button('Tous').getAttribute('aria-pressed')).toBe('true');
    expect(target.querySelector('.count')!.textContent).toBe(`${store.games.length} jeu(x)`);
  });

  it.each([
    ['taken off every game', (g: Game) => ({ ...g, tags: [] }), null],
    ['taken off its game, other tags staying', (g: Game) => (g.id === 2 ? { ...g, tags: [] } : g), ''],
  ])('the tag goes back to all tags when %s', (_, change, listValue) => {
    show(library());
    choose(target.querySelector<HTMLSelectElement>('select[aria-label="Tous les tags"]')!, 'Retro');
    expect(cardIds()).toEqual([2]);
    store.games = store.games.map(change);
    flushSync();
    expect(cardIds()).toEqual([1, 2, 3]);
    expect(target.querySelector<HTMLSelectElement>('select[aria-label="Tous les tags"]')?.value ?? null).toBe(listValue);
  });
});

describe('the grid and list switch', () => {
  it.each([
    ['fr', 'Grille', 'Liste'],
    ['en', 'Grid', 'List'],
  ])('is named in the language of the page (%s)', (lang, grid, list) => {
    show([game(1)]);
    setLocale(lang);
    flushSync();
    const names = [...target.querySelectorAll('.modes button')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual([grid, list]);
  });
});

describe('while only the first screenful is in', () => {
  // 300 of a library of 2,000: ds 1,200 games, ps1 800, 40 missing; the program's rows.
  const lastPlayed = [game(1500, { title: 'Zelda', system: 'ps1', last_played: 900 }), game(7, { title: 'Astro 7', last_played: 800 })];
  const lastAdded = Array.from({ length: 8 }, (_, i) => game(1900 + i, { title: `Nouveau ${i}`, system: 'ps1', added_at: 1000 - i }));
  function loading(init: { sort?: string; grouped?: boolean } = {}) {
    if (init.sort) localStorage.setItem('lumavrik.sort', init.sort);
    if (init.grouped) localStorage.setItem('lumavrik.grouped', '1');
    const first = Array.from({ length: 300 }, (_, i) =>
      game(i + 1, { title: `Astro ${i + 1}`, system: 'ds', last_played: i < 3 ? 100 + i : null, added_at: i }),
    );
    const p = show(first, {}, { engines: { ds: true, ps1: false } });
    store.gamesComplete = false;
    store.overview = { total: 2000, bySystem: { ds: 1200, ps1: 800 }, missing: 40, lastPlayed, lastAdded };
    flushSync();
    return p;
  }
  const count = () => target.querySelector('.count')!.textContent;
  const rowIds = (label: string) =>
    [...target.querySelectorAll(`.shelf[aria-label="${label}"] [data-game-id]`)].map((c) => Number((c as HTMLElement).dataset.gameId));

  it('counts, chips, banners and rows come from the whole library; the letters wait in their place', () => {
    loading();
    expect(count()).toBe('2\u202f000 jeu(x)');
    // PlayStation has no game among the first 300, yet its chip and its emulator's banner show.
    expect(button('PlayStation')).toBeDefined();
    expect(button('Introuvables')).toBeDefined();
    expect(target.textContent).toContain('PlayStation introuvable');
    // The rows are the program's, not drawn from the first screenful.
    expect(rowIds('Continuer à jouer')).toEqual([1500, 7]);
    expect(rowIds('Ajoutés récemment')).toEqual(lastAdded.map((g) => g.id));
    expect(target.querySelector('nav[aria-label="A–Z"]')).toBeNull();
    expect(target.querySelector('.library')!.classList.contains('with-letters')).toBe(true);
    expect(button('Jeu au hasard').disabled).toBe(true);
    // The main list holds room for every game: the first cards, then empty ones.
    const main = target.querySelector('.main-list .grid-view')!;
    expect(main.getAttribute('aria-busy')).toBe('true');
    expect(main.querySelectorAll('[data-game-id]').length).toBeGreaterThan(0);

    button('PlayStation').click();
    flushSync();
    expect(count()).toBe('800 jeu(x)');
  });

  it('a search says it is loading rather than that nothing matches', async () => {
    loading();
    await type('zelda');
    expect(count()).toBe('Chargement de la bibliothèque…');
    expect(target.textContent).toContain('Chargement de la bibliothèque…');
    expect(target.textContent).not.toContain('Aucun jeu ne correspond');
  });

  it.each([
    ['sorted by year', { sort: 'year' }],
    ['grouped by system', { grouped: true }],
  ])('%s, no game of the first screenful is shown as first', (_, init) => {
    loading(init);
    expect(target.querySelectorAll('.main-list [data-game-id], .group [data-game-id]')).toHaveLength(0);
    expect(target.querySelector('.main-list .grid-view')!.getAttribute('aria-busy')).toBe('true');
  });

  it('the whole list takes the places kept for it', () => {
    loading();
    store.games = Array.from({ length: 2000 }, (_, i) =>
      game(i + 1, { title: `Astro ${i + 1}`, system: i < 1200 ? 'ds' : 'ps1', last_played: i < 9 ? 100 + i : null, added_at: i }),
    );
    store.gamesComplete = true;
    store.overview = null;
    flushSync();
    expect(count()).toBe('2\u202f000 jeu(x)');
    expect(rowIds('Continuer à jouer')).toHaveLength(8);
    expect(target.querySelector('nav[aria-label="A–Z"]')).not.toBeNull();
    expect(button('Jeu au hasard').disabled).toBe(false);
    expect(target.querySelector('.main-list .grid-view')!.hasAttribute('aria-busy')).toBe(false);
  });
});
