import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import EnginePage from './EnginePage.svelte';
import { store } from '../lib/store.svelte';
import { fakeProgram, freshPage, game, system, type FakeProgram } from '../test/backend';
import { render, cleanup, type Mounted } from '../test/mount';
import type { SystemInfo } from '../lib/types';

const DS: SystemInfo = {
  ...system('ds', 'Nintendo DS'),
  emulator: 'melonDS',
  can_install: true,
  download_page: 'https://melonds.kuribo64.net/downloads.php',
};
const PS1: SystemInfo = { ...system('ps1', 'PlayStation'), emulator: 'DuckStation', bios_files: ['scph'] };
const SWITCH: SystemInfo = { ...system('switch', 'Nintendo Switch'), emulator: 'Ryujinx', bios_files: ['prod.keys'] };

let p: FakeProgram;

async function open(
  id: string,
  init: Parameters<typeof fakeProgram>[0] = {},
  setup: (p: FakeProgram) => void = () => {},
): Promise<Mounted> {
  p = fakeProgram({ systems: [DS, PS1, SWITCH], ...init, settings: { language: 'fr', ...init.settings } });
  store.systems = p.systems;
  p.mem.handle('switch_keys_status', () => ({ found: false, path: null }));
  p.mem.handle('bios_status', () => ({ required: ['scph'], dir: null, found: [], missing: ['scph'] }));
  setup(p);
  return render(EnginePage, { system: id });
}

const toasts = () => store.toasts.map((x) => [x.kind, x.message]);

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  freshPage();
});

describe('emulator page', () => {
  it('shows the configured path and arguments, and the state of the emulator', async () => {
    const m = await open('ds', {
      settings: { melonds_path: '/opt/melonDS/melonDS', melonds_args: '-f' },
      engines: { ds: true },
    });
    expect(m.q<HTMLInputElement>('input.path')!.value).toBe('/opt/melonDS/melonDS');
    expect(m.q<HTMLInputElement>('input[aria-label="Arguments supplémentaires"]')!.value).toBe('-f');
    expect(m.q('.pill.state')!.textContent!.trim()).toBe('Installé');
    expect(m.text()).toContain('Nintendo DS — melonDS');
  });

  it('offers the download page only while not installed, and opens the emulator only once installed', async () => {
    let m = await open('ds');
    expect(m.q<HTMLInputElement>('input.path')!.value).toBe('Non configuré');
    expect(m.button(/Page de téléchargement/)).toBeTruthy();
    expect(m.button(/Ouvrir l'émulateur/).disabled).toBe(true);
    expect(() => m.button(/Vérifier les mises à jour/)).toThrow();
    cleanup();

    m = await open('ds', { settings: { melonds_path: '/x' }, engines: { ds: true } });
    expect(() => m.button(/Page de téléchargement/)).toThrow();
    expect(m.button(/Ouvrir l'émulateur/).disabled).toBe(false);
    expect(m.button(/Vérifier les mises à jour/)).toBeTruthy();
  });

  it('a refused download page shows its address for 9 seconds', async () => {
    const m = await open('ds');
    p.mem.handle('open_url', () => {
      throw 'Adresse non autorisée';
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await m.click(/Page de téléchargement/);
    expect(toasts()).toEqual([['info', DS.download_page]]);
    vi.advanceTimersByTime(8999);
    expect(store.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);
  });

  it('installs: the button reads "Installation..." and is disabled while it runs; success reloads the page', async () => {
    const m = await open('ds');
    let finish!: () => void;
    p.mem.handle('install_engine', () => new Promise<void>((r) => (finish = r)));
    await m.click('Installer');
    expect(m.button('Installation...').disabled).toBe(true);
    p.settings.melonds_path = '/data/engines/ds/melonDS';
    p.engines = { ds: true };
    finish();
    await m.update();
    expect(p.sent('install_engine')).toEqual([{ system: 'ds' }]);
    expect(toasts()).toEqual([['success', 'Installé']]);
    expect(m.q<HTMLInputElement>('input.path')!.value).toBe('/data/engines/ds/melonDS');
    expect(m.button('Installer').disabled).toBe(false);
  });

  it('a failed install shows its error for 10 seconds', async () => {
    const m = await open('ds');
    p.mem.handle('install_engine', () => {
      throw 'Téléchargement impossible';
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await m.click('Installer');
    expect(toasts()).toEqual([['error', 'Téléchargement impossible']]);
    vi.advanceTimersByTime(9999);
    expect(store.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);
  });

  it.each([
    ['two detections', [{ system: 'ds' }, { system: 'ps1' }], false, ['success', '2 émulateur(s) détecté(s) et configuré(s).']],
    ['none', [], false, ['info', 'Aucun émulateur détecté.']],
    // Detection leaves alone a system whose emulator is installed: that one was found all the same.
    ['none beside the installed one', [], true, ['info', 'melonDS est déjà configuré ; aucun autre émulateur détecté.']],
  ])('detection with %s says so', async (_n, found, installed, toast) => {
    const m = await open('ds', installed ? { settings: { melonds_path: '/bin/melonDS' }, engines: { ds: true } } : {});
    p.mem.handle('apply_detected_engines', () => found);
    await m.click(/Détecter automatiquement/);
    expect(toasts()).toEqual([toast]);
  });

  it('an up-to-date emulator names itself and its version', async () => {
    const m = await open('ps1', {
      systems: [DS, { ...PS1, can_install: true }, SWITCH],
      settings: { engine_paths: { ps1: '/e/duckstation' } },
      engines: { ps1: true },
    });
    p.mem.handle('check_engine_update', () => ({ installed: 'v0.1', latest: 'v0.1', update_available: false }));
    await m.click(/Vérifier les mises à jour/);
    expect(toasts()).toEqual([['success', 'DuckStation est à jour (v0.1).']]);
    expect(m.text()).not.toContain('Mise à jour disponible');
  });

  it('an available update shows both versions and updates from the banner', async () => {
    const m = await open('ds', { settings: { melonds_path: '/x' }, engines: { ds: true } });
    p.mem.handle('check_engine_update', () => ({ installed: '1.0', latest: '1.1', update_available: true }));
    p.mem.handle('update_engine', () => null);
    await m.click(/Vérifier les mises à jour/);
    expect(m.text()).toContain('Mise à jour disponible : 1.1 (installée : 1.0).');
    expect(store.toasts).toEqual([]);
    await m.click('Mettre à jour');
    expect(p.sent('update_engine')).toEqual([{ system: 'ds' }]);
    expect(toasts()).toEqual([['success', 'Émulateur mis à jour.']]);
    expect(m.text()).not.toContain('Mise à jour disponible');
  });

  it('saves the trimmed arguments on Enter without reverting what was stored since the page loaded', async () => {
    const m = await open('ps1', { settings: { engine_paths: { ps1: '/e/duck' }, folders: ['/jeux'] } });
    // Stored elsewhere after the page loaded: a BIOS folder and a dropped folder.
    p.settings.bios_dirs = { ps1: '/bios' };
    p.settings.folders = ['/jeux', '/drop'];
    const field = m.q<HTMLInputElement>('input[aria-label="Arguments supplémentaires"]')!;
    field.value = '  -fullscreen  ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.form!.requestSubmit();
    await m.update();
    expect(p.settings).toMatchObject({
      engine_args: { ps1: '-fullscreen' },
      engine_paths: { ps1: '/e/duck' },
      bios_dirs: { ps1: '/bios' },
      folders: ['/jeux', '/drop'],
    });
    expect(m.text()).toContain('Enregistré');
  });

  it('choosing the executable goes through the program and reloads the page', async () => {
    const m = await open('ps1');
    p.mem.handle('pick_path', ({ field }) => {
      p.settings.engine_paths = { [field as string]: '/chosen/duckstation' };
      return '/chosen/duckstation';
    });
    await m.click(/Choisir l'exécutable/);
    expect(p.sent('pick_path')).toEqual([{ field: 'ps1' }]);
    expect(m.q<HTMLInputElement>('input.path')!.value).toBe('/chosen/duckstation');
  });

  it('the BIOS banner lists found and missing files, and a chosen folder is checked again', async () => {
    const m = await open('ps1');
    expect(m.q('[data-testid="bios"]')!.classList.contains('banner-error')).toBe(true);
    expect(m.text()).toContain('BIOS — dossier non choisi');
    p.mem.handleShell('dialog.open', ({ directory }) => (directory ? '/bios' : null));
    p.mem.handle('set_bios_dir', () => null);
    p.mem.handle('bios_status', () => ({
      required: ['scph|bios|rom', 'dc_boot', 'x|y'],
      dir: '/bios',
      found: ['scph|bios|rom', 'dc_boot'],
      missing: ['x|y'],
      found_files: ['SCPH-39001.bin', 'dc_boot.bin'],
    }));
    await m.click(/Choisir le dossier/);
    expect(p.sent('set_bios_dir')).toEqual([{ system: 'ps1', dir: '/bios' }]);
    expect(m.text()).toContain('BIOS — /bios');
    // The files found, not the hints' patterns.
    expect(m.q('.found')!.textContent).toBe('✓ SCPH-39001.bin, dc_boot.bin');
    expect(m.q('.missing')!.textContent).toBe('✗ manquants : x / y');
    expect(m.text()).toContain('Lumavrik ne fournit aucun BIOS');
  });

  it.each([
    ['switch, whose keys have their own banner', 'switch'],
    ['a system without BIOS hints', 'ds'],
  ])('shows no BIOS banner for %s', async (_n, id) => {
    const m = await open(id);
    expect(m.q('[data-testid="bios"]')).toBeNull();
    expect(p.sent('bios_status')).toEqual([]);
  });

  it.each([
    [{ found: true, path: '/home/u/.config/Ryujinx/system/prod.keys' }, 'Clés de chiffrement trouvées : /home/u/.config/Ryujinx/system/prod.keys', false],
    [{ found: false, path: null }, 'prod.keys introuvable', true],
  ])('shows the Switch keys check %#', async (answer, text, error) => {
    const m = await open('switch', {}, (p) => p.mem.handle('switch_keys_status', () => answer));
    const banner = [...m.target.querySelectorAll('.banner')].find((b) => b.textContent!.includes(text.slice(0, 20)));
    expect(banner).toBeTruthy();
    expect(banner!.classList.contains('banner-error')).toBe(error);
  });

  it('an unknown system shows its id and a page without actions that need a table row', async () => {
    const m = await open('ps9');
    expect(m.text()).toContain('ps9');
    expect(() => m.button('Installer')).toThrow();
    expect(() => m.button(/Page de téléchargement/)).toThrow();
  });

  it.each([
    ['no game at all', [], 'Aucun jeu pour ce système pour l\'instant.'],
    ['games of other systems only', [game(1, { system: 'ps1' })], 'Aucun jeu pour ce système pour l\'instant.'],
  ])('with %s the page says this system has no games yet, not that none matches a search', async (_n, games, text) => {
    const m = await open('ds', { games });
    store.games = games;
    store.ready = true;
    await m.update();
    expect(m.text()).toContain(text);
    expect(m.text()).not.toContain('Aucun jeu ne correspond');
  });

  it('with games of its own the page lists them', async () => {
    const m = await open('ds', { games: [game(1, { system: 'ds', title: 'Pokémon Noir' })] });
    store.games = p.games;
    store.ready = true;
    await m.update();
    expect(m.q('[data-game-id="1"]')).not.toBeNull();
    expect(m.text()).not.toContain('Aucun jeu pour ce système');
  });

  it('an experimental system warns', async () => {
    const m = await open('ps5', { systems: [{ ...system('ps5', 'PlayStation 5'), experimental: true }] });
    expect(m.q('.banner-error')!.textContent).toContain('PlayStation 5 : l\'émulation est très expérimentale');
  });
});
