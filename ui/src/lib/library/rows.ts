// The rows above the library's list: "Continuer à jouer" and "Ajoutés récemment".
import type { Game } from '../types';
import type { LibraryView, RowKind } from './library-view';
import type { SortKey } from './sort-keys';

/** How many games each row above the list shows at most. */
export const ROW_LENGTH = 8;
/** "Ajoutés récemment" needs a library of more than this many games. */
export const RECENT_ROW_AFTER = 12;

export type { RowKind } from './library-view';
export const ROW_RULES: Record<RowKind, { pick: (system: string) => (g: Game) => boolean; value: (g: Game) => number }> = {
  continue: {
    pick: (system) => (g) => (system === 'all' || g.system === system) && !!g.last_played && !g.missing,
    value: (g) => g.last_played ?? 0,
  },
  recent: {
    pick: (system) => (g) => (system === 'all' || g.system === system) && !g.missing,
    value: (g) => g.added_at ?? 0,
  },
};

/** The `limit` games of `pick` with the highest `value`, highest first, ties in title order. */
export function topGames(
  lib: LibraryView,
  pick: (g: Game) => boolean,
  value: (g: Game) => number,
  limit: number,
): Game[] {
  const rank = lib.rank;
  const games = lib.games;
  const best: { i: number; v: number }[] = [];
  const before = (i: number, v: number, b: { i: number; v: number }) => v > b.v || (v === b.v && rank[i] < rank[b.i]);
  for (let i = 0; i < games.length; i++) {
    const g = games[i];
    if (!pick(g)) continue;
    const v = value(g);
    if (best.length === limit && !before(i, v, best[limit - 1])) continue;
    let at = best.length;
    while (at > 0 && before(i, v, best[at - 1])) at--;
    best.splice(at, 0, { i, v });
    if (best.length > limit) best.pop();
  }
  return best.map((b) => games[b.i]);
}

/** "Continuer à jouer": played games of the chip that are present, last played first. */
export function continueRow(lib: LibraryView, system: string, key: SortKey): Game[] {
  if (key === 'recent') return [];
  return lib.row('continue', system);
}

/** "Ajoutés récemment": present games of the chip, newest first, in a library of more than 12. */
export function recentlyAddedRow(lib: LibraryView, system: string, key: SortKey): Game[] {
  if (key === 'added' || lib.games.length <= RECENT_ROW_AFTER) return [];
  return lib.row('recent', system);
}

/**
 * The top `limit` games after one game changed from `before` to `after` (either null: put in or
 * taken out), worked out from the top before the change; null when the games below it would be
 * needed, or two values tie (their order needs the title order).
 */
export function followTop(
  row: Game[],
  before: Game | null,
  after: Game | null,
  pick: (g: Game) => boolean,
  value: (g: Game) => number,
  limit: number,
): Game[] | null {
  const at = before ? row.indexOf(before) : -1;
  const enters = after !== null && pick(after);
  const v = enters ? value(after!) : 0;
  if (at < 0) {
    if (!enters) return row;
    if (row.length === limit) {
      const last = value(row[limit - 1]);
      if (v < last) return row;
      if (v === last) return null;
    }
  } else if (row.length === limit) {
    // The next game below the row is not known: only a game that stays above the row's last may stay.
    if (!enters || v <= value(row[limit - 1])) return null;
  }
  const out = at < 0 ? row.slice() : row.filter((_, n) => n !== at);
  if (!enters) return out;
  if (out.some((g) => value(g) === v)) return null;
  let pos = 0;
  while (pos < out.length && value(out[pos]) > v) pos++;
  out.splice(pos, 0, after!);
  if (out.length > limit) out.pop();
  return out;
}
