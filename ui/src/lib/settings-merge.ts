// Saving a settings form without reverting what changed elsewhere since it was loaded (an
// emulator path stored by an install, a folder added by a drop, a BIOS folder): the user's own
// edits, the difference between the form and the record it was loaded from, are laid over the
// record as stored now.
import type { Settings } from './types';

type Plain = Record<string, unknown>;

function isPlain(v: unknown): v is Plain {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Equality of JSON values; an absent value and null are the same setting. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === undefined) a = null;
  if (b === undefined) b = null;
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((x, i) => sameValue(x, b[i]));
  }
  if (isPlain(a) && isPlain(b)) {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const k of keys) if (!sameValue(a[k], b[k])) return false;
    return true;
  }
  return false;
}

const isScalarList = (v: unknown): v is unknown[] =>
  Array.isArray(v) && v.every((x) => x === null || typeof x !== 'object');

function mergeValue(stored: unknown, base: unknown, edited: unknown): unknown {
  if (sameValue(base, edited)) return stored;
  // A list of folders: the entries added and removed on the form, applied to the stored list.
  if (isScalarList(base) && isScalarList(edited) && (stored == null || isScalarList(stored))) {
    const removed = base.filter((x) => !edited.includes(x));
    const out = (stored ?? []).filter((x) => !removed.includes(x));
    for (const x of edited) if (!out.includes(x)) out.push(x);
    return out;
  }
  // A map keyed by system: entry by entry.
  if (isPlain(base) && isPlain(edited) && (stored == null || isPlain(stored))) {
    const out: Plain = { ...(stored ?? {}) };
    for (const k of new Set([...Object.keys(base), ...Object.keys(edited)])) {
      const v = mergeValue(out[k], base[k], edited[k]);
      if (v === undefined) delete out[k];
      else out[k] = v;
    }
    return out;
  }
  return edited;
}

/** The stored record with the edits that turned `base` into `edited`. */
export function withEdits(stored: Settings, base: Settings, edited: Settings): Settings {
  return mergeValue(stored, base, edited) as Settings;
}
