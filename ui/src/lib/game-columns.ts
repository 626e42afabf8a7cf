// The column form of the game list: one array per member, each holding that member of every game in
// the list's order. It is about half the text of the list form (no key per game), and the texts many
// games share are sent once (the folders of their paths and covers, their systems), so the page
// parses a piece of the whole list in less than half the time, then makes the records itself.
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
type SharedMember = 'path' | 'system' | 'cover_path';
export type GameColumns = { [K in Exclude<ListMember, SharedMember>]: Game[K][] } & {
  /** The folders of the paths and covers, each up to and with its last '/'. */
  folders: string[];
  /** A path: its folder's place in `folders`, and the rest of it. */
  path_folder: number[];
  path_name: string[];
  /** A cover the same way; null without one. */
  cover_folder: (number | null)[];
  cover_name: (string | null)[];
  /** The systems, and each game's place among them. */
  systems: string[];
  system: number[];
};

/** The games of a column-form reply, each record as the list form gives it (same members, same
 *  order). Written out member by member so that every record gets the one shape. */
export function gamesFromColumns(c: GameColumns): Game[] {
  const n = c.id.length;
  const games = new Array<Game>(n);
  const folders = c.folders;
  const systems = c.systems;
  for (let i = 0; i < n; i++) {
    const coverFolder = c.cover_folder[i];
    games[i] = {
      id: c.id[i],
      path: folders[c.path_folder[i]] + c.path_name[i],
      system: systems[c.system[i]],
      title: c.title[i],
      cover_path: coverFolder === null ? null : folders[coverFolder] + c.cover_name[i],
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

/** The column form of list-form records, as the program writes it for fields "columns". */
export function columnsOf(games: readonly Game[]): GameColumns {
  const shared = () => {
    const texts: string[] = [];
    const places = new Map<string, number>();
    const place = (text: string) => {
      let at = places.get(text);
      if (at === undefined) places.set(text, (at = texts.push(text) - 1));
      return at;
    };
    return { texts, place };
  };
  const folders = shared();
  const systems = shared();
  const nameAt = (path: string) => path.lastIndexOf('/') + 1;
  const columns: Record<string, unknown[]> = {};
  for (const member of LIST_MEMBERS) {
    if (member === 'path') [columns.path_folder, columns.path_name] = [[], []];
    else if (member === 'cover_path') [columns.cover_folder, columns.cover_name] = [[], []];
    else columns[member] = [];
  }
  // Row by row, as the program meets the folders and systems.
  for (const g of games) {
    const cover = g.cover_path;
    for (const member of LIST_MEMBERS) {
      if (member === 'path') {
        columns.path_folder.push(folders.place(g.path.slice(0, nameAt(g.path))));
        columns.path_name.push(g.path.slice(nameAt(g.path)));
      } else if (member === 'cover_path') {
        columns.cover_folder.push(cover == null ? null : folders.place(cover.slice(0, nameAt(cover))));
        columns.cover_name.push(cover == null ? null : cover.slice(nameAt(cover)));
      } else if (member === 'system') {
        columns.system.push(systems.place(g.system));
      } else {
        columns[member].push(g[member] ?? null);
      }
    }
  }
  columns.folders = folders.texts;
  columns.systems = systems.texts;
  return columns as unknown as GameColumns;
}
