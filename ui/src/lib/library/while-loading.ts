// What the library view says while only the first screenful of a large library is in the page.
import type { Game, LibraryOverview } from '../types';
import { isUnfiltered, type LibraryFilter } from './filter';
import type { PreparedLibrary } from './prepared-library';
import { RECENT_ROW_AFTER } from './rows';
import type { SortKey } from './sort-keys';

// While only the first screenful of a large library is in the page, the views say nothing that
// only the whole list could tell (a count, an absence, an order other than the titles'); what the
// program tells of the whole library is shown, and room is kept for the games still on their way,
// so that nothing moves when they come.

/** The library as far as the view can know it. */
export interface Loading {
  complete: boolean;
  /** What the program tells of the whole library while the list is not complete; none when it could not say. */
  overview: LibraryOverview | null;
}

/** The systems that have games. */
export function systemsWithGames(lib: PreparedLibrary, loading: Loading): ReadonlySet<string> {
  if (loading.complete || !loading.overview) return lib.systems;
  return new Set(Object.keys(loading.overview.bySystem).filter((id) => loading.overview!.bySystem[id] > 0));
}

/** Some game's file is missing. */
export function someMissing(lib: PreparedLibrary, loading: Loading): boolean {
  return loading.complete || !loading.overview ? lib.anyMissing : loading.overview.missing > 0;
}

/** How many games the chip holds in the whole library, when the program told. */
function chipTotal(overview: LibraryOverview | null, chip: string): number | null {
  if (!overview) return null;
  return chip === 'all' ? overview.total : (overview.bySystem[chip] ?? 0);
}

/** The count of the list under the chips; none while it cannot be known. */
export function shownCount(listLength: number, f: LibraryFilter, loading: Loading): number | null {
  if (loading.complete) return listLength;
  return isUnfiltered(f) ? chipTotal(loading.overview, f.system) : null;
}

/**
 * What the main list draws: its games, then empty cards for the games still on their way. Before
 * the whole list is in, only the title order of the unfiltered list can begin with the games at
 * hand; any other order, or the grouping, waits with empty cards.
 */
export function mainListSlots(
  list: Game[],
  f: LibraryFilter,
  key: SortKey,
  grouped: boolean,
  loading: Loading,
): { games: Game[]; pending: number } {
  if (loading.complete) return { games: list, pending: 0 };
  const byTitle = key === 'title' && !grouped;
  const total = isUnfiltered(f) ? chipTotal(loading.overview, f.system) : null;
  if (total === null) return { games: byTitle ? list : [], pending: 0 };
  if (!byTitle) return { games: [], pending: total };
  return { games: list, pending: Math.max(0, total - list.length) };
}

/**
 * A row above the list while the library loads: the program's own, for the unfiltered view of every
 * system (the rows of one system wait for the whole list).
 */
export function rowWhileLoading(row: 'continue' | 'recent', f: LibraryFilter, key: SortKey, loading: Loading): Game[] {
  const overview = loading.overview;
  if (loading.complete || !overview || !isUnfiltered(f) || f.system !== 'all') return [];
  if (row === 'continue') return key === 'recent' ? [] : (overview.lastPlayed ?? []);
  return key === 'added' || overview.total <= RECENT_ROW_AFTER ? [] : (overview.lastAdded ?? []);
}
