import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import SystemsHub from './SystemsHub.svelte';
import { store } from '../lib/store.svelte';
import { installReport } from '../lib/install-report';
import { fakeProgram, freshPage, game, system, type FakeProgram } from '../test/backend';
import { render, cleanup, type Mounted } from '../test/mount';
import type { InstallStatus } from '../lib/types';

let p: FakeProgram;
let opened: string[];

async function open(init: Parameters<typeof fakeProgram>[0] = {}): Promise<Mounted> {
  p = fakeProgram({
    systems: [
      { ...system('gamecube_wii', 'GameCube / Wii'), emulator: 'Dolphin' },
      { ...system('ds', 'Nintendo DS'), emulator: 'melonDS' },
      { ...system('ps5', 'PlayStation 5'), emulator: 'shadPS5', experimental: true },
    ],
    ...init,
  });
  store.systems = p.systems;
  store.games = p.games;
  store.engines = p.engines;
  opened = [];
  return render(SystemsHub, { onopen: (id: string) => opened.push(id) });
}

const line = (system: string, status: InstallStatus['status'], message: string): InstallStatus => ({
  system,
  status,
  message,
});

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  freshPage();
});

describe('systems hub', () => {
  it('shows one card per system with its emulator, state and game count, and opens a system', async () => {
    const m = await open({ games: [game(1), game(2)], engines: { ds: true } });
    const cards = m.all<HTMLButtonElement>('.card');
    expect(cards.map((c) => c.dataset.system)).toEqual(['gamecube_wii', 'ds', 'ps5']);
    expect(cards[1].textContent!.replace(/\s+/g, ' ')).toContain('Nintendo DS melonDS Installé 2 jeu(x)');
    expect(cards[0].textContent).toContain('Non installé');
    expect(cards[2].querySelector('.pill.exp')!.textContent).toBe('Expérimental');
    expect(cards[0].querySelector('.pill.exp')).toBeNull();
    cards[1].click();
    expect(opened).toEqual(['ds']);
  });

  it('installs every emulator: progress in the button, one click only, then the report and a toast', async () => {
    const m = await open();
    let finish!: (v: InstallStatus[]) => void;
    p.mem.handle('install_all_engines', () => new Promise((r) => (finish = r)));
    await m.click('Tout installer');
    p.mem.emit('install-progress', line('ds', 'start', 'melonDS'));
    p.mem.emit('install-progress', line('ds', 'ok', 'melonDS'));
    await m.update();
    const button = m.button(/Installation en cours\.\.\. melonDS/);
    expect(button.disabled).toBe(true);
    button.click(); // a second click does nothing
    expect(p.sent('install_all_engines')).toHaveLength(1);

    p.engines = { ds: true };
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    finish([
      line('gamecube_wii', 'skipped', 'installation manuelle : https://dolphin-emu.org/download/'),
      line('ds', 'ok', 'melonDS'),
      line('gb', 'skipped', 'déjà installé'),
      line('ps2', 'error', 'Aucune archive pour ce système'),
    ]);
    await m.update();
    expect(m.all('.report li').map((l) => [l.classList[0], l.textContent!.replace(/\s+/g, ' ').trim()])).toEqual([
      ['skipped', 'gamecube_wii — ignoré : installation manuelle : https://dolphin-emu.org/download/'],
      ['ok', 'ds — installé : melonDS'],
      ['error', 'ps2 — échec : Aucune archive pour ce système'],
    ]);
    expect(store.toasts.map((x) => [x.kind, x.message])).toEqual([['warn', '1 installé, 1 échec']]);
    expect(m.button('Tout installer').disabled).toBe(false);
    expect(store.engines).toEqual({ ds: true });
    expect(p.sent('get_settings')).toHaveLength(1);
    vi.advanceTimersByTime(7000);
    expect(store.toasts).toEqual([]);
  });

  it('a run without failures is a success; a failed run shows its error for 9 seconds', async () => {
    const m = await open();
    p.mem.handle('install_all_engines', () => [line('ds', 'ok', 'melonDS')]);
    await m.click('Tout installer');
    expect(store.toasts.map((x) => [x.kind, x.message])).toEqual([['success', '1 installé, 0 échec']]);

    store.toasts = [];
    p.mem.handle('install_all_engines', () => {
      throw 'Commande indisponible : install_all_engines';
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await m.click('Tout installer');
    expect(store.toasts.map((x) => [x.kind, x.message])).toEqual([['error', 'Commande indisponible : install_all_engines']]);
    expect(m.q('.report')).toBeNull();
    vi.advanceTimersByTime(8999);
    expect(store.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);
  });

  it('listens to install progress only while shown', async () => {
    const m = await open();
    expect(p.mem.listenerCount('install-progress')).toBe(1);
    m.destroy();
    expect(p.mem.listenerCount('install-progress')).toBe(0);
  });

  it.each([
    ['an emulator installed by hand is listed', line('ps5', 'skipped', 'installation manuelle : https://x'), true],
    ['an emulator already installed is not', line('gb', 'skipped', 'déjà installé'), false],
    ['a shared emulator is not', line('gb', 'skipped', 'partagé avec un autre système'), false],
    ['an installed one is', line('ds', 'ok', 'melonDS'), true],
    ['a failure is', line('ds', 'error', 'x'), true],
  ])('report: %s', (_n, l, listed) => {
    expect(installReport([l])).toEqual(listed ? [l] : []);
  });
});
