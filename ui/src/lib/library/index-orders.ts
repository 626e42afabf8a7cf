// Orders of a game list as arrays of indices into it: made by title or by value, and kept up to
// date as games change, one change at a time.
import type { Game } from '../types';
import type { GameChange } from './change-tracking';
import { compareTitles } from './sort-keys';

/** The first position of `order` whose entry `after` says comes after the one sought. */
export function searchOrder(order: Int32Array, after: (entry: number) => boolean): number {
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
export function changedAt<T extends Float64Array | Uint8Array>(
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

export function insertAt(order: Int32Array, pos: number, value: number): Int32Array {
  const out = new Int32Array(order.length + 1);
  out.set(order.subarray(0, pos));
  out[pos] = value;
  out.set(order.subarray(pos), pos + 1);
  return out;
}

/** `order` without the entry `value`. */
export function withoutValue(order: Int32Array, value: number): Int32Array {
  const at = order.indexOf(value);
  const out = new Int32Array(order.length - 1);
  out.set(order.subarray(0, at));
  out.set(order.subarray(at + 1), at);
  return out;
}

/** `order` without the entry `index`, the later indices one less: that game taken out of the list. */
export function withoutIndex(order: Int32Array, index: number): Int32Array {
  const out = new Int32Array(order.length - 1);
  let w = 0;
  for (let p = 0; p < order.length; p++) {
    const e = order[p];
    if (e !== index) out[w++] = e > index ? e - 1 : e;
  }
  return out;
}

/** `order` with the indices from `index` on one more: a game put in the list there (not yet in the order). */
export function shiftedFrom(order: Int32Array, index: number): Int32Array {
  const out = new Int32Array(order.length);
  for (let p = 0; p < order.length; p++) {
    const e = order[p];
    out[p] = e >= index ? e + 1 : e;
  }
  return out;
}

export function sameValues(a: Float64Array | undefined, b: Float64Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The indices of `titleOrder` by descending value, equal values keeping the title order. */
export function orderByValue(titleOrder: Int32Array, values: Float64Array): Int32Array {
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
export function* orderByValueSteps(titleOrder: Int32Array, values: Float64Array): Generator<void, Int32Array> {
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

export function sortByTitle(games: readonly Game[]): Int32Array {
  // The program lists games by title already, so the sort meets long ordered runs.
  const idx = Array.from({ length: games.length }, (_, i) => i);
  idx.sort((a, b) => compareTitles(games[a].title, games[b].title));
  return Int32Array.from(idx);
}

export function rankOf(order: Int32Array): Int32Array {
  const rank = new Int32Array(order.length);
  for (let p = 0; p < order.length; p++) rank[order[p]] = p;
  return rank;
}
