// The library view's filter: the search and the filters, and the games that pass them.
import { queryWords } from '../search';
import type { Game } from '../types';
import type { LibraryFilter, LibraryView } from './library-view';

export type { LibraryFilter } from './library-view';

export const NO_FILTER: LibraryFilter = {
  query: '',
  system: 'all',
  favorites: false,
  missing: false,
  tag: '',
  minRating: 0,
};

/** No filter beyond the system chip: the rows above the list show only then. */
export function isUnfiltered(f: LibraryFilter): boolean {
  return f.query.trim() === '' && !f.favorites && !f.missing && f.tag === '' && f.minRating === 0;
}

/** Whether a game passes the filter; `tag` lower-cased, `words` the query's, `text` the game's search text. */
export function passes(g: Game, f: LibraryFilter, tag: string, words: readonly string[], text: string): boolean {
  if (f.system !== 'all' && g.system !== f.system) return false;
  if (f.favorites && !g.favorite) return false;
  if (f.missing && !g.missing) return false;
  if (f.minRating > 0 && (g.rating ?? 0) < f.minRating) return false;
  if (tag !== '' && !(g.tags ?? []).some((x) => x.toLowerCase() === tag)) return false;
  for (const w of words) if (!text.includes(w)) return false;
  return true;
}

/**
 * The games that pass the filter, as a mask over `lib.games`; null when every game passes.
 */
export function filterMask(lib: LibraryView, f: LibraryFilter): Uint8Array | null {
  const words = queryWords(f.query);
  const tag = f.tag.toLowerCase();
  if (f.system === 'all' && !f.favorites && !f.missing && tag === '' && f.minRating <= 0 && words.length === 0) {
    return null;
  }
  const games = lib.games;
  const texts = words.length ? lib.searchTexts() : null;
  const mask = new Uint8Array(games.length);
  for (let i = 0; i < games.length; i++) if (passes(games[i], f, tag, words, texts ? texts[i] : '')) mask[i] = 1;
  return mask;
}
