// The views' library of a new game list, made ahead a part a task so that no task holds the page long.
import type { Game } from '../types';
import { gamesBySystem } from './change-tracking';
import { NO_FILTER } from './filter';
import { letterIndex } from './letter-index';
import { PreparedLibrary } from './prepared-library';

// A whole list that replaces the views' one costs them a pass over every game for each thing they
// show (the list, its letters, the rows, the tags, the counts): 100,000 games take that long in one
// task that a frame or a typed key waits. The loader makes them ahead, a task each.
const readyLibraries = new WeakMap<readonly Game[], PreparedLibrary>();

/** The views' PreparedLibrary of `games`: the one made ahead for it when there is one. */
export function preparedLibrary(games: readonly Game[], previous: PreparedLibrary | null): PreparedLibrary {
  const ready = readyLibraries.get(games);
  return ready && ready !== previous ? ready : new PreparedLibrary(games, previous);
}

/** How many views hold a typed search: a list made ahead then lands with its search texts. */
let searchesHeld = 0;

/** Tells that a view holds a typed search, until the function it answers is called. */
export function holdSearch(): () => void {
  searchesHeld++;
  let held = true;
  return () => {
    if (held) searchesHeld--;
    held = false;
  };
}

/**
 * Makes what the library view first shows of `games` (unfiltered, by title), a part a step, and
 * keeps it for preparedLibrary.
 */
export function* prepareAhead(games: readonly Game[]): Generator<void, void> {
  const lib = new PreparedLibrary(games);
  yield;
  const list = lib.list(NO_FILTER, 'title');
  yield;
  letterIndex(list, 'title', false);
  yield;
  lib.row('continue', 'all');
  lib.row('recent', 'all');
  yield;
  lib.tags();
  yield;
  gamesBySystem(games);
  // A search typed meanwhile is answered once the list lands: its texts must be ready. Without one,
  // the views make them while the page is idle.
  while (searchesHeld > 0 && !lib.prepareSearch(8)) yield;
  readyLibraries.set(games, lib);
}
