import type { Game } from './types';

const NOT_ASCII = /[^\x00-\x7f]/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Canonical decomposition without combining marks, lower-cased: "Élan" and "elan" compare equal. */
export function normalize(text: string): string {
  // Plain ASCII has nothing to decompose; most titles and paths are, and a library holds many.
  if (!NOT_ASCII.test(text)) return text.toLowerCase();
  return text.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase();
}

/** The fields a search looks in, joined by blanks, before normalisation. */
export function searchSource(g: Game): string {
  return `${g.title} ${g.game_id ?? ''} ${g.path} ${(g.tags ?? []).join(' ')} ${g.developer ?? ''} ${g.genres ?? ''}`;
}

export function searchText(g: Game): string {
  return normalize(searchSource(g));
}

/** The words of a query, normalised; none for a blank query. */
export function queryWords(query: string): string[] {
  const q = normalize(query.trim());
  return q ? q.split(/\s+/) : [];
}

/** Every word of the query must occur in the game's title, id, path, tags, developer or genres. */
export function matchesQuery(g: Game, query: string): boolean {
  const words = queryWords(query);
  if (words.length === 0) return true;
  const hay = searchText(g);
  return words.every((w) => hay.includes(w));
}
