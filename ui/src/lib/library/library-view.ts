// The types the library's parts share: the filter, the rows and the list queries read a prepared
// library through LibraryView, and PreparedLibrary, which calls them, implements it; neither
// imports the other's file for its types.
import type { Game } from '../types';
import type { SortKey } from './sort-keys';

export interface LibraryFilter {
  query: string;
  /** A system id, or "all". */
  system: string;
  favorites: boolean;
  missing: boolean;
  /** Empty: every tag. */
  tag: string;
  minRating: number;
}

export type RowKind = 'continue' | 'recent';

/** What the filter, the rows and the list queries read of a prepared library. */
export interface LibraryView {
  readonly games: readonly Game[];
  /** rank[i]: the position of games[i] in the title order. */
  readonly rank: Int32Array;
  /** Indices of every game in the order of `key`. */
  order(key: SortKey): Int32Array;
  /** The games that pass `f`, in the order of `key`. */
  list(f: LibraryFilter, key: SortKey): Game[];
  /** A row above the list. */
  row(kind: RowKind, system: string): Game[];
  /** The normalised search text of every game. */
  searchTexts(): readonly string[];
}
