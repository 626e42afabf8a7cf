import { matchesQuery } from './search';
import type { Game } from './types';

export interface PalettePage {
  id: string;
  label: string;
}

export interface PaletteResult {
  kind: 'page' | 'game';
  id: string | number;
  label: string;
}

export const MAX_GAME_RESULTS = 12;
/** Games fill the list up to this many results; the pages are never cut (with many systems the
 *  fixed pages come last and would be the ones to go). */
export const MAX_RESULTS = 20;

export function paletteResults(query: string, pages: PalettePage[], games: Game[]): PaletteResult[] {
  const q = query.trim();
  const lower = q.toLowerCase();
  const out: PaletteResult[] = pages
    .filter((p) => !q || p.label.toLowerCase().includes(lower))
    .map((p) => ({ kind: 'page', id: p.id, label: p.label }));
  if (q) {
    const room = Math.min(MAX_GAME_RESULTS, MAX_RESULTS - out.length);
    let n = 0;
    for (const g of games) {
      if (n >= room) break;
      if (matchesQuery(g, q)) {
        out.push({ kind: 'game', id: g.id, label: g.title });
        n++;
      }
    }
  }
  return out;
}
