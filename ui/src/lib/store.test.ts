import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import {
  store,
  showToast,
  dismissToast,
  toastQueue,
  applySettings,
  withEngine,
  enginePathOf,
  engineArgsOf,
  coverUrl,
  toggleFavorite,
  setRating,
  renameGame,
  hideGame,
  addFolder,
  scanAndEnrich,
  scheduleAutoScan,
  startApp,
  reloadGames,
  PIECES_AHEAD,
  PIECES_AHEAD_AT_FIRST,
  LIST_PIECE,
  PREPARE_AHEAD_FROM,
  patchGame,
  findGame,
  setCover,
  MAX_TIMER_MS,
} from './store.svelte';
import { locale } from './i18n.svelte';
import { afterFrame } from './next-frame';
import { afterStart, nextTask, QUIET_AFTER_KEY_MS } from './after-start';
import { PreparedLibrary } from './library/prepared-library';
import { navConfig } from './gamepad';
import { fakeProgram, freshPage, game, listGames, settle as settleMicrotasks } from '../test/backend';

// Every pending promise chain settled, and the page's own tasks between the pieces of a list run:
// each piece is made and sorted in over tasks of their own.
async function settle(rounds = 10): Promise<void> {
  for (let turn = 0; turn < 4; turn++) {
    await settleMicrotasks(rounds);
    await nextTask();
  }
  await settleMicrotasks(rounds);
}
import type { Game, Settings } from './types';

// The whole list's pieces wait for the test's word: each call of `pieces[i]` lets the i-th answer go.
function holdPieces(p: ReturnType<typeof fakeProgram>): (() => void)[] {
  const pieces: (() => void)[] = [];
  p.mem.handle('list_games', (args) => {
    const answer = listGames(p.games, args);
    return args.fields === 'columns' ? new Promise((r) => pieces.push(() => r(answer))) : answer;
  });
  return pieces;
}

beforeEach(() => freshPage());
afterEach(() => {
  vi.useRealTimers();
  freshPage();
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());

  it('queue oldest first with ids counting up, and leave after their duration', () => {
    const a = showToast('un');
    const b = showToast('deux', 'error', 12000);
    const c = showToast('trois', 'success', 0);
    expect([a, b, c]).toEqual([1, 2, 3]);
    expect(store.toasts.map((x) => [x.message, x.kind])).toEqual([
      ['un', 'info'],
      ['deux', 'error'],
      ['trois', 'success'],
    ]);
    vi.advanceTimersByTime(4999);
    expect(store.toasts).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(store.toasts.map((x) => x.id)).toEqual([2, 3]);
    vi.advanceTimersByTime(7000);
    expect(store.toasts.map((x) => x.id)).toEqual([3]);
    vi.advanceTimersByTime(60_000);
    expect(store.toasts.map((x) => x.id)).toEqual([3]); // duration 0 stays
  });

  const onScreen = () => store.toasts.map((x) => x.message);
  const waiting = () => toastQueue.waiting.map((w) => w.toast.message);

  it.each<[string, [string, 'error' | 'info' | 'warn' | 'success'][], string[], string[]]>([
    [
      'a success arriving while four errors show waits for room',
      [['e1', 'error'], ['e2', 'error'], ['e3', 'error'], ['e4', 'error'], ['ok', 'success']],
      ['e1', 'e2', 'e3', 'e4'],
      ['ok'],
    ],
    [
      'a fifth error waits rather than pushing the oldest out',
      [['e1', 'error'], ['e2', 'error'], ['e3', 'error'], ['e4', 'error'], ['e5', 'error']],
      ['e1', 'e2', 'e3', 'e4'],
      ['e5'],
    ],
    [
      'errors go ahead of the other kinds waiting',
      [['a', 'info'], ['b', 'info'], ['c', 'info'], ['d', 'info'], ['w', 'warn'], ['e1', 'error'], ['i', 'info'], ['e2', 'error']],
      ['a', 'b', 'c', 'd'],
      ['e1', 'e2', 'w', 'i'],
    ],
  ])('%s', (_name, sent, shown, queued) => {
    for (const [m, kind] of sent) showToast(m, kind, 0);
    expect(onScreen()).toEqual(shown);
    expect(waiting()).toEqual(queued);
  });

  it('a waiting toast shows once one leaves, for its whole time from then', () => {
    for (const m of ['e1', 'e2', 'e3', 'e4']) showToast(m, 'error', 8000);
    showToast('ok', 'success', 5000);
    vi.advanceTimersByTime(7999);
    expect(onScreen()).toEqual(['e1', 'e2', 'e3', 'e4']);
    vi.advanceTimersByTime(1);
    expect(onScreen()).toEqual(['ok']);
    expect(waiting()).toEqual([]);
    vi.advanceTimersByTime(4999);
    expect(onScreen()).toEqual(['ok']);
    vi.advanceTimersByTime(1);
    expect(onScreen()).toEqual([]);
  });

  it('closing a toast makes room at once; a waiting one can be closed too', () => {
    const ids = ['e1', 'e2', 'e3', 'e4', 'e5', 'e6'].map((m) => showToast(m, 'error', 0));
    dismissToast(ids[5]);
    expect(waiting()).toEqual(['e5']);
    dismissToast(ids[1]);
    expect(onScreen()).toEqual(['e1', 'e3', 'e4', 'e5']);
    expect(waiting()).toEqual([]);
  });

  it('time stops while the window is hidden', () => {
    let state: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    showToast('échec', 'error', 8000);
    vi.advanceTimersByTime(3000);
    state = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    showToast('pendant', 'error', 8000);
    vi.advanceTimersByTime(60_000);
    expect(onScreen()).toEqual(['échec', 'pendant']);
    state = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(4999);
    expect(onScreen()).toEqual(['échec', 'pendant']);
    vi.advanceTimersByTime(1);
    expect(onScreen()).toEqual(['pendant']);
    vi.advanceTimersByTime(3000);
    expect(onScreen()).toEqual([]);
  });

  it('dismissing early is harmless when the timer fires later', () => {
    const id = showToast('x');
    showToast('y');
    dismissToast(id);
    dismissToast(id);
    vi.advanceTimersByTime(5000);
    expect(store.toasts).toEqual([]);
  });
});

describe('applySettings', () => {
  const root = () => document.documentElement;

  it.each([
    ['#AABBCC', true],
    ['#10b981', true],
    ['#abc', false],
    ['red', false],
    ['#12345g', false],
    [' #112233', false],
    [null, false],
  ])('accent %j overrides the theme: %s', (accent, applied) => {
    root().style.setProperty('--accent', '#000000');
    applySettings({ accent });
    if (applied) {
      expect(root().style.getPropertyValue('--accent')).toBe(accent);
      expect(root().style.getPropertyValue('--accent-muted')).toBe(
        `color-mix(in srgb, ${accent} 30%, var(--surface))`,
      );
    } else {
      expect(root().style.getPropertyValue('--accent')).toBe('');
      expect(root().style.getPropertyValue('--accent-muted')).toBe('');
    }
  });

  it('sets language, theme and the gamepad configuration', () => {
    applySettings({ language: 'en', theme: 'light', gamepad_deadzone: 0.2, gamepad_swap_ab: true });
    expect(locale.current).toBe('en');
    expect(root().lang).toBe('en');
    expect(root().dataset.theme).toBe('light');
    expect(navConfig).toEqual({ deadzone: 0.2, swap: true });
    applySettings({});
    expect(root().dataset.theme).toBe('dark');
    expect(navConfig).toEqual({ deadzone: 0.35, swap: false });
  });
});

describe('emulator settings', () => {
  const base: Settings = {
    dolphin_path: '/bin/dolphin',
    dolphin_args: '-b',
    engine_paths: { ps1: '/bin/duck', psp: '/bin/ppsspp' },
    engine_args: { ps1: '-fast' },
  };

  it.each([
    ['gamecube_wii', '/new/dolphin', '-x', { dolphin_path: '/new/dolphin', dolphin_args: '-x' }],
    ['gamecube_wii', '', '', { dolphin_path: null, dolphin_args: null }],
    ['ds', '/bin/melonDS', '', { melonds_path: '/bin/melonDS', melonds_args: null }],
    ['switch', null, '--fs', { switch_path: null, switch_args: '--fs' }],
    [
      'ps1',
      '/new/duck',
      '',
      { engine_paths: { ps1: '/new/duck', psp: '/bin/ppsspp' }, engine_args: {} },
    ],
    ['ps1', '', '-y', { engine_paths: { psp: '/bin/ppsspp' }, engine_args: { ps1: '-y' } }],
    [
      'n64',
      '/bin/m64',
      '--x',
      { engine_paths: { ps1: '/bin/duck', psp: '/bin/ppsspp', n64: '/bin/m64' }, engine_args: { ps1: '-fast', n64: '--x' } },
    ],
  ])('withEngine %s path %j args %j', (sys, path, args, expected) => {
    const before = JSON.parse(JSON.stringify(base));
    const out = withEngine(base, sys, path, args);
    expect(out).toMatchObject(expected);
    expect(base).toEqual(before); // the maps were copied, not changed
    expect(out.engine_paths).not.toBe(base.engine_paths);
  });

  it('reads path and arguments by the same key rule', () => {
    expect(enginePathOf(base, 'gamecube_wii')).toBe('/bin/dolphin');
    expect(engineArgsOf(base, 'gamecube_wii')).toBe('-b');
    expect(enginePathOf(base, 'ps1')).toBe('/bin/duck');
    expect(engineArgsOf(base, 'psp')).toBe('');
    expect(enginePathOf({ melonds_path: '' }, 'ds')).toBeNull();
    expect(enginePathOf(null, 'ds')).toBeNull();
  });
});

describe('coverUrl', () => {
  it.each([
    [null, null],
    ['', null],
    ['https://img.example/c.jpg', 'https://img.example/c.jpg'],
    ['HTTP://img.example/c.jpg', 'HTTP://img.example/c.jpg'],
    ['/home/u/.local/share/com.caldrenvoss.lumavrik/covers/1.jpg', '/asset/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.caldrenvoss.lumavrik%2Fcovers%2F1.jpg'],
    ['httpfoo/c.jpg', '/asset/httpfoo%2Fc.jpg'],
  ])('%j gives %j', (path, url) => {
    expect(coverUrl({ cover_path: path })).toBe(url);
  });

  it.each([
    ['/d/covers/1.png', 1_700_000_000_123, '/asset/%2Fd%2Fcovers%2F1.png?v=1700000000123'],
    ['/d/covers/1.png', null, '/asset/%2Fd%2Fcovers%2F1.png'],
    ['https://img.example/c.jpg', 5, 'https://img.example/c.jpg'],
  ])('%j at version %j gives %j', (path, version, url) => {
    expect(coverUrl({ cover_path: path, cover_version: version })).toBe(url);
  });
});

describe('optimistic updates', () => {
  it('favourite flips at once and goes back when the program refuses', async () => {
    const p = fakeProgram();
    store.games = [game(1, { favorite: false })];
    let release!: () => void;
    p.mem.handle('set_favorite', () => new Promise<void>((_, reject) => (release = () => reject('Base verrouillée'))));
    const done = toggleFavorite(store.games[0]);
    expect(store.games[0].favorite).toBe(true);
    release();
    await done;
    expect(store.games[0].favorite).toBe(false);
    expect(store.toasts.map((x) => [x.message, x.kind])).toEqual([['Base verrouillée', 'error']]);
  });

  it('favourite stays flipped on success', async () => {
    const p = fakeProgram();
    p.mem.handle('set_favorite', () => null);
    store.games = [game(1, { favorite: true })];
    await toggleFavorite(store.games[0]);
    expect(store.games[0].favorite).toBe(false);
    expect(p.sent('set_favorite')).toEqual([{ gameId: 1, favorite: false }]);
  });

  it.each([
    [0, 3, 3],
    [3, 3, 0],
    [null, 5, 5],
    [4, 2, 2],
  ])('rating %j clicked %j becomes %j', async (current, click, next) => {
    const p = fakeProgram();
    p.mem.handle('set_rating', () => null);
    store.games = [game(1, { rating: current })];
    await setRating(store.games[0], click);
    expect(store.games[0].rating).toBe(next);
    expect(p.sent('set_rating')).toEqual([{ gameId: 1, rating: next }]);
  });

  it('rating goes back when the program refuses', async () => {
    const p = fakeProgram();
    p.mem.handle('set_rating', () => {
      throw 'Jeu introuvable';
    });
    store.games = [game(1, { rating: 2 })];
    await setRating(store.games[0], 4);
    expect(store.games[0].rating).toBe(2);
    expect(store.toasts[0].message).toBe('Jeu introuvable');
  });
});

describe('game actions', () => {
  it('rename stores the trimmed title and locks it', async () => {
    const p = fakeProgram();
    p.mem.handle('rename_game', () => null);
    store.games = [game(4)];
    await renameGame(store.games[0], '  Zelda  ');
    expect(store.games[0]).toMatchObject({ title: 'Zelda', title_locked: true });
  });

  it('hiding removes the game and closes its detail', async () => {
    const p = fakeProgram();
    p.mem.handle('hide_game', () => null);
    store.games = [game(1), game(2)];
    store.detailId = 2;
    await hideGame(store.games[1]);
    expect(store.games.map((g) => g.id)).toEqual([1]);
    expect(store.detailId).toBeNull();
  });

  it('adding a folder announces it, reloads the settings and starts a normal scan', async () => {
    const p = fakeProgram();
    p.mem.handle('add_library_path', ({ path }) => {
      p.settings.folders = [String(path)];
      return String(path);
    });
    await addFolder('/jeux');
    await settle(30);
    expect(store.settings?.folders).toEqual(['/jeux']);
    expect(store.toasts.map((x) => x.message)).toContain('Dossier ajouté : /jeux');
    expect(p.sent('scan_library')).toHaveLength(1);
    // not quiet: the scan's own summary shows
    expect(store.toasts.some((x) => x.message.startsWith('Scan terminé'))).toBe(true);
  });
});

describe('scanAndEnrich', () => {
  function scanning(report: Partial<{ added: number; known: number; skipped: number; missing_files: number; missing_folders: string[] }>) {
    const p = fakeProgram();
    p.mem.handle('scan_library', () => ({ added: 0, known: 0, skipped: 0, missing_files: 0, missing_folders: [], ...report }));
    return p;
  }

  it('names every missing folder in one error toast, also when quiet, and stays quiet otherwise', async () => {
    scanning({ added: 2, missing_folders: ['/a', '/b'], skipped: 3 });
    await scanAndEnrich(true);
    expect(store.toasts.map((x) => [x.message, x.kind])).toEqual([['Dossier(s) introuvable(s) : /a, /b', 'error']]);
    expect(store.scanning).toBe(false);
  });

  it('reports counts, skipped files and covers when not quiet', async () => {
    const p = scanning({ added: 2, known: 5, missing_files: 1, skipped: 3 });
    p.mem.handle('enrich_missing_metadata', () => ({ updated: 4, failed: 1 }));
    await scanAndEnrich(false);
    expect(store.toasts.map((x) => [x.message, x.kind])).toEqual([
      ['Scan terminé : 2 nouveau(x), 5 déjà connu(s), 1 introuvable(s).', 'success'],
      ['3 fichier(s) .iso ignoré(s) (pas des disques GameCube/Wii).', 'info'],
      ['Jaquettes : 4 trouvée(s), 1 à réessayer (réseau).', 'warn'],
    ]);
    expect(store.meta.active).toBe(false);
  });

  it.each([
    ['filled no game', { updated: 0, failed: 2 }, 1, undefined],
    ['filled games', { updated: 1, failed: 0 }, 2, '/d/covers/1.png'],
  ])('reads the list again after the lookup only when it %s', async (_, report, reads, cover) => {
    const p = scanning({ known: 1 });
    p.games = [game(1)];
    p.mem.handle('enrich_missing_metadata', () => {
      if (report.updated) p.games[0] = { ...p.games[0], cover_path: '/d/covers/1.png' };
      return report;
    });
    await scanAndEnrich(true);
    // Each whole-list read starts by asking where its pieces end.
    expect(p.sent('list_games').filter((args) => args && 'every' in args)).toHaveLength(reads);
    expect(store.games[0].cover_path ?? undefined).toBe(cover);
  });

  it('drops a second scan while one runs', async () => {
    const p = fakeProgram();
    let finish!: () => void;
    p.mem.handle('scan_library', () => new Promise((r) => (finish = () => r({ added: 0, known: 0, skipped: 0, missing_files: 0, missing_folders: [] }))));
    const first = scanAndEnrich(true);
    await settle();
    expect(store.scanning).toBe(true);
    await scanAndEnrich(false);
    expect(p.sent('scan_library')).toHaveLength(1);
    finish();
    await first;
    expect(store.scanning).toBe(false);
  });

  it('shows a scan failure for 8 seconds and a metadata failure without ending the scan', async () => {
    vi.useFakeTimers();
    const p = fakeProgram();
    p.mem.handle('scan_library', () => {
      throw 'Dossier de données inaccessible';
    });
    await scanAndEnrich(true);
    expect(store.toasts).toMatchObject([{ message: 'Dossier de données inaccessible', kind: 'error' }]);
    vi.advanceTimersByTime(7999);
    expect(store.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);

    p.mem.handle('scan_library', () => ({ added: 0, known: 0, skipped: 0, missing_files: 0, missing_folders: [] }));
    p.mem.handle('enrich_missing_metadata', () => {
      throw 'IGDB : 503 Service Unavailable';
    });
    await scanAndEnrich(true);
    expect(store.toasts).toMatchObject([{ message: 'IGDB : 503 Service Unavailable', kind: 'error' }]);
    // Reloaded after the failed enrichment too: each time its pieces' places, then its one piece.
    expect(p.sent('list_games')).toEqual([{ every: 1000 }, { fields: 'columns' }, { every: 1000 }, { fields: 'columns' }]);
    expect(store.meta.active).toBe(false);
    expect(store.scanning).toBe(false);
  });
});

describe('a game found by its id', () => {
  it('is the shown one through patches, removals and a new list, before and after the ids are indexed', async () => {
    vi.useFakeTimers();
    const p = fakeProgram();
    p.mem.handle('hide_game', () => null);
    store.games = [game(1), game(2), game(3)];
    expect(findGame(2)).toBe(store.games[1]);
    // The page idle: the ids are indexed.
    vi.runAllTimers();
    patchGame(2, { title: 'Bravo' });
    expect(findGame(2)).toBe(store.games[1]);
    expect(findGame(2)?.title).toBe('Bravo');
    await hideGame(store.games[0]);
    expect(findGame(1)).toBeUndefined();
    expect(findGame(3)).toBe(store.games[1]);
    patchGame(3, { favorite: true });
    expect(store.games.map((g) => [g.id, g.title, g.favorite])).toEqual([
      [2, 'Bravo', false],
      [3, 'Jeu 3', true],
    ]);
    // A list shown in place of it is not looked up in the old one's index.
    store.games = [game(4), game(2, { title: 'Autre' })];
    expect(findGame(3)).toBeUndefined();
    expect(findGame(2)?.title).toBe('Autre');
    vi.runAllTimers();
    expect(findGame(4)).toBe(store.games[0]);
    expect(findGame(3)).toBeUndefined();
  });
});

describe('the list after a scan', () => {
  const titles = ['Alpha', 'Bravo', 'Charlie', 'Delta'];
  async function shown() {
    const p = fakeProgram();
    p.games = titles.map((title, n) => game(n + 1, { title }));
    await reloadGames();
    expect(store.games.map((g) => g.title)).toEqual(titles);
    return p;
  }
  const wholeReads = (p: ReturnType<typeof fakeProgram>) => p.sent('list_games').filter((args) => args && 'every' in args).length;

  it('reads no game when the scan changed none', async () => {
    const p = await shown();
    const before = store.games;
    const asked = p.sent('list_games').length;
    p.mem.handle('scan_library', () => ({ added: 0, known: 4, skipped: 0, missing_files: 0, missing_folders: [], changed: [] }));
    await scanAndEnrich(true);
    expect(p.sent('list_games')).toHaveLength(asked);
    expect(store.games).toBe(before);
  });

  it('reads the games the scan named, one each, and puts them in the shown list', async () => {
    const p = await shown();
    const kept = store.games[0];
    const reads = wholeReads(p);
    p.games = [p.games[0], game(9, { title: 'bravo' }), p.games[2], { ...p.games[3], missing: true }];
    store.detailId = 2;
    p.mem.handle('scan_library', () => ({ added: 1, known: 3, skipped: 0, missing_files: 1, missing_folders: [], changed: [2, 4, 9] }));
    await scanAndEnrich(true);
    expect(wholeReads(p)).toBe(reads);
    expect(p.sent('list_games').slice(-3)).toEqual([2, 4, 9].map((gameId) => ({ gameId, fields: 'list' })));
    expect(store.games.map((g) => [g.id, g.title, g.missing ?? false])).toEqual([
      [1, 'Alpha', false],
      [9, 'bravo', false],
      [3, 'Charlie', false],
      [4, 'Delta', true],
    ]);
    expect(store.games[0]).toBe(kept);
    expect(store.detailId).toBe(null);
    expect(store.gamesComplete).toBe(true);
  });

  it.each<[string, number[] | null | undefined]>([
    ['could not name its changes', null],
    ['named more than the views follow one by one', Array.from({ length: 257 }, (_, i) => i + 1)],
    ['came from a program that names none', undefined],
  ])('reads the whole list again when the scan %s', async (_, changed) => {
    const p = await shown();
    const reads = wholeReads(p);
    p.games = [...p.games, game(5, { title: 'Echo' })];
    p.mem.handle('scan_library', () => ({ added: 1, known: 4, skipped: 0, missing_files: 0, missing_folders: [], changed }));
    await scanAndEnrich(true);
    expect(wholeReads(p)).toBe(reads + 1);
    expect(p.sent('list_games').some((args) => args && 'gameId' in args)).toBe(false);
    expect(store.games.map((g) => g.title)).toEqual([...titles, 'Echo']);
  });
});

describe('automatic rescan', () => {
  let hidden = false;

  beforeEach(() => {
    vi.useFakeTimers();
    hidden = false;
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
  });
  afterEach(() => vi.restoreAllMocks());

  function withSettings(s: Settings) {
    const p = fakeProgram();
    store.settings = s;
    return p;
  }

  it('scans every interval only while visible, idle, with a folder and no game running', async () => {
    const p = withSettings({ auto_scan_minutes: 5, folders: ['/jeux'] });
    scheduleAutoScan();
    await vi.advanceTimersByTimeAsync(5 * 60_000 - 1);
    expect(p.sent('scan_library')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.sent('scan_library')).toHaveLength(1);

    hidden = true;
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(1);
    hidden = false;

    store.running = [3];
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(1);
    store.running = [];

    store.scanning = true;
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(1);
    store.scanning = false;

    store.settings = { auto_scan_minutes: 5, folders: [] };
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(1);
    store.settings = { auto_scan_minutes: 5, folders: ['/jeux'] };

    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(2);
  });

  it.each([[undefined], [null], [0], [0.5], [-3]])('no timer with %j minutes', async (minutes) => {
    const p = withSettings({ auto_scan_minutes: minutes, folders: ['/jeux'] });
    scheduleAutoScan();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(24 * 3600_000);
    expect(p.sent('scan_library')).toHaveLength(0);
  });

  it('replaces the previous timer when rescheduled', async () => {
    const p = withSettings({ auto_scan_minutes: 1, folders: ['/jeux'] });
    scheduleAutoScan();
    store.settings = { auto_scan_minutes: 10, folders: ['/jeux'] };
    scheduleAutoScan();
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    expect(p.sent('scan_library')).toHaveLength(0);
  });

  it('caps a huge interval at the largest delay a timer honours instead of firing at once', async () => {
    const spy = vi.spyOn(globalThis, 'setInterval');
    const p = withSettings({ auto_scan_minutes: 4_000_000_000, folders: ['/jeux'] });
    scheduleAutoScan();
    expect(spy).toHaveBeenCalledWith(expect.any(Function), MAX_TIMER_MS);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(p.sent('scan_library')).toHaveLength(0);
  });
});

describe('events', () => {
  async function started(init: Parameters<typeof fakeProgram>[0] = {}) {
    const p = fakeProgram({ games: [game(7, { title: 'Metroid' })], ...init });
    await startApp();
    return p;
  }

  it('a started game joins running once and is announced', async () => {
    const p = await started();
    p.mem.emit('game-started', { game_id: 7 });
    p.mem.emit('game-started', { game_id: 7 });
    expect(store.running).toEqual([7]);
    expect(store.toasts.map((x) => x.message)).toEqual(['« Metroid » lancé.', '« Metroid » lancé.']);
  });

  it.each([
    [9, false, '', []],
    [10, false, '', [['« Metroid » fermé — < 1 min de jeu.', 'info']]],
    [3660, false, '', [['« Metroid » fermé — 1 h 01 de jeu.', 'info']]],
    [2, true, '', [["« Metroid » s'est arrêté immédiatement.", 'error']]],
    [2, true, 'ligne 1\nligne 2', [["« Metroid » s'est arrêté immédiatement.\nligne 1\nligne 2", 'error']]],
  ])('an exit after %s s (failed %s, detail %j) shows %j', async (secs, failed, detail, toasts) => {
    const p = await started({ running: [7] });
    expect(store.running).toEqual([7]);
    p.games[0].play_time_secs = secs;
    p.mem.emit('game-exited', { game_id: 7, secs, failed, detail });
    expect(store.running).toEqual([]);
    expect(store.toasts.map((x) => [x.message, x.kind])).toEqual(toasts);
    await settle();
    expect(store.games[0].play_time_secs).toBe(secs); // games reloaded
  });

  it('a failed run stays 12 seconds', async () => {
    vi.useFakeTimers();
    const p = await started();
    p.mem.emit('game-exited', { game_id: 7, secs: 1, failed: true, detail: 'x' });
    vi.advanceTimersByTime(11_999);
    expect(store.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);
  });

  it('progress events update the counters', async () => {
    const p = await started();
    p.mem.emit('scan-progress', { count: 40, file: '/x' });
    expect(store.scanCount).toBe(40);
    p.mem.emit('metadata-progress', { done: 1, total: 3, title: 'Metroid' });
    expect(store.meta).toEqual({ done: 1, total: 3, title: 'Metroid', active: true });
    p.mem.emit('metadata-progress', { done: 3, total: 3, title: '' });
    expect(store.meta.active).toBe(false);
  });

  it('a library change scans quietly only with a folder and no scan running', async () => {
    const p = await started();
    p.mem.emit('library-changed', null);
    await settle();
    expect(p.sent('scan_library')).toHaveLength(0);
    p.settings.folders = ['/jeux'];
    store.settings = { folders: ['/jeux'] };
    p.mem.emit('library-changed', null);
    p.mem.emit('library-changed', null);
    await settle(40);
    expect(p.sent('scan_library')).toHaveLength(1);
    expect(store.toasts).toEqual([]);
  });
});

describe('startApp', () => {
  it('loads settings, systems, games, running ids and engines, then listens once', async () => {
    const p = fakeProgram({
      settings: { language: 'en', theme: 'light', folders: ['/jeux'] },
      games: [game(1), game(2)],
      running: [2],
      engines: { ds: true },
    });
    await startApp();
    expect(store.ready).toBe(true);
    expect(store.settings).toEqual(p.settings);
    expect(store.systems).toHaveLength(3);
    expect(store.games.map((g) => g.id)).toEqual([1, 2]);
    expect(store.running).toEqual([2]);
    expect(store.engines).toEqual({ ds: true });
    expect(locale.current).toBe('en');
    for (const ev of ['game-started', 'game-exited', 'library-changed', 'scan-progress', 'metadata-progress']) {
      expect(p.mem.listenerCount(ev)).toBe(1);
    }
    await startApp();
    expect(p.mem.listenerCount('game-started')).toBe(1);
  });

  it('asks for the whole list without waiting for the settings', async () => {
    const p = fakeProgram({ settings: { language: 'en' }, games: Array.from({ length: 1500 }, (_, i) => game(i + 1)) });
    let answerSettings = () => {};
    p.mem.handle('get_settings', () => new Promise((r) => (answerSettings = () => r({ language: 'en' }))));
    const started = startApp();
    await settle(30);
    expect(p.sent('list_games')).toContainEqual({ every: LIST_PIECE });
    expect(store.ready).toBe(false);
    answerSettings();
    await started;
    expect(store.settings).toEqual({ language: 'en' });
    expect(store.games).toHaveLength(1500);
  });

  it('asks for more pieces ahead once the first screenful is drawn', async () => {
    const p = fakeProgram({ games: Array.from({ length: (PIECES_AHEAD + 3) * 1000 }, (_, i) => game(i + 1)) });
    const pieces = holdPieces(p);
    const started = startApp();
    await settle(30);
    expect(store.ready).toBe(true);
    expect(pieces).toHaveLength(1 + PIECES_AHEAD_AT_FIRST);
    // Once a frame has shown it, the next piece's landing asks for the wider run.
    await afterFrame();
    pieces[0]();
    await vi.waitFor(() => expect(pieces).toHaveLength(2 + PIECES_AHEAD));
    for (let i = 1; i < pieces.length; i++) {
      pieces[i]();
      await settle(30);
    }
    await started;
    expect(store.games).toHaveLength((PIECES_AHEAD + 3) * 1000);
  });

  it('shows a first screenful of a large library at once, then reads the rest in pieces and shows it whole', async () => {
    const p = fakeProgram({ games: Array.from({ length: 2301 }, (_, i) => game(i + 1, { notes: 'longue note' })) });
    const pieces = holdPieces(p);
    const started = startApp();
    await settle(30);
    // Until the first screenful is drawn, fewer pieces are asked for ahead.
    expect(pieces).toHaveLength(1 + PIECES_AHEAD_AT_FIRST);
    // The pieces do not reach the views one by one: the first screenful stays until the whole list lands.
    for (const answer of pieces) {
      expect([store.ready, store.games.length, store.gamesComplete, store.overview?.total]).toEqual([true, 300, false, 2301]);
      answer();
      await settle(30);
    }
    await started;
    const after = (id: number) => ({ afterTitle: `Jeu ${id}`, afterId: id });
    const until = (id: number) => ({ untilTitle: `Jeu ${id}`, untilId: id });
    const sent = p.sent('list_games');
    // The whole list first: where its pieces end, then its pieces.
    expect(sent.filter((a) => a.limit === undefined)).toEqual([
      { every: 1000 },
      { fields: 'columns', ...until(1000) },
      { fields: 'columns', ...after(1000), ...until(2000) },
      { fields: 'columns', ...after(2000) },
    ]);
    expect(sent[0]).toEqual({ every: 1000 });
    // Meanwhile the first screenful and the rows above the list, over the whole library.
    expect(sent.filter((a) => a.limit !== undefined)).toEqual([
      { limit: 300, fields: 'list' },
      { limit: 8, fields: 'list', order: 'last_played' },
      { limit: 8, fields: 'list', order: 'added_at' },
    ]);
    expect(store.games.map((g) => g.id)).toEqual(p.games.map((g) => g.id));
    expect(store.gamesComplete).toBe(true);
    expect(store.overview).toBeNull();
    // The list leaves the long texts to the detail dialog.
    expect('notes' in store.games[2000]).toBe(false);
  });

  it('makes and sorts in each piece in tasks after the one its reply came in, and lands the same list', async () => {
    const games = Array.from({ length: 2301 }, (_, i) => game(i + 1, { title: `Jeu ${(i * 7919) % 2301}` }));
    const p = fakeProgram({ games });
    const pieces = holdPieces(p);
    const started = startApp();
    await settle(30);
    const added = () => performance.getEntriesByName('list:piece-added').length;
    for (let i = 0; i < 3; i++) {
      expect(added()).toBe(i);
      pieces[i]();
      // The reply's own task and its microtasks leave the piece as it came.
      for (let m = 0; m < 20; m++) await Promise.resolve();
      expect(added()).toBe(i);
      await settle(30);
      expect(added()).toBe(i + 1);
    }
    await started;
    expect(store.games.map((g) => g.id)).toEqual(listGames(games, {}).map((g: { id: number }) => g.id));
    expect(store.gamesComplete).toBe(true);
  });

  it('leaves the work the page can do without until the whole list is in', async () => {
    const p = fakeProgram({ games: Array.from({ length: 1301 }, (_, i) => game(i + 1)) });
    const pieces = holdPieces(p);
    const started = startApp();
    let ranAt = 0;
    const run = vi.fn(() => (ranAt = performance.now()));
    afterStart(run);
    await settle(30);
    await new Promise((r) => setTimeout(r, 20));
    expect([store.ready, store.gamesComplete, run.mock.calls.length]).toEqual([true, false, 0]);
    for (const answer of pieces) answer();
    await started;
    const landed = performance.now();
    await new Promise((r) => setTimeout(r, 20));
    // Then a quiet moment: the first keys after the landing come first.
    expect([store.gamesComplete, run.mock.calls.length]).toEqual([true, 0]);
    // Timers may come late on a loaded machine: waited for, then checked against the landing.
    await vi.waitFor(() => expect(run).toHaveBeenCalled(), { timeout: QUIET_AFTER_KEY_MS + 3000, interval: 10 });
    expect(ranAt - landed).toBeGreaterThanOrEqual(QUIET_AFTER_KEY_MS - 50);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('counts a library that fits the first screenful at once, and lists it whole after a failed first request', async () => {
    const p = fakeProgram({ games: [game(1), game(2)] });
    let calls = 0;
    p.mem.handle('list_games', (args) => {
      if (calls++ === 0) throw 'occupé';
      return listGames(p.games, args);
    });
    await startApp();
    expect(store.ready).toBe(true);
    expect(store.games).toHaveLength(2);
    expect(store.gamesComplete).toBe(true);
    expect(store.toasts).toEqual([]);
    freshPage();
    const q = fakeProgram({ games: [game(1), game(2)] });
    await startApp();
    expect(q.sent('list_games')).toContainEqual({ limit: 300, fields: 'list' });
    expect(store.games).toHaveLength(2);
    expect(store.toasts).toEqual([]);
    expect(store.gamesComplete).toBe(true);
  });

  it('goes on after failures and is ready with what loaded', async () => {
    const p = fakeProgram({ games: [game(1)] });
    p.mem.handle('get_settings', () => {
      throw 'Paramètres illisibles';
    });
    p.mem.handle('list_systems', () => {
      throw 'boom';
    });
    p.mem.handle('engines_status', () => {
      throw 'silencieux';
    });
    Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });
    await startApp();
    expect(store.ready).toBe(true);
    expect(store.settings).toBeNull();
    expect(locale.current).toBe('en');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(store.games).toHaveLength(1);
    expect(store.engines).toEqual({});
    expect(store.toasts.map((x) => x.message)).toEqual(['boom']);
  });

  it('scans quietly at start only with auto_scan and a folder', async () => {
    const p = fakeProgram({ settings: { auto_scan: true, folders: [] } });
    await startApp();
    await settle(30);
    expect(p.sent('scan_library')).toHaveLength(0);
    freshPage();
    const q = fakeProgram({ settings: { auto_scan: true, folders: ['/jeux'] } });
    await startApp();
    await settle(30);
    expect(q.sent('scan_library')).toHaveLength(1);
  });
});

describe('whole-list reloads and single games', () => {
  // A library of `n` games whose list_games answers wait for the test's word.
  function heldLibrary(n: number) {
    const p = fakeProgram({ games: Array.from({ length: n }, (_, i) => game(i + 1)) });
    const waiting: (() => void)[] = [];
    p.mem.handle('list_games', (args) => {
      const answer = listGames(p.games, args);
      return new Promise((resolve) => waiting.push(() => resolve(answer)));
    });
    const answerNext = async () => {
      await settle();
      waiting.shift()?.();
      await settle();
    };
    // Answers each piece as it is asked for, `before` each answer, until `load` is over.
    const answerAll = async (load: Promise<unknown>, before = () => {}) => {
      let done = false;
      void load.finally(() => (done = true)).catch(() => {});
      for (;;) {
        await vi.waitFor(() => expect(done || waiting.length > 0).toBe(true));
        if (waiting.length === 0) return load;
        before();
        await answerNext();
      }
    };
    return { p, waiting, answerNext, answerAll };
  }

  it('a game changed or removed while the whole list is on its way stays so when the list lands', async () => {
    const { p, answerNext } = heldLibrary(2500);
    p.mem.handle('set_favorite', () => null);
    p.mem.handle('hide_game', () => null);
    store.games = p.games.slice(0, 10);
    const reload = reloadGames();
    await answerNext(); // where the pieces end
    await answerNext(); // games 1 to 1000
    // Changed in the program before its piece is read, and after.
    p.games[1799] = { ...p.games[1799], favorite: true };
    await toggleFavorite(store.games[4]);
    await toggleFavorite({ ...p.games[1799], favorite: false });
    await hideGame(store.games[5]);
    p.games.splice(5, 1);
    await answerNext();
    await answerNext();
    await reload;
    expect(store.games).toHaveLength(2499);
    expect(store.games.find((g) => g.id === 5)?.favorite).toBe(true);
    expect(store.games.find((g) => g.id === 1800)?.favorite).toBe(true);
    expect(store.games.find((g) => g.id === 6)).toBeUndefined();
  });

  it.each([
    ['one piece', 900, 1],
    ['two pieces', 1500, 2],
    ['eleven pieces', 10_500, 11],
  ])('asks for the next piece while it sorts one in, never more, and lands them in order (%s)', async (_, n, count) => {
    const { p, waiting, answerNext, answerAll } = heldLibrary(n);
    const reload = reloadGames();
    await answerNext(); // where the pieces end
    // Every later reply would wait in the page's queue, in front of a typed key.
    let most = 0;
    await answerAll(reload, () => void (most = Math.max(most, waiting.length)));
    expect(most).toBe(Math.min(count, 1 + PIECES_AHEAD));
    expect(p.sent('list_games')).toHaveLength(1 + count);
    expect(store.games.map((g) => g.id)).toEqual(p.games.map((g) => g.id));
  });

  it('a later piece that comes first waits for the one before it, and the one after it is asked for as that one lands', async () => {
    // Two pieces more than are asked for at once.
    const { p, waiting, answerNext, answerAll } = heldLibrary((PIECES_AHEAD + 2) * 1000 + 500);
    const reload = reloadGames();
    await answerNext(); // where the pieces end
    expect(waiting).toHaveLength(1 + PIECES_AHEAD);
    waiting.splice(1, 1)[0]();
    await settle();
    expect(waiting).toHaveLength(PIECES_AHEAD);
    await answerNext();
    // The piece already there is sorted in a task of its own: the ones after both are asked for.
    await vi.waitFor(() => expect(waiting).toHaveLength(1 + PIECES_AHEAD));
    await answerAll(reload);
    expect(store.games.map((g) => g.id)).toEqual(p.games.map((g) => g.id));
  });

  it('a game changed while the views\' first work on a large list is made ahead stays changed when the list lands', async () => {
    const { p, waiting, answerNext } = heldLibrary(PREPARE_AHEAD_FROM + 500);
    p.mem.handle('set_favorite', () => null);
    // Changed just after the last piece is sorted in: while the work ahead runs, a task at a time.
    let added = 0;
    const marks = vi.spyOn(performance, 'mark').mockImplementation((name: string) => {
      if (name === 'list:piece-added' && ++added === 11) queueMicrotask(() => patchGame(7, { favorite: true }));
      return undefined as unknown as PerformanceMark;
    });
    const reload = reloadGames();
    while (waiting.length > 0) await answerNext();
    await reload;
    marks.mockRestore();
    expect(added).toBe(11);
    expect(store.games).toHaveLength(PREPARE_AHEAD_FROM + 500);
    expect(store.games.find((g) => g.id === 7)?.favorite).toBe(true);
  });

  it('a later reload replaces one still on its way, and both end with its list', async () => {
    const { p, waiting, answerNext } = heldLibrary(2500);
    const first = reloadGames();
    await answerNext(); // the first's places: its pieces are asked for
    await answerNext(); // its first piece
    p.games = p.games.slice(0, 1200);
    const second = reloadGames();
    let firstDone = false;
    void first.then(() => (firstDone = true));
    // The latest asked answered first: the second's list lands before the first's last pieces come.
    while (waiting.length > 0) {
      await settle();
      waiting.pop()?.();
      await settle();
    }
    await Promise.all([first, second]);
    expect(firstDone).toBe(true);
    expect(store.games).toHaveLength(1200);
    // The first sorted in no piece once the second began, and the second read its own places.
    expect(p.sent('list_games').filter((a) => a.every !== undefined)).toHaveLength(2);
    expect(p.sent('list_games')).toHaveLength(1 + 3 + 1 + 2);
  });

  it('a list read again keeps the one shown when nothing changed, and else changes only the games that differ', async () => {
    const p = fakeProgram({ games: Array.from({ length: 1500 }, (_, i) => game(i + 1, { tags: i % 2 ? [] : ['Coop'] })) });
    await reloadGames();
    const shown = store.games;
    const view = new PreparedLibrary(shown);
    view.tags();
    await reloadGames();
    expect(store.games).toBe(shown);

    p.games[10] = { ...p.games[10], favorite: true };
    p.games.splice(21, 1);
    p.games.push(game(5000, { title: 'Zz Nouveau' }));
    await reloadGames();
    expect(store.games.map((g) => g.id)).toEqual(p.games.map((g) => g.id));
    expect(store.games[10].favorite).toBe(true);
    expect(store.games[11]).toBe(shown[11]);
    expect(store.games[1000]).toBe(shown[1001]);
    // The views follow the three changes instead of working the list out again.
    expect(new PreparedLibrary(store.games, view).tags()).toBe(view.tags());
  });

  it.each([
    ['nothing changed', (games: Game[]) => games, 0],
    ['one game new, one changed', (games: Game[]) => {
      const out = games.map((g) => (g.id === 1500 ? { ...g, favorite: true } : g));
      out.splice(700, 0, game(9000, { title: 'Jeu 700 bis' }));
      return out;
    }, 2],
    ['many games changed', (games: Game[]) => games.map((g) => (g.id % 5 ? g : { ...g, rating: 4 })), 500],
  ])('a list read again over the whole one shown (%s) is put in title order only when taken whole', async (_, change, changed) => {
    const p = fakeProgram({ games: Array.from({ length: 2500 }, (_, i) => game(i + 1)) });
    await reloadGames();
    const shown = store.games;
    p.games = change(p.games);
    // Every title comparison goes through the collator's compare.
    const compare = vi.spyOn(Intl.Collator.prototype, 'compare', 'get');
    await reloadGames();
    const compared = compare.mock.calls.length;
    compare.mockRestore();
    expect(store.games.map((g) => [g.id, g.favorite, g.rating])).toEqual(p.games.map((g) => [g.id, g.favorite, g.rating]));
    const kept = store.games.filter((g, i) => g === shown[i - (i > 700 && changed === 2 ? 1 : 0)]).length;
    expect(kept).toBe(2500 - (changed === 2 ? 1 : changed));
    if (changed <= 2) expect(compared).toBe(0);
    else expect(compared).toBeGreaterThanOrEqual(2499);
  });

  it.each([
    ['the game changed', { play_time_secs: 600 }, [1, 2], { play_time_secs: 600 }],
    ['the game left the library', null, [1], undefined],
  ])('a game that exited is read alone: %s', async (_, change, ids, fields) => {
    const p = fakeProgram({ games: [game(1), game(2, { title: 'Metroid' })] });
    await startApp();
    store.detailId = 2;
    if (change) p.games[1] = { ...p.games[1], ...change };
    else p.games.splice(1, 1);
    const before = p.sent('list_games').length;
    p.mem.emit('game-exited', { game_id: 2, secs: 0, failed: false, detail: '' });
    await settle();
    expect(p.sent('list_games').slice(before)).toEqual([{ gameId: 2, fields: 'list' }]);
    expect(store.games.map((g) => g.id)).toEqual(ids);
    if (fields) expect(store.games[1]).toMatchObject(fields);
    else expect(store.detailId).toBeNull();
  });

  it.each([
    ['a chosen file', '/img/new.png', { updated: 0, failed: 0 }, [{ gameId: 1, fields: 'list' }]],
    ['a looked-up cover', null, { updated: 1, failed: 0 }, [{ gameId: 1, fields: 'list' }]],
    // The lookup filled other games too: the whole list, in pieces.
    ['a lookup that filled others', null, { updated: 3, failed: 0 }, [{ every: 1000 }, { fields: 'columns' }]],
  ])('a cover change from %s reads the game with its cover version', async (_, path, report, reads) => {
    const p = fakeProgram({ games: [game(1, { cover_path: '/d/covers/1.png', cover_version: 1 })] });
    p.mem.handle('set_game_cover', () => {
      p.games[0] = { ...p.games[0], cover_path: '/d/covers/1.png', cover_version: 2 };
      return '/d/covers/1.png';
    });
    p.mem.handle('enrich_missing_metadata', () => report);
    store.games = [...p.games];
    await setCover(store.games[0], path);
    expect(p.sent('list_games')).toEqual(reads);
    expect(coverUrl(store.games[0])).toBe('/asset/%2Fd%2Fcovers%2F1.png?v=2');
    expect(store.toasts).toEqual([]);
  });
});
