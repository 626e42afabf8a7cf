// The game list as it arrives from the program in pieces, put in title order a piece at a time.
import type { Game } from '../types';
import { sameRecord } from './change-tracking';
import { compareTitles } from './sort-keys';

/** The title order of a list, worked out while it arrived in pieces, lent to its PreparedLibrary. */
const arrivedOrders = new WeakMap<readonly Game[], Int32Array>();

/** The title order of `games` when they arrived in pieces and were all sorted in. */
export function arrivedOrder(games: readonly Game[]): Int32Array | undefined {
  return arrivedOrders.get(games);
}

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
