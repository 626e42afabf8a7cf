// What the library view draws from a prepared library: the sorted list, its sections by system,
// the random pick and the banners of absent emulators.
import type { Game } from '../types';
import type { LibraryFilter, LibraryView } from './library-view';
import type { SortKey } from './sort-keys';

/** The games that pass, in the order of `key`. */
export function sortedGames(lib: LibraryView, key: SortKey, mask: Uint8Array | null): Game[] {
  const order = lib.order(key);
  const games = lib.games;
  // Made at its length: growing an array of 100,000 by push takes several times longer.
  let n = order.length;
  if (mask) {
    n = 0;
    for (let i = 0; i < mask.length; i++) n += mask[i];
  }
  const out = new Array<Game>(n);
  let w = 0;
  for (let p = 0; p < order.length; p++) {
    const i = order[p];
    if (mask === null || mask[i]) out[w++] = games[i];
  }
  return out;
}

/** Search, filter and sort in one: what the list below the rows shows. */
export function libraryList(lib: LibraryView, f: LibraryFilter, key: SortKey): Game[] {
  return lib.list(f, key);
}

export interface Section {
  system: string;
  games: Game[];
}

/** The list split by system, the systems in the order they first occur. */
export function groupBySystem(list: readonly Game[]): Section[] {
  const sections = new Map<string, Game[]>();
  for (const g of list) {
    let s = sections.get(g.system);
    if (!s) sections.set(g.system, (s = []));
    s.push(g);
  }
  return [...sections].map(([system, games]) => ({ system, games }));
}

/** A game of the list whose file is present, chosen uniformly; none when there is none. */
export function randomPick(list: readonly Game[], random: () => number = Math.random): Game | undefined {
  const present = list.filter((g) => !g.missing);
  if (present.length === 0) return undefined;
  return present[Math.min(present.length - 1, Math.floor(random() * present.length))];
}

/** The systems that get a "not found" banner: with games, within the view, emulator known absent. */
export function missingEngineSystems(
  withGames: ReadonlySet<string>,
  engines: Record<string, boolean>,
  system: string,
  order: readonly string[],
): string[] {
  return order.filter((id) => (system === 'all' || id === system) && withGames.has(id) && engines[id] === false);
}
