import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import GameDetail from './GameDetail.svelte';
import { store } from '../lib/store.svelte';
import { fakeProgram, freshPage, game, listGames, settle, type FakeProgram } from '../test/backend';
import type { Game, PlaySession } from '../lib/types';
import { setLocale } from '../lib/i18n.svelte';

let app: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

async function open(g: Game, sessions: PlaySession[] = [], others: Game[] = []): Promise<FakeProgram> {
  const p = fakeProgram({ games: [g, ...others] });
  for (const cmd of ['launch_game', 'set_favorite', 'rename_game', 'set_rating', 'set_notes', 'set_launch_args', 'set_game_resolution', 'hide_game', 'reveal_in_folder'])
    p.mem.handle(cmd, () => null);
  p.mem.handle('set_tags', ({ tags }) => tags);
  p.mem.handle('game_sessions', () => sessions);
  store.systems = p.systems;
  store.games = [g, ...others];
  target = document.createElement('div');
  document.body.appendChild(target);
  app = mount(GameDetail, { target });
  store.detailId = g.id;
  flushSync();
  await settle();
  flushSync();
  return p;
}

const dialog = () => target.querySelector<HTMLElement>('[data-testid="game-detail"]');
const button = (label: string) =>
  [...target.querySelectorAll<HTMLButtonElement>('button')].find(
    (b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label,
  );
const text = () => dialog()?.textContent?.replace(/\s+/g, ' ') ?? '';

function key(on: EventTarget, k: string): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  on.dispatchEvent(e);
  flushSync();
  return e;
}

function edit(el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string, event = 'input') {
  el.value = value;
  el.dispatchEvent(new Event(event, { bubbles: true }));
  flushSync();
}

beforeEach(() => freshPage());
afterEach(() => {
  if (app) unmount(app);
  app = null;
  target?.remove();
  freshPage();
});

describe('game detail', () => {
  it('shows the facts, the metadata and the first five sessions', async () => {
    const sessions = Array.from({ length: 7 }, (_, i) => ({ started_at: 1_700_000_000 + i * 86_400, secs: 600 * (i + 1) }));
    await open(
      game(1, {
        title: 'Metroid Prime',
        system: 'gamecube_wii',
        kind: 'gamecube',
        game_id: 'GM8E01',
        play_time_secs: 7500,
        play_count: 3,
        size_bytes: 1536,
        summary: 'Samus explore Tallon IV.',
        year: 2002,
        developer: 'Retro Studios',
        path: '/jeux/prime.iso',
      }),
      sessions,
    );
    expect(text()).toContain('GameCube');
    expect(text()).toContain('Samus explore Tallon IV.');
    expect(text()).toContain('Année : 2002 · Développeur : Retro Studios');
    const facts = [...dialog()!.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]);
    expect(facts).toEqual([
      ['Temps de jeu', '2 h 05'],
      ['Lancements', '3'],
      ['Dernière partie', '—'],
      ['Ajouté le', '—'],
      ['Taille', '1.5 Ko'],
      ['Région', 'USA'],
      ['Identifiant', 'GM8E01'],
      ['Fichier', '/jeux/prime.iso'],
    ]);
    expect(dialog()!.querySelectorAll('.sessions li')).toHaveLength(5);
  });

  it('writes the metadata and the size as English does', async () => {
    setLocale('en');
    await open(game(1, { size_bytes: 1536, year: 2002, developer: 'Retro Studios' }));
    expect(text()).toContain('Year: 2002 · Developer: Retro Studios');
    const size = [...dialog()!.querySelectorAll('dt')].find((dt) => dt.textContent === 'Size');
    expect(size?.nextElementSibling?.textContent).toBe('1.5 KB');
  });

  it('leaves out region, id and metadata it has not got, and says there is no session', async () => {
    await open(game(1, { title: 'Zelda', game_id: null }));
    expect(text()).not.toContain('Région');
    expect(text()).not.toContain('Identifiant');
    expect(dialog()!.querySelector('.about')).toBeNull();
    expect(text()).toContain('Aucune session enregistrée.');
  });

  it('disables Play for a missing game and shows the banner', async () => {
    await open(game(1, { missing: true }));
    expect(button('Jouer')!.disabled).toBe(true);
    expect(dialog()!.querySelector('.banner-error')!.textContent).toBe('Fichier introuvable');
  });

  it('offers Stop while the game runs', async () => {
    const p = await open(game(1));
    store.running = [1];
    flushSync();
    expect(button('Jouer')).toBeUndefined();
    p.mem.handle('stop_game', () => null);
    button('Arrêter')!.click();
    expect(p.sent('stop_game')).toEqual([{ gameId: 1 }]);
  });

  it('installs a Vita package first, then offers Play', async () => {
    const g = game(1, { system: 'psvita' });
    const p = fakeProgram();
    p.mem.handle('vita_installed', () => false);
    p.mem.handle('game_sessions', () => []);
    let finish!: () => void;
    p.mem.handle('install_vita_package', () => new Promise<void>((r) => (finish = r)));
    store.games = [g];
    target = document.createElement('div');
    document.body.appendChild(target);
    app = mount(GameDetail, { target });
    store.detailId = 1;
    flushSync();
    await settle();
    flushSync();
    expect(button('Jouer')).toBeUndefined();
    button('Installer le paquet dans Vita3K')!.click();
    flushSync();
    expect(button('Installation...')!.disabled).toBe(true);
    finish();
    await settle();
    flushSync();
    expect(button('Jouer')).toBeDefined();
    expect(store.toasts.map((t) => [t.message, t.kind])).toEqual([['Paquet installé dans Vita3K.', 'success']]);
  });

  it('shows the install button when the Vita status cannot be read, and a failed install for 9 s', async () => {
    const p = fakeProgram();
    p.mem.handle('vita_installed', () => {
      throw 'boom';
    });
    p.mem.handle('install_vita_package', () => {
      throw 'Vita3K introuvable';
    });
    store.games = [game(1, { system: 'psvita' })];
    target = document.createElement('div');
    document.body.appendChild(target);
    app = mount(GameDetail, { target });
    store.detailId = 1;
    flushSync();
    await settle();
    flushSync();
    button('Installer le paquet dans Vita3K')!.click();
    await settle();
    flushSync();
    expect(store.toasts.map((t) => [t.message, t.kind])).toEqual([['Vita3K introuvable', 'error']]);
    expect(button('Installer le paquet dans Vita3K')).toBeDefined();
  });

  it('renames on Enter, but not to the same title or to blanks', async () => {
    const p = await open(game(1, { title: 'Zelda' }));
    for (const attempt of ['Zelda', '   ']) {
      button('Renommer')!.click();
      flushSync();
      const field = dialog()!.querySelector<HTMLInputElement>('.rename input')!;
      expect(field.value).toBe('Zelda');
      edit(field, attempt);
      key(field, 'Enter');
      expect(dialog()!.querySelector('.rename')).toBeNull();
    }
    expect(p.sent('rename_game')).toEqual([]);
    button('Renommer')!.click();
    flushSync();
    edit(dialog()!.querySelector<HTMLInputElement>('.rename input')!, '  Zelda II ');
    button('Enregistrer')!.click();
    await settle();
    flushSync();
    expect(p.sent('rename_game')).toEqual([{ gameId: 1, title: 'Zelda II' }]);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Zelda II');
  });

  it('Escape while renaming leaves renaming only; the dialog stays open and the page never sees it', async () => {
    await open(game(1, { title: 'Zelda' }));
    let pageSaw = 0;
    const onPage = () => pageSaw++;
    document.addEventListener('keydown', onPage);
    button('Renommer')!.click();
    flushSync();
    key(dialog()!.querySelector('.rename input')!, 'Escape');
    document.removeEventListener('keydown', onPage);
    expect(dialog()).not.toBeNull();
    expect(dialog()!.querySelector('.rename')).toBeNull();
    expect(pageSaw).toBe(0);
    // Escape elsewhere in the dialog closes it
    key(dialog()!, 'Escape');
    expect(store.detailId).toBeNull();
    expect(dialog()).toBeNull();
  });

  it('closes with the cross and with a click on the dimmed background, not inside', async () => {
    await open(game(1));
    dialog()!.click();
    expect(store.detailId).toBe(1);
    target.querySelector<HTMLElement>('.backdrop-detail')!.click();
    expect(store.detailId).toBeNull();
    store.detailId = 1;
    flushSync();
    button('Fermer')!.click();
    expect(store.detailId).toBeNull();
  });

  it('rates with five stars, a second click on the rating clearing it', async () => {
    const p = await open(game(1, { rating: 0 }));
    const stars = () => [...dialog()!.querySelectorAll<HTMLButtonElement>('[role="radio"]')];
    expect(dialog()!.querySelector('[role="radiogroup"]')!.getAttribute('aria-label')).toBe('Note');
    expect(stars().map((s) => s.getAttribute('aria-label'))).toEqual(['1', '2', '3', '4', '5']);
    stars()[2].click();
    flushSync();
    expect(stars().map((s) => s.classList.contains('on'))).toEqual([true, true, true, false, false]);
    await settle();
    stars()[2].click();
    await settle();
    expect(p.sent('set_rating')).toEqual([
      { gameId: 1, rating: 3 },
      { gameId: 1, rating: 0 },
    ]);
  });

  it('adds a tag on Enter and removes one with its button', async () => {
    const p = await open(game(1, { tags: ['Coop'] }));
    const field = dialog()!.querySelector<HTMLInputElement>('.tag-input')!;
    edit(field, '  Retro ');
    key(field, 'Enter');
    expect(field.value).toBe('');
    await settle();
    flushSync();
    edit(field, '   ');
    key(field, 'Enter');
    button('Retirer Coop')!.click();
    await settle();
    expect(p.sent('set_tags')).toEqual([
      { gameId: 1, tags: ['Coop', 'Retro'] },
      { gameId: 1, tags: ['Retro'] },
    ]);
  });

  it('saves the notes when they lose the focus and the arguments on Enter', async () => {
    const p = await open(game(1, { notes: null, launch_args: null }));
    const notes = dialog()!.querySelector<HTMLTextAreaElement>('textarea')!;
    notes.dispatchEvent(new FocusEvent('blur'));
    expect(p.sent('set_notes')).toEqual([]); // nothing changed
    edit(notes, 'Boss final à refaire');
    notes.dispatchEvent(new FocusEvent('blur'));
    const args = [...dialog()!.querySelectorAll<HTMLInputElement>('.labelled input')].at(-1)!;
    edit(args, '--debug');
    key(args, 'Enter');
    await settle();
    expect(p.sent('set_notes')).toEqual([{ gameId: 1, notes: 'Boss final à refaire' }]);
    expect(p.sent('set_launch_args')).toEqual([{ gameId: 1, args: '--debug' }]);
  });

  it('saves notes and arguments typed but not yet saved when Escape closes the dialog', async () => {
    const p = await open(game(1, { notes: 'avant' }));
    edit(dialog()!.querySelector<HTMLTextAreaElement>('textarea')!, 'après');
    edit([...dialog()!.querySelectorAll<HTMLInputElement>('.labelled input')].at(-1)!, '--fast');
    key(dialog()!, 'Escape');
    await settle();
    expect(dialog()).toBeNull();
    expect(p.sent('set_notes')).toEqual([{ gameId: 1, notes: 'après' }]);
    expect(p.sent('set_launch_args')).toEqual([{ gameId: 1, args: '--fast' }]);
    expect(store.games[0].notes).toBe('après');
  });

  it.each([
    ['gamecube_wii', true],
    ['ds', false],
  ])('offers the render resolution for %s: %s', async (sys, shown) => {
    await open(game(1, { system: sys }));
    expect(!!dialog()!.querySelector('select')).toBe(shown);
  });

  it('sends the chosen resolution, and null for the global setting', async () => {
    const p = await open(game(1, { system: 'gamecube_wii', resolution: '1080p' }));
    const select = dialog()!.querySelector('select')!;
    expect(select.value).toBe('1080p');
    expect([...select.options].map((o) => o.textContent)).toEqual([
      'Réglage global',
      'Native (1x)',
      '720p',
      '1080p',
      '1440p (2K)',
      '2160p (4K)',
      'Maximum (8x)',
    ]);
    edit(select, '', 'change');
    await settle();
    expect(p.sent('set_game_resolution')).toEqual([{ gameId: 1, resolution: null }]);
    expect(store.games[0].resolution).toBeNull();
  });

  it('puts the resolution back and shows the error when it cannot be saved', async () => {
    const p = await open(game(1, { system: 'gamecube_wii', resolution: '720p' }));
    p.mem.handle('set_game_resolution', () => {
      throw 'Jeu introuvable';
    });
    const select = dialog()!.querySelector('select')!;
    edit(select, 'max', 'change');
    await settle();
    expect(select.value).toBe('720p');
    expect(store.toasts.map((t) => t.message)).toEqual(['Jeu introuvable']);
  });

  it('removes the game only at the second click, and closes', async () => {
    const p = await open(game(1), [], [game(2)]);
    button('Retirer de la bibliothèque')!.click();
    flushSync();
    expect(p.sent('hide_game')).toEqual([]);
    button('Confirmer')!.click();
    await settle();
    flushSync();
    expect(p.sent('hide_game')).toEqual([{ gameId: 1 }]);
    expect(store.games.map((g) => g.id)).toEqual([2]);
    expect(dialog()).toBeNull();
  });

  it('starts afresh for another game', async () => {
    await open(game(1, { title: 'Astro', notes: 'une' }), [], [game(2, { title: 'Banjo', notes: 'deux' })]);
    button('Renommer')!.click();
    button('Retirer de la bibliothèque')!.click();
    edit(dialog()!.querySelector<HTMLInputElement>('.tag-input')!, 'Coop');
    flushSync();
    store.detailId = 2;
    flushSync();
    expect(dialog()!.querySelector('.rename')).toBeNull();
    expect(button('Confirmer')).toBeUndefined();
    expect(dialog()!.querySelector('textarea')!.value).toBe('deux');
    expect(dialog()!.querySelector<HTMLInputElement>('.tag-input')!.value).toBe('');
  });

  it('changes the cover from a picked picture and shows the failure of the command', async () => {
    const p = await open(game(1));
    const asked: unknown[] = [];
    p.mem.handleShell('dialog.open', (a) => {
      asked.push(a);
      return '/home/u/jaquette.png';
    });
    button('Changer la jaquette')!.click();
    await settle(20);
    expect(asked).toEqual([{ directory: false, filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }] }]);
    expect(p.sent('set_game_cover')).toEqual([{ gameId: 1, path: '/home/u/jaquette.png' }]);
    expect(store.toasts.map((t) => t.kind)).toEqual(['error']);
  });

  it('reads the whole record when it opens a game of the list, keeping what was typed meanwhile', async () => {
    const full = game(1, { summary: 'Samus explore Tallon IV.', notes: 'à finir', launch_args: '--fast' });
    const listed: Game = { id: 1, title: 'Metroid', system: 'ds', path: '/j/m.nds' };
    const p = fakeProgram({ games: [full] });
    p.mem.handle('game_sessions', () => []);
    let answer!: () => void;
    p.mem.handle('list_games', (args) => new Promise((r) => (answer = () => r(listGames(p.games, args)))));
    store.games = [listed];
    target = document.createElement('div');
    document.body.appendChild(target);
    app = mount(GameDetail, { target });
    store.detailId = 1;
    flushSync();
    expect(p.sent('list_games')).toEqual([{ gameId: 1 }]);
    expect(text()).not.toContain('Samus');
    const args = [...dialog()!.querySelectorAll<HTMLInputElement>('.labelled input')].at(-1)!;
    edit(args, '--slow');
    answer();
    await settle();
    flushSync();
    expect(text()).toContain('Samus explore Tallon IV.');
    expect(dialog()!.querySelector('textarea')!.value).toBe('à finir');
    expect(args.value).toBe('--slow');
    // A long summary scrolls by keyboard.
    expect(dialog()!.querySelector<HTMLElement>('.summary')!.tabIndex).toBe(0);
  });

  it('holds the focus: Tab stays inside, and focus taken behind it comes back', async () => {
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    outside.focus();
    await open(game(1));
    expect(dialog()!.contains(document.activeElement)).toBe(true);
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    outside.focus();
    expect(dialog()!.contains(document.activeElement)).toBe(true);
    store.detailId = null;
    flushSync();
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it('shows a cover again once it changed, after the old one failed to load', async () => {
    await open(game(1, { cover_path: '/d/covers/1.png', cover_version: 10 }));
    const img = () => dialog()!.querySelector('.cover img');
    expect(img()!.getAttribute('src')).toBe('/asset/%2Fd%2Fcovers%2F1.png?v=10');
    img()!.dispatchEvent(new Event('error'));
    flushSync();
    expect(img()).toBeNull();
    store.games = [{ ...store.games[0], cover_version: 11 }];
    flushSync();
    expect(img()!.getAttribute('src')).toBe('/asset/%2Fd%2Fcovers%2F1.png?v=11');
  });
});
