import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { shortcutFor } from './shortcuts';
import { sidebarEntries, welcomeVisible } from './nav';
import { rememberedSize, trackWindowSize } from './window-size';
import { addDroppedFolders } from './drops';
import { installErrorReporting } from './errors';
import { fakeProgram, freshPage, game, settle, system } from '../test/backend';

describe('keyboard shortcuts', () => {
  const input = document.createElement('input');
  const textarea = document.createElement('textarea');
  const select = document.createElement('select');
  const button = document.createElement('button');
  const closed = { shortcutsOpen: false, detailOpen: false };
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean }> = {}, target: EventTarget | null = document.body) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    target,
    ...mods,
  });

  it.each([
    ['? on the page', key('?'), closed, { type: 'toggleShortcuts' }],
    ['? on a button', key('?', {}, button), closed, { type: 'toggleShortcuts' }],
    ['? in the search field', key('?', {}, input), closed, null],
    ['? in a text area', key('?', {}, textarea), closed, null],
    ['? in a list', key('?', {}, select), closed, null],
    ['Escape with the overlay and the detail open', key('Escape'), { shortcutsOpen: true, detailOpen: true }, { type: 'closeShortcuts' }],
    ['Escape with the detail open', key('Escape'), { shortcutsOpen: false, detailOpen: true }, { type: 'closeDetail' }],
    ['Escape with the welcome open', key('Escape'), { ...closed, welcomeOpen: true }, { type: 'closeWelcome' }],
    ['Escape with the overlay over the welcome', key('Escape'), { shortcutsOpen: true, detailOpen: false, welcomeOpen: true }, { type: 'closeShortcuts' }],
    ['Escape with nothing open', key('Escape'), closed, null],
    ['Ctrl+K', key('k', { ctrlKey: true }), closed, { type: 'togglePalette' }],
    ['Cmd+K', key('k', { metaKey: true }), closed, { type: 'togglePalette' }],
    ['K alone', key('k'), closed, null],
    ['Ctrl+1', key('1', { ctrlKey: true }), closed, { type: 'view', view: 'library' }],
    ['Ctrl+3', key('3', { ctrlKey: true }), closed, { type: 'view', view: 'android' }],
    ['Ctrl+6', key('6', { ctrlKey: true }), closed, { type: 'view', view: 'settings' }],
    ['Ctrl+7', key('7', { ctrlKey: true }), closed, null],
    ['3 alone', key('3'), closed, null],
    ['Ctrl with the AZERTY 1 key (&)', { ...key('&', { ctrlKey: true }), code: 'Digit1' }, closed, { type: 'view', view: 'library' }],
    ['Ctrl with the AZERTY 2 key (é)', { ...key('é', { ctrlKey: true }), code: 'Digit2' }, closed, { type: 'view', view: 'systems' }],
    ['Ctrl with keypad 4, Num Lock off', { ...key('ArrowLeft', { ctrlKey: true }), code: 'Numpad4' }, closed, { type: 'view', view: 'controllers' }],
    ['Ctrl with the AZERTY 7 key (è)', { ...key('è', { ctrlKey: true }), code: 'Digit7' }, closed, null],
    ['the AZERTY 1 key alone', { ...key('&'), code: 'Digit1' }, closed, null],
  ])('%s', (_name, ev, state, action) => {
    expect(shortcutFor(ev, state)).toEqual(action);
  });
});

describe('sidebar', () => {
  const t = (k: string) => `<${k}>`;
  const systems = [system('gamecube_wii', 'GC'), system('ds', 'DS'), system('switch', 'Switch'), system('ps1', 'PS1')];

  it('lists systems with games or an installed emulator, in table order, with counts', () => {
    const games = [game(1, { system: 'ps1' }), game(2, { system: 'ds' }), game(3, { system: 'ps1' })];
    const entries = sidebarEntries(games, systems, { switch: true, gamecube_wii: false }, t);
    expect(entries.map((e) => [e.id, e.label, e.icon, e.count])).toEqual([
      ['library', '<nav.library>', 'library', 3],
      ['system:ds', 'DS', 'melonds', 1],
      ['system:switch', 'Switch', 'switch', 0],
      ['system:ps1', 'PS1', 'console', 2],
      ['systems', '<nav.systems>', 'console', undefined],
      ['android', 'Android', 'android', undefined],
      ['controllers', '<nav.controllers>', 'gamepad', undefined],
      ['display', '<nav.display>', 'monitor', undefined],
    ]);
  });
});

describe('welcome overlay', () => {
  const base = { ready: true, settings: { folders: [] as string[] }, welcomeDismissed: false, games: [] as unknown[] };
  it.each([
    ['first start', base, true],
    ['before start-up ends', { ...base, ready: false }, false],
    ['settings not loaded', { ...base, settings: null }, false],
    ['closed earlier', { ...base, welcomeDismissed: true }, false],
    ['one folder', { ...base, settings: { folders: ['/jeux'] } }, false],
    ['one game', { ...base, games: [{}] }, false],
    ['folders absent', { ...base, settings: {} }, true],
  ])('%s: %s', (_n, inputs, shown) => {
    expect(welcomeVisible(inputs)).toBe(shown);
  });
});

describe('window size', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['{"w":900,"h":600}', { w: 900, h: 600 }],
    ['{"w":860,"h":560}', { w: 860, h: 560 }],
    ['{"w":800,"h":600}', null],
    ['{"w":900,"h":500}', null],
    ['{"w":"900","h":600}', null],
    ['not json', null],
  ])('remembered %s gives %j', (stored, size) => {
    localStorage.setItem('lumavrik.window', stored);
    expect(rememberedSize()).toEqual(size);
  });

  it('restores the remembered size and stores the size once resizing settles', async () => {
    localStorage.setItem('lumavrik.window', '{"w":900,"h":600}');
    const calls: [number, number][] = [];
    const stop = trackWindowSize(window, async (w, h) => void calls.push([w, h]));
    expect(calls).toEqual([[900, 600]]);
    Object.assign(window, { innerWidth: 1000, innerHeight: 700 });
    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersByTime(399);
    Object.assign(window, { innerWidth: 1010, innerHeight: 710 });
    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersByTime(399);
    expect(localStorage.getItem('lumavrik.window')).toBe('{"w":900,"h":600}');
    vi.advanceTimersByTime(1);
    expect(JSON.parse(localStorage.getItem('lumavrik.window')!)).toEqual({ w: 1010, h: 710 });
    stop();
  });

  it('a refused resize is ignored', async () => {
    localStorage.setItem('lumavrik.window', '{"w":900,"h":600}');
    const stop = trackWindowSize(window, () => Promise.reject('refusé'));
    await vi.advanceTimersByTimeAsync(0);
    stop();
  });
});

describe('file drops', () => {
  it('adds folders one after the other, leaves packages alone, then scans once', async () => {
    const order: string[] = [];
    let running = 0;
    await addDroppedFolders(
      ['/jeux/snes', '/tmp/app.APK', '/jeux/gba'],
      async (p) => {
        running++;
        expect(running).toBe(1);
        await settle();
        order.push(p);
        running--;
        return true;
      },
      async () => void order.push('scan'),
    );
    expect(order).toEqual(['/jeux/snes', '/jeux/gba', 'scan']);
  });

  it.each([
    ['no folder was added', ['/pas/un/dossier'], []],
    ['only packages were dropped', ['/dl/jeu.apk'], []],
  ])('does not scan when %s', async (_n, paths, want) => {
    const order: string[] = [];
    await addDroppedFolders(paths, async () => false, async () => void order.push('scan'));
    expect(order).toEqual(want);
  });
});

describe('error reporting', () => {
  beforeEach(() => freshPage());
  afterEach(() => freshPage());

  it('sends script errors and unhandled rejections to the program log', async () => {
    const p = fakeProgram();
    const stop = installErrorReporting(window);
    window.dispatchEvent(new ErrorEvent('error', { message: 'x is undefined', filename: 'http://127.0.0.1/assets/index.js', lineno: 42 }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.assign(rejection, { reason: 'Impossible d\'ouvrir le dossier : introuvable' });
    window.dispatchEvent(rejection);
    const withError = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.assign(withError, { reason: new TypeError('boom') });
    window.dispatchEvent(withError);
    stop();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after stop' }));
    await settle();
    expect(p.sent('log_client_error').map((a) => a.message)).toEqual([
      'x is undefined @ http://127.0.0.1/assets/index.js:42',
      "Promesse rejetée : Impossible d'ouvrir le dossier : introuvable",
      'Promesse rejetée : TypeError: boom',
    ]);
  });

  it('a failing report is swallowed', async () => {
    const p = fakeProgram();
    p.mem.handle('log_client_error', () => {
      throw 'programme arrêté';
    });
    const stop = installErrorReporting(window);
    const seen: unknown[] = [];
    const guard = (e: PromiseRejectionEvent) => seen.push(e.reason);
    window.addEventListener('unhandledrejection', guard);
    window.dispatchEvent(new ErrorEvent('error', { message: 'x' }));
    await settle();
    window.removeEventListener('unhandledrejection', guard);
    stop();
    expect(seen).toEqual([]);
  });
});
