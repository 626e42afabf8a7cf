// What the library view shows, worked out from the store's games: the search, the filters, the
// eight sort orders, the rows above the list, the grouping, the letter index and the random pick.
// A library may hold 100,000 games, so the per-game work (title order, search texts, sort keys) is
// done once per game list and reused by every filter or sort change; a filter change then costs
// one pass over the list, and a change to a few games costs those games (see noteChanges).
import { normalize, queryWords, searchSource } from './search';
import type { Game, LibraryOverview } from './types';

export const SORT_KEYS = ['title', 'recent', 'played', 'playtime', 'added', 'size', 'rating', 'year'] as const;
export type SortKey = (typeof SORT_KEYS)[number];

export function isSortKey(value: unknown): value is SortKey {
  return typeof value === 'string' && (SORT_KEYS as readonly string[]).includes(value);
}

/** How many games each row above the list shows at most. */
export const ROW_LENGTH = 8;
/** "Ajoutés récemment" needs a library of more than this many games. */
export const RECENT_ROW_AFTER = 12;
/** The letter index needs at least this many games in the list. */
export const LETTER_INDEX_MIN = 40;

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

export const NO_FILTER: LibraryFilter = {
  query: '',
  system: 'all',
  favorites: false,
  missing: false,
  tag: '',
  minRating: 0,
};

/** No filter beyond the system chip: the rows above the list show only then. */
export function isUnfiltered(f: LibraryFilter): boolean {
  return f.query.trim() === '' && !f.favorites && !f.missing && f.tag === '' && f.minRating === 0;
}

// The platform's collation, ignoring case and accents, with digit runs compared as numbers.
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
export const compareTitles = (a: string, b: string): number => collator.compare(a, b);

type ValueKey = Exclude<SortKey, 'title'>;
const SORT_VALUE: Record<ValueKey, (g: Game) => number> = {
  recent: (g) => g.last_played ?? 0,
  played: (g) => g.play_count ?? 0,
  playtime: (g) => g.play_time_secs ?? 0,
  added: (g) => g.added_at ?? 0,
  size: (g) => g.size_bytes ?? 0,
  rating: (g) => g.rating ?? 0,
  year: (g) => g.year ?? 0,
};

function sameSearchFields(a: Game, b: Game): boolean {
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

/** The title order of a list, worked out while it arrived in pieces, lent to its PreparedLibrary. */
const arrivedOrders = new WeakMap<readonly Game[], Int32Array>();

/** How far past its expected place a shown game is looked for: a few games may have left the list. */
const SHOWN_LOOKAHEAD = 8;

/**
 * A game list that arrives in pieces (in the program's title order), put in title order a piece at a
 * time: when the last piece is in, showing 100,000 games costs no sort. The games' search texts are
 * left to the views: no search needs them until one is typed, and making them here would hold up
 * the whole library's showing by most of the work it takes.
 *
 * Read again over a list already shown, a game whose record has not changed is taken from that list,
 * so that the views find it unchanged at no cost, and the title order waits: when the shown list
 * differs in a few games the views follow those, and the order is never needed.
 */
export class ListBuilder {
  readonly games: Game[] = [];
  private order: Int32Array = new Int32Array(1024);
  /** games[0, ordered) are in `order`. */
  private ordered = 0;
  private shownAt = 0;
  private shownPlace: Map<number, number> | null = null;
  /** The game read last, when it was not found just ahead in the shown list; else -1. */
  private missed = -1;

  constructor(private readonly shown: readonly Game[] | null = null) {}

  /** Takes the next piece; true when it is in title order with the ones before. */
  add(piece: readonly Game[]): boolean {
    const games = this.games;
    if (!this.shown) {
      for (const g of piece) games.push(g);
      this.sortIn(Infinity);
      return true;
    }
    let kept = 0;
    for (const g of piece) {
      const same = this.fromShown(g, games.length);
      if (same) kept++;
      games.push(same ?? g);
    }
    // Mostly new games: the list will be taken whole, and its order is made as it comes.
    if (kept * 2 < piece.length) this.sortIn(Infinity);
    return this.ordered === games.length;
  }

  /** The shown record of `g` (the `index`th game read) when it is unchanged. */
  private fromShown(g: Game, index: number): Game | null {
    const shown = this.shown!;
    const end = Math.min(shown.length, this.shownAt + SHOWN_LOOKAHEAD);
    for (let at = this.shownAt; at < end; at++) {
      if (shown[at].id !== g.id) continue;
      this.missed = -1;
      this.shownAt = at + 1;
      return sameRecord(shown[at], g) ? shown[at] : null;
    }
    // Not just ahead: a new game, or the first after a run of games gone. Two in a row, and the
    // shown list is looked up by id from then on.
    if (this.missed < 0 && !this.shownPlace) {
      this.missed = index;
      return null;
    }
    this.shownPlace ??= new Map(shown.map((s, i) => [s.id, i]));
    if (this.missed >= 0) {
      const m = this.missed;
      this.missed = -1;
      const kept = this.lookUp(this.games[m]);
      if (kept) this.games[m] = kept;
    }
    return this.lookUp(g);
  }

  private lookUp(g: Game): Game | null {
    const shown = this.shown!;
    const at = this.shownPlace!.get(g.id);
    if (at === undefined || at < this.shownAt) return null;
    this.shownAt = at + 1;
    return sameRecord(shown[at], g) ? shown[at] : null;
  }

  /** Puts about `count` more games in title order (a piece at least); true once all are. */
  sortIn(count: number = LIST_SORT_STEP): boolean {
    const games = this.games;
    let done = 0;
    while (this.ordered < games.length && done < count) {
      const start = this.ordered;
      const end = Math.min(games.length, start + LIST_SORT_STEP);
      const added = Array.from({ length: end - start }, (_, i) => start + i);
      // Nearly in order already: the program's order differs from the collation only here and there.
      added.sort((a, b) => compareTitles(games[a].title, games[b].title));
      this.order = mergeByTitle(games, this.order, start, added);
      this.ordered = end;
      done += end - start;
    }
    return this.ordered === games.length;
  }

  /**
   * The whole list, with the changes made to single games while it arrived: `edits` maps a game id
   * to its new fields, or to null for a game that left the library. Its title order goes with it
   * once every game is sorted in.
   */
  finish(edits: ReadonlyMap<number, Partial<Game> | null> = new Map()): Game[] {
    const n = this.games.length;
    const complete = this.ordered === n;
    let order = this.order.subarray(0, n);
    if (edits.size === 0) {
      if (complete) arrivedOrders.set(this.games, order);
      return this.games;
    }
    const place = new Int32Array(n).fill(-1);
    const games: Game[] = [];
    let titlesKept = true;
    for (let i = 0; i < n; i++) {
      const g = this.games[i];
      const edit = edits.get(g.id);
      if (edit === null) continue;
      place[i] = games.length;
      if (edit === undefined) {
        games.push(g);
      } else {
        const changed = { ...g, ...edit };
        if (changed.title !== g.title) titlesKept = false;
        games.push(changed);
      }
    }
    if (titlesKept && complete) {
      const kept = new Int32Array(games.length);
      let k = 0;
      for (const i of order) if (place[i] >= 0) kept[k++] = place[i];
      order = kept;
      arrivedOrders.set(games, order);
    }
    return games;
  }
}

/** Games put in title order in one step of ListBuilder.sortIn. */
export const LIST_SORT_STEP = 1000;

/**
 * The title order of games[0, start) (the first `start` entries of `order`) with the indices of
 * `added`, already in title order among themselves, merged in; equal titles keep the list's order.
 * The merge is made in `order` itself, from the end: the earlier games before the first one out of
 * place stay where they are, and no new array is made for a piece (the program's order puts accented
 * titles elsewhere than the collation, so nearly every piece of a large library has some).
 * The games that follow the ones before cost a binary search among themselves; each one out of
 * place, a binary search among the earlier games.
 */
function mergeByTitle(games: readonly Game[], order: Int32Array, start: number, added: number[]): Int32Array {
  const total = start + added.length;
  let out = order;
  if (out.length < total) {
    out = new Int32Array(Math.max(total, out.length * 2));
    out.set(order.subarray(0, start));
  }
  const title = (i: number) => games[i].title;
  // added[keep..] come after every earlier game.
  let keep = 0;
  if (start > 0) {
    const last = title(out[start - 1]);
    let hi = added.length;
    while (keep < hi) {
      const mid = (keep + hi) >> 1;
      if (compareTitles(last, title(added[mid])) <= 0) hi = mid;
      else keep = mid + 1;
    }
  }
  for (let j = keep; j < added.length; j++) out[start + j] = added[j];
  // The others from the last: each goes after the earlier games with a title up to its own, and the
  // earlier games after it move up to make room for it and the ones still to place before it.
  let end = start;
  for (let j = keep - 1; j >= 0; j--) {
    const t = title(added[j]);
    let lo = 0;
    let hi = end;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compareTitles(title(out[mid]), t) <= 0) lo = mid + 1;
      else hi = mid;
    }
    out.copyWithin(lo + j + 1, lo, end);
    out[lo + j] = added[j];
    end = lo;
  }
  return out;
}

// A change to one game gives the store a new list; the lists of such changes are noted here, so
// that what was worked out for the previous list is carried over at the cost of the changes (a
// binary search in each order, a few counts) instead of being worked out again for every game.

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
function changesBetween(from: readonly Game[], to: readonly Game[]): GameChange[] | null {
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

/** A new list: `games` with `steps` made in turn, each index counting in the list as the steps before left it. */
export function applyChanges(games: readonly Game[], steps: readonly GameChange[]): Game[] {
  const out = games.slice();
  for (const step of steps) {
    if (step.kind === 'patch') out[step.index] = step.game;
    else if (step.kind === 'remove') out.splice(step.index, 1);
    else out.splice(step.index, 0, step.game);
  }
  return out;
}

// Two records of one game are compared field by field by name: walking their keys, or reading
// fields through a list of names, takes several times longer over 100,000 records. The type below
// fails to compile when a field is added to games and not here.
const same = (u: unknown, v: unknown) => u === v || (u == null && v == null);
function sameRecord(a: Game, b: Game): boolean {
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

/** What a view of the library asked last: its filter and sort, the games that pass, the list. */
interface ListMemo {
  id: string;
  filter: LibraryFilter;
  key: SortKey;
  mask: Uint8Array | null;
  list: Game[];
}

const filterId = (f: LibraryFilter, key: SortKey) =>
  `${key}\n${f.system}\n${f.favorites}\n${f.missing}\n${f.tag.toLowerCase()}\n${f.minRating}\n${queryWords(f.query).join(' ')}`;

type RowKind = 'continue' | 'recent';
const ROW_RULES: Record<RowKind, { pick: (system: string) => (g: Game) => boolean; value: (g: Game) => number }> = {
  continue: {
    pick: (system) => (g) => (system === 'all' || g.system === system) && !!g.last_played && !g.missing,
    value: (g) => g.last_played ?? 0,
  },
  recent: {
    pick: (system) => (g) => (system === 'all' || g.system === system) && !g.missing,
    value: (g) => g.added_at ?? 0,
  },
};

/**
 * One game list with what every view of it needs, each part made on first use and kept.
 * `previous`, the list this one replaces, lends whatever is still valid: after changes noted with
 * noteChanges, everything it had made, brought up to date; otherwise, after a favourite or a rating
 * changed, the title order and the search texts stay as they were.
 */
export class PreparedLibrary {
  readonly games: readonly Game[];
  /** Indices of `games` in title order (ties keep the list's order). */
  titleOrder: Int32Array;
  /** rank[i]: the position of games[i] in the title order. */
  rank: Int32Array;
  /** Every system that has at least one game. */
  systems: ReadonlySet<string>;
  /** Some game's file is missing. */
  anyMissing: boolean;

  private previous: PreparedLibrary | null = null;
  /** previous.games[i] is games[i] or the same game (same id and title) at the same place. */
  private samePlaces = false;
  private systemCount = new Map<string, number>();
  private missingCount = 0;
  private orders = new Map<SortKey, Int32Array>();
  private values = new Map<ValueKey, Float64Array>();
  private texts: string[] | null = null;
  private textsDone = 0;
  private tagList: string[] | null = null;
  /** The list last asked for, and the unfiltered one in the same order (a cleared search goes back to it). */
  private listMemos: ListMemo[] = [];
  private pendingOrder: {
    key: ValueKey;
    read?: { values: Float64Array; done: number };
    values: Float64Array | null;
    steps: Generator<void, Int32Array> | null;
  } | null = null;
  private rows = new Map<string, Game[]>();

  constructor(games: readonly Game[], previous?: PreparedLibrary | null) {
    this.games = games;
    const prev = previous && previous !== this ? previous : null;
    const steps = prev ? changesBetween(prev.games, games) : null;
    if (prev && steps) {
      this.titleOrder = prev.titleOrder;
      this.rank = prev.rank;
      this.systems = prev.systems;
      this.anyMissing = prev.anyMissing;
      this.follow(prev, steps);
      return;
    }
    const n = games.length;
    const count = this.systemCount;
    let missing = 0;
    for (let i = 0; i < n; i++) {
      const system = games[i].system;
      count.set(system, (count.get(system) ?? 0) + 1);
      if (games[i].missing) missing++;
    }
    this.missingCount = missing;
    this.systems = new Set(count.keys());
    this.anyMissing = missing > 0;

    let samePlaces = !!prev && prev.games.length === n;
    for (let i = 0; samePlaces && i < n; i++) {
      const a = prev!.games[i];
      const b = games[i];
      samePlaces = a === b || (a.id === b.id && a.title === b.title);
    }
    this.samePlaces = samePlaces;
    this.titleOrder = samePlaces
      ? prev!.titleOrder
      : arrivedOrders.get(games) || (prev && reorderFrom(prev, games)) || sortByTitle(games);
    this.rank = samePlaces ? prev!.rank : rankOf(this.titleOrder);
    // Keep one generation back only, so lists do not chain up in memory.
    this.previous = prev ? prev.detached() : null;
    this.orders.set('title', this.titleOrder);
  }

  private detached(): PreparedLibrary {
    this.previous = null;
    return this;
  }

  /** Takes over what `prev` had made, and makes `steps` on it. */
  private follow(prev: PreparedLibrary, steps: readonly GameChange[]): void {
    // The list as each change leaves it; one change leaves this list.
    const games = steps.length === 1 ? (this.games as Game[]) : prev.games.slice();
    const count = new Map(prev.systemCount);
    let missing = prev.missingCount;
    const orders = new Map(prev.orders);
    const values = new Map([...prev.values].filter(([k]) => orders.has(k)));
    let texts = prev.texts;
    let textsCopied = false;
    let textsDone = prev.textsDone;
    let tagList = prev.tagList;
    const memos = prev.listMemos.map((m) => ({
      memo: { ...m },
      words: queryWords(m.filter.query),
      tag: m.filter.tag.toLowerCase(),
      listCopied: false,
      maskCopied: false,
      lettersDelta: [] as [string, number][],
    }));
    // Many changes: the list is made again at the end in one pass.
    const listByStep = steps.length <= 32;
    const rows = new Map(prev.rows);
    let titleOrder = prev.titleOrder;
    let rank = prev.rank;
    const textOf = (g: Game) => normalize(searchSource(g));

    for (const step of steps) {
      const i = step.index;
      const before = step.kind === 'add' ? null : steps.length === 1 ? prev.games[i] : games[i];
      const after = step.kind === 'remove' ? null : step.game;
      if (before) {
        count.set(before.system, count.get(before.system)! - 1);
        if (before.missing) missing--;
      }
      if (after) {
        count.set(after.system, (count.get(after.system) ?? 0) + 1);
        if (after.missing) missing++;
      }

      // The game list and the indices into it.
      if (steps.length > 1) {
        if (step.kind === 'patch') games[i] = step.game;
        else if (step.kind === 'remove') games.splice(i, 1);
        else games.splice(i, 0, step.game);
      }
      const reindex = (order: Int32Array) =>
        step.kind === 'remove' ? withoutIndex(order, i) : step.kind === 'add' ? shiftedFrom(order, i) : withoutValue(order, i);
      const titleKept = before !== null && after !== null && before.title === after.title;
      if (!titleKept) {
        const order = reindex(titleOrder);
        if (after) {
          const title = after.title;
          const pos = searchOrder(order, (e) => {
            const c = compareTitles(games[e].title, title);
            return c > 0 || (c === 0 && e > i);
          });
          titleOrder = insertAt(order, pos, i);
        } else {
          titleOrder = order;
        }
        rank = rankOf(titleOrder);
      }
      orders.set('title', titleOrder);
      for (const [key, order] of orders) {
        if (key === 'title') continue;
        const k = key as ValueKey;
        const old = values.get(k)!;
        const v = after ? SORT_VALUE[k](after) : 0;
        if (titleKept && old[i] === v) continue;
        const vals = changedAt(old, step.kind, i, v, false);
        values.set(k, vals);
        let o = reindex(order);
        if (after) {
          const r = rank[i];
          o = insertAt(o, searchOrder(o, (e) => vals[e] < v || (vals[e] === v && rank[e] > r)), i);
        }
        orders.set(key, o);
      }

      if (texts && !(step.kind === 'patch' && (i >= textsDone || sameSearchFields(before!, after!)))) {
        if (!textsCopied) texts = texts.slice();
        textsCopied = true;
        if (step.kind === 'patch') {
          texts[i] = textOf(after!);
        } else if (step.kind === 'remove') {
          texts.splice(i, 1);
          if (i < textsDone) textsDone--;
        } else if (i <= textsDone) {
          texts.splice(i, 0, textOf(after!));
          textsDone++;
        } else {
          texts.splice(i, 0, '');
        }
      }
      const tagsOf = (g: Game | null) => g?.tags ?? [];
      const bt = tagsOf(before);
      const at = tagsOf(after);
      if (bt.length !== at.length || bt.some((t, n) => t !== at[n])) tagList = null;

      for (const [id, row] of rows) {
        const [kind, system] = id.split('\n') as [RowKind, string];
        const rule = ROW_RULES[kind];
        const next = followTop(row, before, after, rule.pick(system), rule.value, ROW_LENGTH);
        if (next) rows.set(id, next);
        else rows.delete(id);
      }

      for (const m of memos) {
        const memo = m.memo;
        const wasIn = before !== null && (memo.mask === null || memo.mask[i] === 1);
        const nowIn = after !== null && passes(after, memo.filter, m.tag, m.words, m.words.length ? textOf(after) : '');
        if (memo.mask) {
          const old = memo.mask;
          memo.mask = changedAt(old, step.kind, i, nowIn ? 1 : 0, m.maskCopied);
          m.maskCopied = true;
        }
        if (wasIn) m.lettersDelta.push([letterOf(before!.title), -1]);
        if (nowIn) m.lettersDelta.push([letterOf(after!.title), 1]);
        if (listByStep && (wasIn || nowIn)) {
          if (!m.listCopied) memo.list = memo.list.slice();
          m.listCopied = true;
          const list = memo.list;
          if (wasIn) list.splice(list.indexOf(before!), 1);
          if (nowIn) {
            const order = orders.get(memo.key)!;
            const q = order.indexOf(i);
            let pos = q;
            if (memo.mask) {
              pos = 0;
              for (let p = 0; p < q; p++) pos += memo.mask[order[p]];
            }
            list.splice(pos, 0, after!);
          }
        }
      }
    }

    this.systemCount = count;
    this.missingCount = missing;
    this.systems = sameKeys(prev.systemCount, count) ? prev.systems : new Set([...count].filter(([, n]) => n > 0).map(([s]) => s));
    for (const [s, n] of count) if (n === 0) count.delete(s);
    this.anyMissing = missing > 0;
    this.titleOrder = titleOrder;
    this.rank = rank;
    this.orders = orders;
    this.values = values;
    this.texts = texts;
    this.textsDone = textsDone;
    this.tagList = tagList;
    this.rows = rows;
    this.listMemos = memos.map((m, n) => {
      const memo = m.memo;
      if (!listByStep) memo.list = sortedGames(this, memo.key, memo.mask);
      const letters = letterMemo.get(prev.listMemos[n].list);
      if (letters) {
        const next = followLetters(letters, m.lettersDelta);
        if (next) letterMemo.set(memo.list, next);
      }
      return memo;
    });
  }

  /** The values a sort key orders by, none counting 0. */
  valuesOf(key: ValueKey): Float64Array {
    let v = this.values.get(key);
    if (!v) {
      const read = SORT_VALUE[key];
      v = new Float64Array(this.games.length);
      for (let i = 0; i < v.length; i++) v[i] = read(this.games[i]);
      this.values.set(key, v);
    }
    return v;
  }

  /** Indices of every game in the order of `key`: descending values, ties in title order. */
  order(key: SortKey): Int32Array {
    let o = this.orders.get(key);
    if (o) return o;
    const k = key as ValueKey;
    const v = this.valuesOf(k);
    const prev = this.previous;
    if (this.samePlaces && prev && prev.orders.has(k) && sameValues(prev.values.get(k), v)) {
      o = prev.orders.get(k)!;
    } else {
      o = orderByValue(this.titleOrder, v);
    }
    this.orders.set(key, o);
    return o;
  }

  /**
   * Makes the orders of the other sort keys for at most about `budgetMs` milliseconds, so that
   * choosing one later costs no sort; true once all are made.
   */
  prepareOrders(budgetMs: number): boolean {
    const start = performance.now();
    do {
      if (!this.pendingOrder) {
        const key = SORT_KEYS.find((k) => !this.orders.has(k)) as ValueKey | undefined;
        if (!key) return true;
        this.pendingOrder = { key, values: null, steps: null };
      }
      const job = this.pendingOrder;
      if (!job.values) {
        // Read in parts too: reading a field of 100,000 games takes milliseconds.
        const values = this.values.get(job.key);
        if (values) job.values = values;
        else {
          job.read ??= { values: new Float64Array(this.games.length), done: 0 };
          const read = SORT_VALUE[job.key];
          const end = Math.min(this.games.length, job.read.done + 8192);
          for (let i = job.read.done; i < end; i++) job.read.values[i] = read(this.games[i]);
          job.read.done = end;
          if (end === this.games.length) {
            job.values = job.read.values;
            this.values.set(job.key, job.values);
          }
          continue;
        }
      }
      job.steps ??= orderByValueSteps(this.titleOrder, job.values);
      const r = job.steps.next();
      if (r.done) {
        this.orders.set(job.key, r.value);
        this.pendingOrder = null;
      }
    } while (performance.now() - start < budgetMs);
    return SORT_KEYS.every((k) => this.orders.has(k));
  }

  /** The games that pass `f`, in the order of `key`; the same list while neither changes. */
  list(f: LibraryFilter, key: SortKey): Game[] {
    const id = filterId(f, key);
    const known = this.listMemos.find((m) => m.id === id);
    if (known) return known.list;
    const mask = this.maskFrom(f) ?? filterMask(this, f);
    const list = sortedGames(this, key, mask);
    const memo = { id, filter: { ...f }, key, mask, list };
    const all = filterId({ ...NO_FILTER, system: f.system }, key);
    this.listMemos = [memo, ...this.listMemos.filter((m) => m.id === all && m.id !== id)];
    return list;
  }

  /**
   * The mask of `f` from one already made: the same filter in another order, or a search that
   * narrows the last one (typing on), which needs to look only at the games that passed.
   */
  private maskFrom(f: LibraryFilter): Uint8Array | null | undefined {
    const words = queryWords(f.query);
    const rest = (x: LibraryFilter) => filterId({ ...x, query: '' }, 'title');
    for (const m of this.listMemos) {
      if (rest(m.filter) !== rest(f)) continue;
      const old = queryWords(m.filter.query);
      if (old.join(' ') === words.join(' ')) return m.mask;
      if (m.mask && old.length && old.every((w) => words.some((x) => x.includes(w)))) {
        const texts = this.searchTexts();
        const tag = f.tag.toLowerCase();
        const mask = new Uint8Array(m.mask.length);
        for (let i = 0; i < mask.length; i++) if (m.mask[i] && passes(this.games[i], f, tag, words, texts[i])) mask[i] = 1;
        return mask;
      }
    }
    return undefined;
  }

  /** A row above the list, kept while the games it draws from do not change it. */
  row(kind: RowKind, system: string): Game[] {
    const id = `${kind}\n${system}`;
    let row = this.rows.get(id);
    if (!row) {
      const rule = ROW_RULES[kind];
      row = topGames(this, rule.pick(system), rule.value, ROW_LENGTH);
      this.rows.set(id, row);
    }
    return row;
  }

  /**
   * Prepares search texts for at most `budgetMs` milliseconds (all of them when not given), so
   * the work can run while the page is idle. True once every text is ready.
   */
  prepareSearch(budgetMs = Infinity): boolean {
    const n = this.games.length;
    if (this.texts === null) this.texts = new Array<string>(n);
    if (this.textsDone >= n) return true;
    const texts = this.texts;
    const prev = this.samePlaces && this.previous ? this.previous : null;
    const prevTexts = prev?.texts ?? null;
    const start = budgetMs === Infinity ? 0 : performance.now();
    let i = this.textsDone;
    while (i < n) {
      const end = Math.min(n, i + 512);
      for (; i < end; i++) {
        const g = this.games[i];
        if (prevTexts && i < prev!.textsDone && sameSearchFields(prev!.games[i], g)) texts[i] = prevTexts[i];
        else texts[i] = normalize(searchSource(g));
      }
      if (budgetMs !== Infinity && performance.now() - start >= budgetMs) break;
    }
    this.textsDone = i;
    return i >= n;
  }

  /** The normalised search text of every game. */
  searchTexts(): readonly string[] {
    this.prepareSearch();
    return this.texts!;
  }

  /** Every distinct tag (of tags equal but for case, the first met), in title collation. */
  tags(): readonly string[] {
    if (this.tagList === null) {
      const seen = new Map<string, string>();
      for (const g of this.games) {
        if (!g.tags) continue;
        for (const tag of g.tags) {
          const key = tag.toLowerCase();
          if (!seen.has(key)) seen.set(key, tag);
        }
      }
      this.tagList = [...seen.values()].sort(compareTitles);
    }
    return this.tagList;
  }
}

// A whole list that replaces the views' one costs them a pass over every game for each thing they
// show (the list, its letters, the rows, the tags, the counts): 100,000 games take that long in one
// task that a frame or a typed key waits. The loader makes them ahead, a task each.
const readyLibraries = new WeakMap<readonly Game[], PreparedLibrary>();

/** The views' PreparedLibrary of `games`: the one made ahead for it when there is one. */
export function preparedLibrary(games: readonly Game[], previous: PreparedLibrary | null): PreparedLibrary {
  const ready = readyLibraries.get(games);
  return ready && ready !== previous ? ready : new PreparedLibrary(games, previous);
}

/** How many views hold a typed search: a list made ahead then lands with its search texts. */
let searchesHeld = 0;

/** Tells that a view holds a typed search, until the function it answers is called. */
export function holdSearch(): () => void {
  searchesHeld++;
  let held = true;
  return () => {
    if (held) searchesHeld--;
    held = false;
  };
}

/**
 * Makes what the library view first shows of `games` (unfiltered, by title), a part a step, and
 * keeps it for preparedLibrary.
 */
export function* prepareAhead(games: readonly Game[]): Generator<void, void> {
  const lib = new PreparedLibrary(games);
  yield;
  const list = lib.list(NO_FILTER, 'title');
  yield;
  letterIndex(list, 'title', false);
  yield;
  lib.row('continue', 'all');
  lib.row('recent', 'all');
  yield;
  lib.tags();
  yield;
  gamesBySystem(games);
  // A search typed meanwhile is answered once the list lands: its texts must be ready. Without one,
  // the views make them while the page is idle.
  while (searchesHeld > 0 && !lib.prepareSearch(8)) yield;
  readyLibraries.set(games, lib);
}

function sameKeys(a: Map<string, number>, b: Map<string, number>): boolean {
  const live = (m: Map<string, number>) => [...m].filter(([, n]) => n > 0).map(([s]) => s);
  const x = live(a);
  const y = live(b);
  return x.length === y.length && x.every((s) => b.get(s)! > 0);
}

/** The first position of `order` whose entry `after` says comes after the one sought. */
function searchOrder(order: Int32Array, after: (entry: number) => boolean): number {
  let lo = 0;
  let hi = order.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (after(order[mid])) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** A game's entry of a per-game array after one change at `index`: `value` put there (replaced or
 *  put in), or the entry taken out. A patch writes into `values` itself when it is already a copy. */
function changedAt<T extends Float64Array | Uint8Array>(
  values: T,
  kind: GameChange['kind'],
  index: number,
  value: number,
  ownCopy: boolean,
): T {
  if (kind === 'patch') {
    const out = ownCopy ? values : (values.slice() as T);
    out[index] = value;
    return out;
  }
  const out = new (values.constructor as new (length: number) => T)(values.length + (kind === 'add' ? 1 : -1));
  out.set(values.subarray(0, index));
  if (kind === 'add') {
    out[index] = value;
    out.set(values.subarray(index), index + 1);
  } else {
    out.set(values.subarray(index + 1), index);
  }
  return out;
}

function insertAt(order: Int32Array, pos: number, value: number): Int32Array {
  const out = new Int32Array(order.length + 1);
  out.set(order.subarray(0, pos));
  out[pos] = value;
  out.set(order.subarray(pos), pos + 1);
  return out;
}

/** `order` without the entry `value`. */
function withoutValue(order: Int32Array, value: number): Int32Array {
  const at = order.indexOf(value);
  const out = new Int32Array(order.length - 1);
  out.set(order.subarray(0, at));
  out.set(order.subarray(at + 1), at);
  return out;
}

/** `order` without the entry `index`, the later indices one less: that game taken out of the list. */
function withoutIndex(order: Int32Array, index: number): Int32Array {
  const out = new Int32Array(order.length - 1);
  let w = 0;
  for (let p = 0; p < order.length; p++) {
    const e = order[p];
    if (e !== index) out[w++] = e > index ? e - 1 : e;
  }
  return out;
}

/** `order` with the indices from `index` on one more: a game put in the list there (not yet in the order). */
function shiftedFrom(order: Int32Array, index: number): Int32Array {
  const out = new Int32Array(order.length);
  for (let p = 0; p < order.length; p++) {
    const e = order[p];
    out[p] = e >= index ? e + 1 : e;
  }
  return out;
}

/**
 * The top `limit` games after one game changed from `before` to `after` (either null: put in or
 * taken out), worked out from the top before the change; null when the games below it would be
 * needed, or two values tie (their order needs the title order).
 */
function followTop(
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

function sameValues(a: Float64Array | undefined, b: Float64Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The indices of `titleOrder` by descending value, equal values keeping the title order. */
function orderByValue(titleOrder: Int32Array, values: Float64Array): Int32Array {
  const steps = orderByValueSteps(titleOrder, values);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/**
 * orderByValue in steps of a few thousand moves, so that idle time can make it a part at a time: a
 * merge sort from runs of one game. The engine's own sort of 100,000 values is one piece that holds
 * the page for tens of milliseconds in WebKitGTK.
 */
function* orderByValueSteps(titleOrder: Int32Array, values: Float64Array): Generator<void, Int32Array> {
  const STEP = 8192;
  const n = titleOrder.length;
  let from = titleOrder.slice();
  let to = new Int32Array(n);
  let moves = 0;
  for (let width = 1; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(n, lo + width);
      const hi = Math.min(n, lo + 2 * width);
      let i = lo;
      let j = mid;
      for (let k = lo; k < hi; k++) {
        // The earlier run first on equal values: they keep their title order.
        if (j >= hi || (i < mid && values[from[i]] >= values[from[j]])) to[k] = from[i++];
        else to[k] = from[j++];
        if (++moves === STEP) {
          moves = 0;
          yield;
        }
      }
    }
    [from, to] = [to, from];
  }
  return from;
}

function sortByTitle(games: readonly Game[]): Int32Array {
  // The program lists games by title already, so the sort meets long ordered runs.
  const idx = Array.from({ length: games.length }, (_, i) => i);
  idx.sort((a, b) => compareTitles(games[a].title, games[b].title));
  return Int32Array.from(idx);
}

/** When every game of `games` was in `prev` with the same title (games removed), the old order holds. */
function reorderFrom(prev: PreparedLibrary, games: readonly Game[]): Int32Array | null {
  if (games.length > prev.games.length) return null;
  const place = new Map<number, number>();
  for (let i = 0; i < games.length; i++) place.set(games[i].id, i);
  if (place.size !== games.length) return null;
  const out = new Int32Array(games.length);
  let n = 0;
  for (const old of prev.titleOrder) {
    const g = prev.games[old];
    const i = place.get(g.id);
    if (i === undefined) continue;
    if (games[i].title !== g.title) return null;
    out[n++] = i;
  }
  return n === games.length ? out : null;
}

function rankOf(order: Int32Array): Int32Array {
  const rank = new Int32Array(order.length);
  for (let p = 0; p < order.length; p++) rank[order[p]] = p;
  return rank;
}

/** Whether a game passes the filter; `tag` lower-cased, `words` the query's, `text` the game's search text. */
function passes(g: Game, f: LibraryFilter, tag: string, words: readonly string[], text: string): boolean {
  if (f.system !== 'all' && g.system !== f.system) return false;
  if (f.favorites && !g.favorite) return false;
  if (f.missing && !g.missing) return false;
  if (f.minRating > 0 && (g.rating ?? 0) < f.minRating) return false;
  if (tag !== '' && !(g.tags ?? []).some((x) => x.toLowerCase() === tag)) return false;
  for (const w of words) if (!text.includes(w)) return false;
  return true;
}

/**
 * The games that pass the filter, as a mask over `lib.games`; null when every game passes.
 */
export function filterMask(lib: PreparedLibrary, f: LibraryFilter): Uint8Array | null {
  const words = queryWords(f.query);
  const tag = f.tag.toLowerCase();
  if (f.system === 'all' && !f.favorites && !f.missing && tag === '' && f.minRating <= 0 && words.length === 0) {
    return null;
  }
  const games = lib.games;
  const texts = words.length ? lib.searchTexts() : null;
  const mask = new Uint8Array(games.length);
  for (let i = 0; i < games.length; i++) if (passes(games[i], f, tag, words, texts ? texts[i] : '')) mask[i] = 1;
  return mask;
}

/** The games that pass, in the order of `key`. */
export function sortedGames(lib: PreparedLibrary, key: SortKey, mask: Uint8Array | null): Game[] {
  const order = lib.order(key);
  const games = lib.games;
  // Made at its length: growing an array of 100,000 by push takes several times longer.
  let n = order.length;
  if (mask) {
    n = 0;
    for (let i = 0; i < mask.length; i++) n += mask[i];
  }
  const out = new Array<Game>(n);
  let w = 0;
  for (let p = 0; p < order.length; p++) {
    const i = order[p];
    if (mask === null || mask[i]) out[w++] = games[i];
  }
  return out;
}

/** Search, filter and sort in one: what the list below the rows shows. */
export function libraryList(lib: PreparedLibrary, f: LibraryFilter, key: SortKey): Game[] {
  return lib.list(f, key);
}

/** The `limit` games of `pick` with the highest `value`, highest first, ties in title order. */
function topGames(
  lib: PreparedLibrary,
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
export function continueRow(lib: PreparedLibrary, system: string, key: SortKey): Game[] {
  if (key === 'recent') return [];
  return lib.row('continue', system);
}

/** "Ajoutés récemment": present games of the chip, newest first, in a library of more than 12. */
export function recentlyAddedRow(lib: PreparedLibrary, system: string, key: SortKey): Game[] {
  if (key === 'added' || lib.games.length <= RECENT_ROW_AFTER) return [];
  return lib.row('recent', system);
}

export interface Section {
  system: string;
  games: Game[];
}

/** The list split by system, the systems in the order they first occur. */
export function groupBySystem(list: readonly Game[]): Section[] {
  const sections = new Map<string, Game[]>();
  for (const g of list) {
    let s = sections.get(g.system);
    if (!s) sections.set(g.system, (s = []));
    s.push(g);
  }
  return [...sections].map(([system, games]) => ({ system, games }));
}

// The letter depends on the first character only; a list of 100,000 titles meets few of them.
const letterOfCode = new Map<number, string>();
const ASCII_LETTERS = Array.from({ length: 128 }, (_, c) => {
  const up = String.fromCharCode(c).toUpperCase();
  return up >= 'A' && up <= 'Z' ? up : '#';
});

/** The index letter of a title: its first character normalised and upper-cased, "#" outside A to Z. */
export function letterOf(title: string): string {
  const code = title.charCodeAt(0);
  if (code < 128) return ASCII_LETTERS[code];
  if (Number.isNaN(code)) return '#';
  const first = title.codePointAt(0)!;
  let letter = letterOfCode.get(first);
  if (letter === undefined) {
    const up = normalize(String.fromCodePoint(first)).toUpperCase();
    letter = up.length === 1 && up >= 'A' && up <= 'Z' ? up : '#';
    letterOfCode.set(first, letter);
  }
  return letter;
}

/** How many games of a list (sorted by title) have each letter, and the letters in list order. */
interface Letters {
  counts: Map<string, number>;
  letters: string[];
}
const letterMemo = new WeakMap<readonly Game[], Letters>();

/**
 * The letters after games left or joined a list (-1, +1 a letter); null when the letters must be
 * counted again: one appeared or left, or "#" moved (its titles need not sit together).
 */
function followLetters(from: Letters, delta: readonly [string, number][]): Letters | null {
  if (delta.length === 0) return from;
  const counts = new Map(from.counts);
  for (const [letter, d] of delta) {
    if (letter === '#') return null;
    counts.set(letter, (counts.get(letter) ?? 0) + d);
  }
  for (const [letter, n] of counts) if ((n > 0) !== ((from.counts.get(letter) ?? 0) > 0)) return null;
  return { counts, letters: from.letters };
}

/** The letters of the index, in list order; none unless sorted by title, not grouped, 40 games or more. */
export function letterIndex(list: readonly Game[], key: SortKey, grouped: boolean): string[] {
  if (key !== 'title' || grouped || list.length < LETTER_INDEX_MIN) return [];
  let memo = letterMemo.get(list);
  if (!memo) {
    const counts = new Map<string, number>();
    const letters: string[] = [];
    let last = '';
    let run = 0;
    const close = () => {
      if (run === 0) return;
      const n = counts.get(last);
      if (n === undefined) letters.push(last);
      counts.set(last, (n ?? 0) + run);
    };
    for (let i = 0; i < list.length; i++) {
      const letter = letterOf(list[i].title);
      // Sorted by title, neighbours mostly share their letter.
      if (letter !== last) {
        close();
        last = letter;
        run = 0;
      }
      run++;
    }
    close();
    memo = { counts, letters };
    letterMemo.set(list, memo);
  }
  return memo.letters;
}

export function firstWithLetter(list: readonly Game[], letter: string): Game | undefined {
  return list.find((g) => letterOf(g.title) === letter);
}

/** A game of the list whose file is present, chosen uniformly; none when there is none. */
export function randomPick(list: readonly Game[], random: () => number = Math.random): Game | undefined {
  const present = list.filter((g) => !g.missing);
  if (present.length === 0) return undefined;
  return present[Math.min(present.length - 1, Math.floor(random() * present.length))];
}

/** The systems that get a "not found" banner: with games, within the view, emulator known absent. */
export function missingEngineSystems(
  withGames: ReadonlySet<string>,
  engines: Record<string, boolean>,
  system: string,
  order: readonly string[],
): string[] {
  return order.filter((id) => (system === 'all' || id === system) && withGames.has(id) && engines[id] === false);
}

// While only the first screenful of a large library is in the page, the views say nothing that
// only the whole list could tell (a count, an absence, an order other than the titles'); what the
// program tells of the whole library is shown, and room is kept for the games still on their way,
// so that nothing moves when they come.

/** The library as far as the view can know it. */
export interface Loading {
  complete: boolean;
  /** What the program tells of the whole library while the list is not complete; none when it could not say. */
  overview: LibraryOverview | null;
}

/** The systems that have games. */
export function systemsWithGames(lib: PreparedLibrary, loading: Loading): ReadonlySet<string> {
  if (loading.complete || !loading.overview) return lib.systems;
  return new Set(Object.keys(loading.overview.bySystem).filter((id) => loading.overview!.bySystem[id] > 0));
}

/** Some game's file is missing. */
export function someMissing(lib: PreparedLibrary, loading: Loading): boolean {
  return loading.complete || !loading.overview ? lib.anyMissing : loading.overview.missing > 0;
}

/** How many games the chip holds in the whole library, when the program told. */
function chipTotal(overview: LibraryOverview | null, chip: string): number | null {
  if (!overview) return null;
  return chip === 'all' ? overview.total : (overview.bySystem[chip] ?? 0);
}

/** The count of the list under the chips; none while it cannot be known. */
export function shownCount(listLength: number, f: LibraryFilter, loading: Loading): number | null {
  if (loading.complete) return listLength;
  return isUnfiltered(f) ? chipTotal(loading.overview, f.system) : null;
}

/**
 * What the main list draws: its games, then empty cards for the games still on their way. Before
 * the whole list is in, only the title order of the unfiltered list can begin with the games at
 * hand; any other order, or the grouping, waits with empty cards.
 */
export function mainListSlots(
  list: Game[],
  f: LibraryFilter,
  key: SortKey,
  grouped: boolean,
  loading: Loading,
): { games: Game[]; pending: number } {
  if (loading.complete) return { games: list, pending: 0 };
  const byTitle = key === 'title' && !grouped;
  const total = isUnfiltered(f) ? chipTotal(loading.overview, f.system) : null;
  if (total === null) return { games: byTitle ? list : [], pending: 0 };
  if (!byTitle) return { games: [], pending: total };
  return { games: list, pending: Math.max(0, total - list.length) };
}

/**
 * A row above the list while the library loads: the program's own, for the unfiltered view of every
 * system (the rows of one system wait for the whole list).
 */
export function rowWhileLoading(row: 'continue' | 'recent', f: LibraryFilter, key: SortKey, loading: Loading): Game[] {
  const overview = loading.overview;
  if (loading.complete || !overview || !isUnfiltered(f) || f.system !== 'all') return [];
  if (row === 'continue') return key === 'recent' ? [] : (overview.lastPlayed ?? []);
  return key === 'added' || overview.total <= RECENT_ROW_AFTER ? [] : (overview.lastAdded ?? []);
}
// Local storage of the view's preferences.
export const CARD_SIZE_MIN = 90;
export const CARD_SIZE_MAX = 220;
export const CARD_SIZE_STEP = 10;
export const CARD_SIZE_DEFAULT = 130;

export function storedSort(value: string | null): SortKey {
  return isSortKey(value) ? value : 'title';
}

/** A stored card size, kept within the slider's range; 130 when there is none or it is no number. */
export function storedCardSize(value: string | null): number {
  const n = value === null || value.trim() === '' ? NaN : Number(value);
  if (!Number.isFinite(n)) return CARD_SIZE_DEFAULT;
  return Math.min(CARD_SIZE_MAX, Math.max(CARD_SIZE_MIN, n));
}
