// What the library view shows, worked out from the store's games: the search, the filters, the
// eight sort orders, the rows above the list, the grouping, the letter index and the random pick.
// A library may hold 100,000 games, so the per-game work (title order, search texts, sort keys) is
// done once per game list and reused by every filter or sort change; a filter change then costs
// one pass over the list.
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

/** What was worked out for a list while it arrived in pieces, lent to the PreparedLibrary made of it. */
interface Groundwork {
  titleOrder: Int32Array;
  texts: string[];
}
const groundwork = new WeakMap<readonly Game[], Groundwork>();

/**
 * A game list that arrives in pieces (in the program's title order), and the per-game work the
 * views need of it, done a piece at a time: when the last piece is in, the title order and the
 * search texts are ready, and showing 100,000 games costs no sort.
 */
export class ListBuilder {
  readonly games: Game[] = [];
  private order: Int32Array = new Int32Array(1024);
  private texts: string[] = [];

  add(piece: readonly Game[]): void {
    const games = this.games;
    const start = games.length;
    for (const g of piece) {
      games.push(g);
      this.texts.push(normalize(searchSource(g)));
    }
    const added = Array.from({ length: piece.length }, (_, i) => start + i);
    // Nearly in order already: the program's order differs from the collation only here and there.
    added.sort((a, b) => compareTitles(games[a].title, games[b].title));
    this.order = mergeByTitle(games, this.order, start, added);
  }

  /**
   * The whole list, with the changes made to single games while it arrived: `edits` maps a game id
   * to its new fields, or to null for a game that left the library.
   */
  finish(edits: ReadonlyMap<number, Partial<Game> | null> = new Map()): Game[] {
    const n = this.games.length;
    let order = this.order.subarray(0, n);
    if (edits.size === 0) {
      groundwork.set(this.games, { titleOrder: order, texts: this.texts });
      return this.games;
    }
    const place = new Int32Array(n).fill(-1);
    const games: Game[] = [];
    const texts: string[] = [];
    let titlesKept = true;
    for (let i = 0; i < n; i++) {
      const g = this.games[i];
      const edit = edits.get(g.id);
      if (edit === null) continue;
      place[i] = games.length;
      if (edit === undefined) {
        games.push(g);
        texts.push(this.texts[i]);
      } else {
        const changed = { ...g, ...edit };
        if (changed.title !== g.title) titlesKept = false;
        games.push(changed);
        texts.push(normalize(searchSource(changed)));
      }
    }
    if (titlesKept) {
      const kept = new Int32Array(games.length);
      let k = 0;
      for (const i of order) if (place[i] >= 0) kept[k++] = place[i];
      order = kept;
      groundwork.set(games, { titleOrder: order, texts });
    }
    return games;
  }
}

/**
 * The title order of games[0, start) (the first `start` entries of `order`) with the indices of
 * `added`, already in title order among themselves, merged in; equal titles keep the list's order.
 * A piece that follows the ones before costs one comparison; a game out of place, a binary search.
 */
function mergeByTitle(games: readonly Game[], order: Int32Array, start: number, added: number[]): Int32Array {
  const total = start + added.length;
  let out = order;
  if (out.length < total) {
    out = new Int32Array(Math.max(total, out.length * 2));
    out.set(order.subarray(0, start));
  }
  const title = (i: number) => games[i].title;
  const last = start > 0 ? title(order[start - 1]) : null;
  if (last === null || added.length === 0 || compareTitles(last, title(added[0])) <= 0) {
    out.set(added, start);
    return out;
  }
  const merged = new Int32Array(out.length);
  let from = 0;
  let w = 0;
  for (let j = 0; j < added.length; j++) {
    const t = title(added[j]);
    if (compareTitles(last, t) <= 0) {
      // This one and the rest come after every earlier game.
      merged.set(order.subarray(from, start), w);
      w += start - from;
      from = start;
      for (; j < added.length; j++) merged[w++] = added[j];
      break;
    }
    // The first earlier game with a greater title.
    let lo = from;
    let hi = start;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compareTitles(title(order[mid]), t) <= 0) lo = mid + 1;
      else hi = mid;
    }
    merged.set(order.subarray(from, lo), w);
    w += lo - from;
    from = lo;
    merged[w++] = added[j];
  }
  merged.set(order.subarray(from, start), w);
  return merged;
}

/**
 * One game list with what every view of it needs, each part made on first use and kept.
 * `previous`, the list this one replaces, lends whatever is still valid: after a favourite or a
 * rating changed, the title order and the search texts stay as they were.
 */
export class PreparedLibrary {
  readonly games: readonly Game[];
  /** Indices of `games` in title order (ties keep the list's order). */
  readonly titleOrder: Int32Array;
  /** rank[i]: the position of games[i] in the title order. */
  readonly rank: Int32Array;
  /** Every system that has at least one game. */
  readonly systems: ReadonlySet<string>;
  /** Some game's file is missing. */
  readonly anyMissing: boolean;

  private previous: PreparedLibrary | null;
  /** previous.games[i] is games[i] or the same game (same id and title) at the same place. */
  private readonly samePlaces: boolean;
  private readonly orders = new Map<SortKey, Int32Array>();
  private readonly values = new Map<ValueKey, Float64Array>();
  private texts: string[] | null = null;
  private textsDone = 0;
  private tagList: string[] | null = null;

  constructor(games: readonly Game[], previous?: PreparedLibrary | null) {
    this.games = games;
    const n = games.length;
    const systems = new Set<string>();
    let anyMissing = false;
    for (let i = 0; i < n; i++) {
      systems.add(games[i].system);
      if (games[i].missing) anyMissing = true;
    }
    this.systems = systems;
    this.anyMissing = anyMissing;

    const prev = previous && previous !== this ? previous : null;
    let samePlaces = !!prev && prev.games.length === n;
    for (let i = 0; samePlaces && i < n; i++) {
      const a = prev!.games[i];
      const b = games[i];
      samePlaces = a === b || (a.id === b.id && a.title === b.title);
    }
    this.samePlaces = samePlaces;
    const ready = groundwork.get(games);
    if (ready) {
      this.texts = ready.texts;
      this.textsDone = n;
    }
    this.titleOrder = samePlaces
      ? prev!.titleOrder
      : ready?.titleOrder || (prev && reorderFrom(prev, games)) || sortByTitle(games);
    this.rank = samePlaces ? prev!.rank : rankOf(this.titleOrder);
    // Keep one generation back only, so lists do not chain up in memory.
    this.previous = prev ? prev.detached() : null;
    this.orders.set('title', this.titleOrder);
  }

  private detached(): PreparedLibrary {
    this.previous = null;
    return this;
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
   * Prepares search texts for at most `budgetMs` milliseconds (all of them when not given), so
   * the work can run while the page is idle. True once every text is ready.
   */
  prepareSearch(budgetMs = Infinity): boolean {
    const n = this.games.length;
    if (this.texts === null) this.texts = new Array<string>(n);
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

function sameValues(a: Float64Array | undefined, b: Float64Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The indices of `titleOrder` by descending value, equal values keeping the title order: a
 * counting sort over the distinct values, which the engine's own numeric sort puts in order.
 */
function orderByValue(titleOrder: Int32Array, values: Float64Array): Int32Array {
  const n = titleOrder.length;
  const distinct = Float64Array.from(values).sort();
  let d = 0;
  for (let i = 0; i < n; i++) if (i === 0 || distinct[i] !== distinct[d - 1]) distinct[d++] = distinct[i];
  // bucket[i]: the place of game i's value among the distinct values, highest first (a binary
  // search: a map keyed by large numbers would allocate one boxed number per game).
  const start = new Int32Array(d + 1);
  const bucket = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const v = values[i];
    let lo = 0;
    let hi = d - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (distinct[mid] < v) lo = mid + 1;
      else hi = mid;
    }
    const b = d - 1 - lo;
    bucket[i] = b;
    start[b + 1]++;
  }
  for (let b = 0; b < d; b++) start[b + 1] += start[b];
  const out = new Int32Array(n);
  for (let p = 0; p < n; p++) {
    const i = titleOrder[p];
    out[start[bucket[i]]++] = i;
  }
  return out;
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
  for (let i = 0; i < games.length; i++) {
    const g = games[i];
    if (f.system !== 'all' && g.system !== f.system) continue;
    if (f.favorites && !g.favorite) continue;
    if (f.missing && !g.missing) continue;
    if (f.minRating > 0 && (g.rating ?? 0) < f.minRating) continue;
    if (tag !== '' && !(g.tags ?? []).some((x) => x.toLowerCase() === tag)) continue;
    if (texts) {
      const hay = texts[i];
      let all = true;
      for (const w of words) {
        if (!hay.includes(w)) {
          all = false;
          break;
        }
      }
      if (!all) continue;
    }
    mask[i] = 1;
  }
  return mask;
}

/** The games that pass, in the order of `key`. */
export function sortedGames(lib: PreparedLibrary, key: SortKey, mask: Uint8Array | null): Game[] {
  const order = lib.order(key);
  const games = lib.games;
  const out: Game[] = [];
  for (let p = 0; p < order.length; p++) {
    const i = order[p];
    if (mask === null || mask[i]) out.push(games[i]);
  }
  return out;
}

/** Search, filter and sort in one: what the list below the rows shows. */
export function libraryList(lib: PreparedLibrary, f: LibraryFilter, key: SortKey): Game[] {
  return sortedGames(lib, key, filterMask(lib, f));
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

const inChip = (system: string) => (g: Game) => system === 'all' || g.system === system;

/** "Continuer à jouer": played games of the chip that are present, last played first. */
export function continueRow(lib: PreparedLibrary, system: string, key: SortKey): Game[] {
  if (key === 'recent') return [];
  const chip = inChip(system);
  return topGames(lib, (g) => chip(g) && !!g.last_played && !g.missing, (g) => g.last_played ?? 0, ROW_LENGTH);
}

/** "Ajoutés récemment": present games of the chip, newest first, in a library of more than 12. */
export function recentlyAddedRow(lib: PreparedLibrary, system: string, key: SortKey): Game[] {
  if (key === 'added' || lib.games.length <= RECENT_ROW_AFTER) return [];
  const chip = inChip(system);
  return topGames(lib, (g) => chip(g) && !g.missing, (g) => g.added_at ?? 0, ROW_LENGTH);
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

/** The letters of the index, in list order; none unless sorted by title, not grouped, 40 games or more. */
export function letterIndex(list: readonly Game[], key: SortKey, grouped: boolean): string[] {
  if (key !== 'title' || grouped || list.length < LETTER_INDEX_MIN) return [];
  const seen = new Set<string>();
  let last = '';
  for (let i = 0; i < list.length; i++) {
    const letter = letterOf(list[i].title);
    // Sorted by title, neighbours mostly share their letter.
    if (letter !== last) seen.add((last = letter));
  }
  return [...seen];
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
