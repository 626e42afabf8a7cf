import type { Game } from './types';

/** Canonical decomposition without combining marks, lower-cased: "Élan" and "elan" compare equal. */
export function normalize(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export function searchText(g: Game): string {
  return normalize(
    [g.title, g.game_id ?? '', g.path, (g.tags ?? []).join(' '), g.developer ?? '', g.genres ?? ''].join(' '),
  );
}

/** Every word of the query must occur in the game's title, id, path, tags, developer or genres. */
export function matchesQuery(g: Game, query: string): boolean {
  const q = normalize(query.trim());
  if (!q) return true;
  const hay = searchText(g);
  return q.split(/\s+/).every((w) => hay.includes(w));
}
