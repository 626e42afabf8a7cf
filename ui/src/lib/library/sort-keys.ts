// The sort orders of the library view: their keys, the value each orders by and the title collation.
import type { Game } from '../types';

export const SORT_KEYS = ['title', 'recent', 'played', 'playtime', 'added', 'size', 'rating', 'year'] as const;
export type SortKey = (typeof SORT_KEYS)[number];

export function isSortKey(value: unknown): value is SortKey {
  return typeof value === 'string' && (SORT_KEYS as readonly string[]).includes(value);
}

// The platform's collation, ignoring case and accents, with digit runs compared as numbers.
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
export const compareTitles = (a: string, b: string): number => collator.compare(a, b);

export type ValueKey = Exclude<SortKey, 'title'>;
export const SORT_VALUE: Record<ValueKey, (g: Game) => number> = {
  recent: (g) => g.last_played ?? 0,
  played: (g) => g.play_count ?? 0,
  playtime: (g) => g.play_time_secs ?? 0,
  added: (g) => g.added_at ?? 0,
  size: (g) => g.size_bytes ?? 0,
  rating: (g) => g.rating ?? 0,
  year: (g) => g.year ?? 0,
};
