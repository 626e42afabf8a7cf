import type { Game } from './types';

/** How long typing pauses, after the frame showing the last key, before the library follows the search. */
export const SEARCH_PAUSE_MS = 150;

const NOT_ASCII = /[^\x00-\x7f]/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;
// Latin-1 and Latin Extended-A: the accented letters of most titles and paths.
const LATIN_LETTER = /[\u00c0-\u017f]/g;
const BEYOND_LATIN = /[^\x00-\u017f]/;

function decomposed(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase();
}

// Each of those letters as the decomposition makes it: no letter there combines with its neighbours,
// so a text of them is made letter by letter, without the cost of a decomposition of the whole text.
const FOLDED = new Map<string, string>();
for (let c = 0xc0; c <= 0x17f; c++) FOLDED.set(String.fromCharCode(c), decomposed(String.fromCharCode(c)));
const fold = (letter: string) => FOLDED.get(letter)!;

/** Canonical decomposition without combining marks, lower-cased: "Élan" and "elan" compare equal. */
export function normalize(text: string): string {
  // Plain ASCII has nothing to decompose; most titles and paths are, and a library holds many.
  if (!NOT_ASCII.test(text)) return text.toLowerCase();
  if (!BEYOND_LATIN.test(text)) return text.replace(LATIN_LETTER, fold).toLowerCase();
  return decomposed(text);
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
