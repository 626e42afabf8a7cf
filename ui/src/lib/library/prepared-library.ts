// One game list with what every view of it needs: its orders, search texts, rows and lists.
// A library may hold 100,000 games, so the per-game work (title order, search texts, sort keys) is
// done once per game list and reused by every filter or sort change; a filter change then costs
// one pass over the list, and a change to a few games costs those games (see noteChanges).
import { normalize, queryWords, searchSource } from '../search';
import type { Game } from '../types';
import { changesBetween, sameSearchFields, type GameChange } from './change-tracking';
import { NO_FILTER, filterMask, passes } from './filter';
import {
  changedAt,
  insertAt,
  orderByValue,
  orderByValueSteps,
  rankOf,
  sameValues,
  searchOrder,
  shiftedFrom,
  sortByTitle,
  withoutIndex,
  withoutValue,
} from './index-orders';
import { followLetterIndex, letterOf } from './letter-index';
import type { LibraryFilter, LibraryView, RowKind } from './library-view';
import { arrivedOrder } from './list-builder';
import { ROW_LENGTH, ROW_RULES, followTop, topGames } from './rows';
import { SORT_KEYS, SORT_VALUE, compareTitles, type SortKey, type ValueKey } from './sort-keys';
import { sortedGames } from './view-queries';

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

/**
 * One game list with what every view of it needs, each part made on first use and kept.
 * `previous`, the list this one replaces, lends whatever is still valid: after changes noted with
 * noteChanges, everything it had made, brought up to date; otherwise, after a favourite or a rating
 * changed, the title order and the search texts stay as they were.
 */
export class PreparedLibrary implements LibraryView {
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
      : arrivedOrder(games) || (prev && reorderFrom(prev, games)) || sortByTitle(games);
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
      followLetterIndex(prev.listMemos[n].list, memo.list, m.lettersDelta);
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

function sameKeys(a: Map<string, number>, b: Map<string, number>): boolean {
  const live = (m: Map<string, number>) => [...m].filter(([, n]) => n > 0).map(([s]) => s);
  const x = live(a);
  const y = live(b);
  return x.length === y.length && x.every((s) => b.get(s)! > 0);
}
