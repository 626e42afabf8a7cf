// The column form of the game list: one array per member, each holding that member of every game in
// the list's order. It is about half the text of the list form (no key per game), so the page
// parses a piece of the whole list in about half the time, then makes the records itself.
import type { Game } from './types';

/** The members of the list form, in its order. */
export const LIST_MEMBERS = [
  'id',
  'path',
  'system',
  'title',
  'cover_path',
  'cover_version',
  'favorite',
  'play_count',
  'play_time_secs',
  'last_played',
  'added_at',
  'kind',
  'game_id',
  'size_bytes',
  'missing',
  'rating',
  'tags',
  'year',
  'genres',
  'developer',
] as const satisfies readonly (keyof Game)[];

export type ListMember = (typeof LIST_MEMBERS)[number];
export type GameColumns = { [K in ListMember]: Game[K][] };

/** The games of a column-form reply, each record as the list form gives it (same members, same
 *  order). Written out member by member so that every record gets the one shape. */
export function gamesFromColumns(c: GameColumns): Game[] {
  const n = c.id.length;
  const games = new Array<Game>(n);
  for (let i = 0; i < n; i++) {
    games[i] = {
      id: c.id[i],
      path: c.path[i],
      system: c.system[i],
      title: c.title[i],
      cover_path: c.cover_path[i],
      cover_version: c.cover_version[i],
      favorite: c.favorite[i],
      play_count: c.play_count[i],
      play_time_secs: c.play_time_secs[i],
      last_played: c.last_played[i],
      added_at: c.added_at[i],
      kind: c.kind[i],
      game_id: c.game_id[i],
      size_bytes: c.size_bytes[i],
      missing: c.missing[i],
      rating: c.rating[i],
      tags: c.tags[i],
      year: c.year[i],
      genres: c.genres[i],
      developer: c.developer[i],
    };
  }
  return games;
}

/** The column form of list-form records (what the program writes for fields "columns"). */
export function columnsOf(games: readonly Game[]): GameColumns {
  const columns = {} as Record<ListMember, unknown[]>;
  for (const member of LIST_MEMBERS) columns[member] = games.map((g) => g[member] ?? null);
  return columns as GameColumns;
}
