import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import App from './App.svelte';
import { store, showToast, scanAndEnrich } from './lib/store.svelte';
import { fakeProgram, freshPage, game, settle, type FakeProgram } from './test/backend';
import { afterFrame } from './lib/next-frame';

let app: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

async function start(init: Parameters<typeof fakeProgram>[0] = {}): Promise<FakeProgram> {
  const p = fakeProgram(init);
  target = document.createElement('div');
  document.body.appendChild(target);
  app = mount(App, { target });
  flushSync();
  // The view comes a frame after the sidebar.
  await afterFrame();
  await settle(40);
  flushSync();
  return p;
}

function press(key: string, mods: KeyboardEventInit = {}, on: EventTarget = document.body) {
  on.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));
  flushSync();
}

const text = () => target.textContent ?? '';
const q = <T extends Element = HTMLElement>(sel: string) => target.ownerDocument.querySelector<T>(sel);

beforeEach(() => {
  freshPage();
  localStorage.clear();
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  target?.remove();
  freshPage();
});

describe('page shell', () => {
  it('greets a first start and stays closed once dismissed', async () => {
    await start();
    expect(q('[data-testid="welcome"]')?.textContent).toContain('Bienvenue dans Lumavrik');
    const later = [...target.querySelectorAll('button')].find((b) => b.textContent === 'Plus tard')!;
    later.click();
    flushSync();
    expect(q('[data-testid="welcome"]')).toBeNull();
  });

  it.each([
    ['a folder', { settings: { folders: ['/jeux'] } }],
    ['a game', { games: [game(1)] }],
  ])('does not greet a user with %s', async (_n, init) => {
    await start(init);
    expect(q('[data-testid="welcome"]')).toBeNull();
  });

  it('welcome start detects emulators, installs melonDS when none found, then opens the settings', async () => {
    const p = await start();
    p.mem.handle('apply_detected_engines', () => [{ system: 'ps1', path: '/bin/duck' }]);
    p.mem.handle('install_engine', () => {
      throw 'réseau indisponible';
    });
    [...target.querySelectorAll('button')].find((b) => b.textContent === 'Commencer')!.click();
    await settle(40);
    flushSync();
    expect(p.sent('install_engine')).toEqual([{ system: 'ds' }]);
    expect(q('[data-testid="welcome"]')).toBeNull();
    expect(q('[data-view="settings"]')).not.toBeNull();
    // The failed install is said, and stays long enough to be read on the settings page.
    expect(store.toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'réseau indisponible']]);
  });

  it('switches views with Ctrl+digit and toggles the shortcuts overlay with ?', async () => {
    await start({ games: [game(1)] });
    press('3', { ctrlKey: true });
    expect(q('[data-view="android"]')).not.toBeNull();
    press('7', { ctrlKey: true });
    expect(q('[data-view="android"]')).not.toBeNull();
    press('?');
    expect(text()).toContain('Raccourcis clavier');
    press('Escape');
    expect(text()).not.toContain('Raccourcis clavier');
  });

  it('Escape closes only the shortcuts overlay when it covers an open detail', async () => {
    await start({ games: [game(1, { title: 'Metroid' })] });
    store.detailId = 1;
    flushSync();
    press('?');
    press('Escape');
    expect(text()).not.toContain('Raccourcis clavier');
    expect(q('[data-testid="game-detail"]')).not.toBeNull();
    press('Escape');
    expect(q('[data-testid="game-detail"]')).toBeNull();
  });

  it('Ctrl+K opens the palette, which finds a page and goes there', async () => {
    await start({ games: [game(1)] });
    press('k', { ctrlKey: true });
    const input = q<HTMLInputElement>('.backdrop-palette input')!;
    expect(input).not.toBeNull();
    expect(input.value).toBe('');
    expect(q('.backdrop-palette')!.textContent).toContain('Paramètres');
    input.value = 'par';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    const options = [...document.querySelectorAll('.backdrop-palette [role="option"]')].map((o) => o.textContent?.replace(/\s+/g, ' ').trim());
    expect(options).toEqual(['Page Paramètres']);
    press('?', {}, input); // typed in the field: no overlay
    expect(text()).not.toContain('Raccourcis clavier');
    press('Enter', {}, input);
    await settle();
    flushSync();
    expect(q('.backdrop-palette')).toBeNull();
    expect(q('[data-view="settings"]')).not.toBeNull();
  });

  it('the palette opens a game with the arrow keys and Enter', async () => {
    await start({ games: [game(1, { title: 'Mario Kart' }), game(2, { title: 'Mario Party' })] });
    press('k', { metaKey: true });
    const input = q<HTMLInputElement>('.backdrop-palette input')!;
    input.value = 'mario';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    press('ArrowDown', {}, input);
    press('ArrowDown', {}, input);
    press('ArrowUp', {}, input);
    press('Enter', {}, input);
    expect(store.detailId).toBe(1);
    expect(q('.backdrop-palette')).toBeNull();
  });

  it('changes the language of every text at once', async () => {
    const p = await start({ settings: { folders: ['/jeux'], language: 'fr' } });
    let release!: () => void;
    p.mem.handle('save_settings', ({ settings }) =>
      new Promise<void>((r) => (release = () => r(void (p.settings = settings as typeof p.settings)))),
    );
    press('6', { ctrlKey: true });
    await settle(20);
    flushSync();
    expect(text()).toContain('Bibliothèque');
    const select = q<HTMLSelectElement>('[data-testid="language"]')!;
    select.value = 'en';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    // before the save answers
    expect(text()).toContain('Library');
    expect(text()).not.toContain('Bibliothèque');
    expect(document.documentElement.lang).toBe('en');
    await settle(20); // the save reads the stored record first
    release();
    await settle(20);
    expect(p.settings.language).toBe('en');
  });

  it('shows program texts as text, never as markup, with line breaks kept', async () => {
    await start({ games: [game(1, { title: '<img src=x onerror="window.__pwned=1">' })] });
    expect(target.querySelector('img')).toBeNull();
    expect(text()).toContain('<img src=x onerror="window.__pwned=1">');
    showToast('<b>Échec</b>\nligne 2', 'error');
    flushSync();
    const toast = document.querySelector('[data-testid="toast"] .message')!;
    expect(toast.textContent).toBe('<b>Échec</b>\nligne 2');
    expect(toast.querySelector('b')).toBeNull();
  });

  it('a system without games gets a sidebar entry once its emulator is installed', async () => {
    await start({ games: [game(1, { system: 'ds' })] });
    const labels = () => [...target.querySelectorAll('.nav-item')].map((l) => l.getAttribute('aria-label'));
    expect(labels()).not.toContain('PlayStation — PS1');
    store.engines = { ps1: true };
    flushSync();
    expect(labels()).toContain('PlayStation — PS1');
  });

  it('adds dropped folders but not packages', async () => {
    const p = await start({ settings: { folders: ['/jeux'] } });
    p.mem.handle('add_library_path', ({ path }) => path);
    p.mem.emit('shell.drag-drop', { type: 'enter', paths: [] });
    flushSync();
    expect(q('.drop-frame')).not.toBeNull();
    p.mem.emit('shell.drag-drop', { type: 'drop', paths: ['/nouveaux', '/dl/jeu.apk'] });
    flushSync();
    expect(q('.drop-frame')).toBeNull();
    await settle(40);
    expect(p.sent('add_library_path')).toEqual([{ path: '/nouveaux' }]);
  });

  it('adds and scans every dropped folder, and an open settings page lists them at once', async () => {
    const p = await start({ settings: { folders: ['/jeux'] } });
    press('6', { ctrlKey: true });
    await settle(40);
    flushSync();
    p.mem.handle('add_library_path', ({ path }) => {
      p.settings.folders = [...(p.settings.folders ?? []), path as string];
      return path;
    });
    // A scan takes a while: the later folders arrive while it walks.
    const walked: string[][] = [];
    p.mem.handle('scan_library', async () => {
      walked.push([...(p.settings.folders ?? [])]);
      await settle(20);
      return { added: 1, known: 0, skipped: 0, missing_files: 0, missing_folders: [] };
    });
    p.mem.emit('shell.drag-drop', { type: 'drop', paths: ['/snes', '/gba', '/psp'] });
    await settle(200);
    flushSync();
    expect(p.sent('add_library_path')).toEqual([{ path: '/snes' }, { path: '/gba' }, { path: '/psp' }]);
    expect(walked.at(-1)).toEqual(['/jeux', '/snes', '/gba', '/psp']);
    const listed = [...target.querySelectorAll('.folders .path')].map((x) => x.textContent);
    expect(listed).toEqual(['/jeux', '/snes', '/gba', '/psp']);
  });

  it('a folder added while a scan runs is scanned once that scan ends', async () => {
    const p = await start({ settings: { folders: ['/jeux'] } });
    let finish!: () => void;
    const walked: string[][] = [];
    p.mem.handle('scan_library', () => {
      walked.push([...(p.settings.folders ?? [])]);
      return walked.length === 1
        ? new Promise((r) => (finish = () => r({ added: 0, known: 0, skipped: 0, missing_files: 0, missing_folders: [] })))
        : { added: 1, known: 0, skipped: 0, missing_files: 0, missing_folders: [] };
    });
    p.mem.handle('add_library_path', ({ path }) => {
      p.settings.folders = [...(p.settings.folders ?? []), path as string];
      return path;
    });
    void scanAndEnrich(true);
    await settle(10);
    p.mem.emit('shell.drag-drop', { type: 'drop', paths: ['/snes'] });
    await settle(40);
    expect(walked).toEqual([['/jeux']]);
    finish();
    await settle(80);
    expect(walked).toEqual([['/jeux'], ['/jeux', '/snes']]);
  });

  it('restores the remembered window size through the shell', async () => {
    localStorage.setItem('lumavrik.window', '{"w":900,"h":600}');
    const p = fakeProgram();
    const sizes: unknown[] = [];
    p.mem.handleShell('window.setSize', (a) => void sizes.push(a));
    target = document.createElement('div');
    document.body.appendChild(target);
    app = mount(App, { target });
    await settle(20);
    expect(sizes).toEqual([{ width: 900, height: 600 }]);
  });
});
