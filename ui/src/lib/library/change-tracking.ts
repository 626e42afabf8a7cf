// How a game list changed from the one before, game by game. A change to one game gives the store
// a new list; the lists of such changes are noted here, so that what was worked out for the
// previous list is carried over at the cost of the changes (a binary search in each order, a few
// counts) instead of being worked out again for every game.
import type { Game } from '../types';

/** One change to a game list: the game at `index` replaced, taken out, or a game put in there. */
export type GameChange =
  | { kind: 'patch'; index: number; game: Game }
  | { kind: 'remove'; index: number }
  | { kind: 'add'; index: number; game: Game };

/** More changes than this are cheaper to take as a new list. */
export const MAX_FOLLOWED_CHANGES = 256;

const changeRecords = new WeakMap<readonly Game[], { from: readonly Game[]; steps: readonly GameChange[] }>();

/** `to` is `from` with `steps` made in turn (see applyChanges). */
export function noteChanges(from: readonly Game[], to: readonly Game[], steps: readonly GameChange[]): void {
  changeRecords.set(to, { from, steps });
}

/** The changes noted from `from` to `to`, through the lists between; null when not known. */
export function changesBetween(from: readonly Game[], to: readonly Game[]): GameChange[] | null {
  const parts: (readonly GameChange[])[] = [];
  let count = 0;
  for (let at = to; at !== from; ) {
    const record = changeRecords.get(at);
    if (!record) return null;
    count += record.steps.length;
    if (count > MAX_FOLLOWED_CHANGES) return null;
    parts.push(record.steps);
    at = record.from;
  }
  return parts.reverse().flat();
}

/** A new list: `games` with `steps` made in turn, each index counting in the list as the steps before left it.
 *  `each` hears every step, in turn, as the game it took out and the one it put in. */
export function applyChanges(
  games: readonly Game[],
  steps: readonly GameChange[],
  each?: (out: Game | undefined, put: Game | undefined) => void,
): Game[] {
  const out = games.slice();
  for (const step of steps) {
    if (step.kind === 'patch') {
      each?.(out[step.index], step.game);
      out[step.index] = step.game;
    } else if (step.kind === 'remove') {
      const [gone] = out.splice(step.index, 1);
      each?.(gone, undefined);
    } else {
      out.splice(step.index, 0, step.game);
      each?.(undefined, step.game);
    }
  }
  return out;
}

// Two records of one game are compared field by field by name: walking their keys, or reading
// fields through a list of names, takes several times longer over 100,000 records. The type below
// fails to compile when a field is added to games and not here.
const same = (u: unknown, v: unknown) => u === v || (u == null && v == null);
export function sameRecord(a: Game, b: Game): boolean {
  if (a === b) return true;
  const at = a.tags;
  const bt = b.tags;
  return (
    a.id === b.id && a.title === b.title && a.path === b.path && a.system === b.system &&
    same(a.cover_path, b.cover_path) && same(a.cover_version, b.cover_version) &&
    same(a.metadata_checked, b.metadata_checked) && same(a.favorite, b.favorite) &&
    same(a.play_count, b.play_count) && same(a.play_time_secs, b.play_time_secs) &&
    same(a.last_played, b.last_played) && same(a.added_at, b.added_at) && same(a.kind, b.kind) &&
    same(a.game_id, b.game_id) && same(a.size_bytes, b.size_bytes) && same(a.missing, b.missing) &&
    same(a.title_locked, b.title_locked) && same(a.rating, b.rating) && same(a.notes, b.notes) &&
    same(a.launch_args, b.launch_args) && same(a.resolution, b.resolution) && same(a.year, b.year) &&
    same(a.genres, b.genres) && same(a.developer, b.developer) && same(a.summary, b.summary) &&
    (at === bt || (at?.length ?? 0) === (bt?.length ?? 0) && (at ?? []).every((t, i) => t === bt![i]))
  );
}
// The fields sameRecord reads.
({
  id: 0, path: 0, system: 0, title: 0, cover_path: 0, cover_version: 0, metadata_checked: 0, favorite: 0,
  play_count: 0, play_time_secs: 0, last_played: 0, added_at: 0, kind: 0, game_id: 0, size_bytes: 0,
  missing: 0, title_locked: 0, rating: 0, notes: 0, tags: 0, launch_args: 0, resolution: 0, year: 0,
  genres: 0, developer: 0, summary: 0,
}) satisfies Record<keyof Game, 0>;

/** Whether two records of a game give the same search text. */
export function sameSearchFields(a: Game, b: Game): boolean {
  if (a === b) return true;
  const at = a.tags ?? [];
  const bt = b.tags ?? [];
  return (
    a.title === b.title &&
    a.path === b.path &&
    (a.game_id ?? '') === (b.game_id ?? '') &&
    (a.developer ?? '') === (b.developer ?? '') &&
    (a.genres ?? '') === (b.genres ?? '') &&
    at.length === bt.length &&
    at.every((t, i) => t === bt[i])
  );
}

/**
 * What makes `prev` into `next`, both in the program's order: a game whose record differs is
 * replaced, a game only in `next` put in, a game gone or moved taken out (and put in where `next`
 * has it). Null when that takes more than `max` changes.
 */
export function listChanges(prev: readonly Game[], next: readonly Game[], max = MAX_FOLLOWED_CHANGES): GameChange[] | null {
  if (Math.abs(prev.length - next.length) > max) return null;
  const steps: GameChange[] = [];
  let prevAt: Map<number, number> | null = null;
  let nextAt: Map<number, number> | null = null;
  // Games of `next` put in ahead of their place in `prev`: taken out there.
  const placed = new Set<number>();
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < prev.length || j < next.length) {
    if (steps.length > max) return null;
    const a = prev[i];
    const b = next[j];
    if (a && b && a.id === b.id) {
      if (!sameRecord(a, b)) steps.push({ kind: 'patch', index: k, game: b });
      i++;
      j++;
      k++;
      continue;
    }
    // One game put in or taken out: the lists meet again at once.
    if (a && b && !placed.size && !prevAt) {
      if (next[j + 1]?.id === a.id) {
        steps.push({ kind: 'add', index: k++, game: b });
        j++;
        continue;
      }
      if (prev[i + 1]?.id === b.id) {
        steps.push({ kind: 'remove', index: k });
        i++;
        continue;
      }
    }
    if (!prevAt || !nextAt) {
      prevAt = new Map(prev.map((g, n) => [g.id, n]));
      nextAt = new Map(next.map((g, n) => [g.id, n]));
    }
    let add: boolean;
    if (a && placed.has(a.id)) add = false;
    else if (!a || !prevAt.has(b.id)) add = true;
    // Gone, or its place in `next` is passed already (it was put in there).
    else if (!b || !(nextAt.get(a.id)! >= j)) add = false;
    // Both are further on in the other list: the one that moved less far is the one left in place.
    else add = nextAt.get(a.id)! - j <= prevAt.get(b.id)! - i;
    if (add) {
      steps.push({ kind: 'add', index: k, game: b });
      if (prevAt.has(b.id)) placed.add(b.id);
      j++;
      k++;
    } else {
      steps.push({ kind: 'remove', index: k });
      // A game that moved is put in again where the new list has it.
      prevAt.delete(a.id);
      i++;
    }
  }
  return steps.length > max ? null : steps;
}

const countMemo = new WeakMap<readonly Game[], ReadonlyMap<string, number>>();

/** How many games each system has; a list changed game by game is counted from the one before. */
export function gamesBySystem(games: readonly Game[]): ReadonlyMap<string, number> {
  let counts = countMemo.get(games);
  if (counts) return counts;
  const record = changeRecords.get(games);
  const before = record && countMemo.get(record.from);
  const next = new Map(before ?? []);
  if (record && before) {
    const shifts = record.steps.some((s) => s.kind !== 'patch');
    const at = shifts ? record.from.slice() : (record.from as Game[]);
    for (const step of record.steps) {
      if (step.kind !== 'add') {
        const old = at[step.index].system;
        const n = next.get(old)! - 1;
        if (n > 0) next.set(old, n);
        else next.delete(old);
      }
      if (step.kind !== 'remove') next.set(step.game.system, (next.get(step.game.system) ?? 0) + 1);
      if (shifts) {
        if (step.kind === 'patch') at[step.index] = step.game;
        else if (step.kind === 'remove') at.splice(step.index, 1);
        else at.splice(step.index, 0, step.game);
      }
    }
  } else {
    for (const g of games) next.set(g.system, (next.get(g.system) ?? 0) + 1);
  }
  counts = next;
  countMemo.set(games, counts);
  return counts;
}

/** The program's order of the list: titles with ASCII letters folded, compared by code point (the
 *  order of their UTF-8 bytes), the shorter first, then the ids. */
export function programOrder(a: Game, b: Game): number {
  const x = a.title;
  const y = b.title;
  let i = 0;
  let j = 0;
  while (i < x.length && j < y.length) {
    let c = x.codePointAt(i)!;
    let d = y.codePointAt(j)!;
    if (c >= 65 && c <= 90) c += 32;
    if (d >= 65 && d <= 90) d += 32;
    if (c !== d) return c - d;
    i += c > 0xffff ? 2 : 1;
    j += d > 0xffff ? 2 : 1;
  }
  if (i < x.length) return 1;
  if (j < y.length) return -1;
  return a.id - b.id;
}

/**
 * What puts the records of some games, read anew, in `games` (in the program's order): `read` maps
 * each game's id to its new record, or to null when it is no longer listed. A game kept where it
 * was takes its new fields over its shown record; one new to the list, or whose title moved it, is
 * put in at its place.
 */
export function changesOfGames(games: readonly Game[], read: ReadonlyMap<number, Game | null>): GameChange[] {
  const patches: GameChange[] = [];
  const removed: number[] = [];
  const placed: Game[] = [];
  const seen = new Set<number>();
  games.forEach((shown, index) => {
    if (!read.has(shown.id)) return;
    seen.add(shown.id);
    const next = read.get(shown.id);
    if (!next) {
      removed.push(index);
    } else if (next.title === shown.title) {
      const record = { ...shown, ...next };
      if (!sameRecord(shown, record)) patches.push({ kind: 'patch', index, game: record });
    } else {
      removed.push(index);
      placed.push({ ...shown, ...next });
    }
  });
  for (const [id, next] of read) if (next && !seen.has(id)) placed.push(next);
  // Patches first, at the indices of `games`; then the removals from the last, which leave the
  // earlier indices as they were; then each game put in where the list so far has its place.
  const steps: GameChange[] = patches;
  for (let k = removed.length - 1; k >= 0; k--) steps.push({ kind: 'remove', index: removed[k] });
  if (placed.length === 0) return steps;
  const list = applyChanges(games, steps);
  placed.sort(programOrder);
  for (const g of placed) {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (programOrder(list[mid], g) < 0) lo = mid + 1;
      else hi = mid;
    }
    list.splice(lo, 0, g);
    steps.push({ kind: 'add', index: lo, game: g });
  }
  return steps;
}
