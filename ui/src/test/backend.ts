// A small in-memory program for tests: the commands the start-up and the actions use,
// backed by plain data the test can change.
import { createMemoryTransport, useTransport, type MemoryTransport } from '../lib/bridge';
import { resetStore } from '../lib/store.svelte';
import { setLocale } from '../lib/i18n.svelte';
import type { Game, Settings, SystemInfo } from '../lib/types';
import { columnsOf } from '../lib/game-columns';
import { hiddenBanners } from '../lib/hidden-banners';

export function game(id: number, fields: Partial<Game> = {}): Game {
  return { id, title: `Jeu ${id}`, system: 'ds', path: `/roms/jeu${id}.nds`, favorite: false, rating: 0, ...fields };
}

export function system(id: string, label = id.toUpperCase()): SystemInfo {
  return { id, label, emulator: 'Emu', can_install: false, experimental: false, download_page: '', bios_files: [] };
}

export interface FakeProgram {
  mem: MemoryTransport;
  settings: Settings;
  games: Game[];
  systems: SystemInfo[];
  running: number[];
  engines: Record<string, boolean>;
  sent(cmd: string): Record<string, unknown>[];
}

export function fakeProgram(init: Partial<Omit<FakeProgram, 'mem' | 'sent'>> = {}): FakeProgram {
  const mem = createMemoryTransport();
  const p: FakeProgram = {
    mem,
    settings: { folders: [], language: 'fr' },
    games: [],
    systems: [system('gamecube_wii', 'GameCube / Wii'), system('ds', 'Nintendo DS'), system('ps1', 'PlayStation')],
    running: [],
    engines: {},
    ...init,
    sent: (cmd) => mem.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));
  mem.handle('get_settings', () => clone(p.settings));
  mem.handle('save_settings', ({ settings }) => void (p.settings = clone(settings as Settings)));
  mem.handle('list_systems', () => clone(p.systems));
  mem.handle('list_games', (args) => clone(listGames(p.games, args)));
  mem.handle('running_games', () => [...p.running]);
  mem.handle('engines_status', () => ({ ...p.engines }));
  mem.handle('log_client_error', () => null);
  mem.handle('scan_library', () => ({ added: 0, known: p.games.length, skipped: 0, missing_files: 0, missing_folders: [] }));
  mem.handle('enrich_missing_metadata', () => ({ updated: 0, failed: 0 }));
  // What the settings page reads when it opens.
  mem.handle('get_log', () => '');
  mem.handle('clear_log', () => null);
  mem.handle('secrets_status', () => 'file');
  mem.handle('library_stats', () => ({
    total: p.games.length,
    favorites: p.games.filter((g) => g.favorite).length,
    missing: p.games.filter((g) => g.missing).length,
    play_time_secs: p.games.reduce((n, g) => n + (g.play_time_secs ?? 0), 0),
    total_size_bytes: p.games.reduce((n, g) => n + (g.size_bytes ?? 0), 0),
    by_system: [],
    top_played: [],
    time_by_system: [],
  }));
  mem.handle('playtime_by_day', () => []);
  mem.handle('list_backups', () => []);
  useTransport(mem);
  return p;
}

// The members the list form of list_games leaves out.
const DETAIL_ONLY = ['notes', 'summary', 'launch_args', 'resolution', 'title_locked', 'metadata_checked'] as const;

/** list_games over `games`, taken to be in the program's title order already. */
export function listGames(games: Game[], args: Record<string, unknown>): Game[] {
  let out = games;
  if (args.every !== undefined) {
    const every = args.every as number;
    return out.filter((_, i) => (i + 1) % every === 0).map((g) => [g.title, g.id]) as unknown as Game[];
  }
  if (args.order === 'last_played') {
    out = out.filter((g) => !g.missing && g.last_played).sort((a, b) => b.last_played! - a.last_played!);
  } else if (args.order === 'added_at') {
    out = out.filter((g) => !g.missing).sort((a, b) => (b.added_at ?? 0) - (a.added_at ?? 0));
  }
  if (args.gameId !== undefined) out = out.filter((g) => g.id === args.gameId);
  if (args.afterId !== undefined) {
    const at = out.findIndex((g) => g.id === args.afterId);
    out = at < 0 ? [] : out.slice(at + 1);
  }
  if (args.untilId !== undefined) {
    const at = out.findIndex((g) => g.id === args.untilId);
    if (at >= 0) out = out.slice(0, at + 1);
  }
  if (args.limit !== undefined) out = out.slice(0, args.limit as number);
  if (args.fields === 'list') {
    out = out.map((g) => {
      const listed: Partial<Game> = { ...g };
      for (const key of DETAIL_ONLY) delete listed[key];
      return listed as Game;
    });
  }
  if (args.fields === 'columns') return columnsOf(out) as unknown as Game[];
  return out;
}

export function freshPage(): void {
  resetStore();
  hiddenBanners.clear();
  setLocale('fr');
  const root = document.documentElement;
  delete root.dataset.theme;
  root.removeAttribute('style');
  useTransport(null);
}

/** Lets every pending promise chain settle. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
