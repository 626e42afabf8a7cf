// The number fields of the settings and display pages, checked before anything is sent. Each
// takes a whole number within the range it offers (its arrows and its message say the same), so
// a value outside it, which the program would store (a count of 0 backups kept) or refuse along
// with the whole record, never reaches the form.
import type { Settings } from './types';

export interface NumberRange {
  min: number;
  max: number;
}

export const NUMBER_FIELDS = {
  // 0 turns the automatic rescan off; a day at most.
  auto_scan_minutes: { min: 0, max: 1440 },
  backup_keep: { min: 1, max: 100 },
  // Dolphin's internal resolution, as a multiple of the console's.
  resolution_custom: { min: 1, max: 8 },
} as const satisfies Partial<Record<keyof Settings, NumberRange>>;

export type NumberKey = keyof typeof NUMBER_FIELDS;

/** What a number field holds: a value to store (null for an emptied field: the setting goes back
 *  to its default), or nothing storable. */
export type CheckedNumber = { ok: true; value: number | null } | { ok: false };

/** `badInput` is the field's own verdict on text it could not read as a number (a browser's
 *  number field then reports an empty value). */
export function checkNumber(text: string, badInput: boolean, range: NumberRange): CheckedNumber {
  const trimmed = text.trim();
  if (badInput) return { ok: false };
  if (trimmed === '') return { ok: true, value: null };
  const n = Number(trimmed);
  if (!Number.isInteger(n) || n < range.min || n > range.max) return { ok: false };
  return { ok: true, value: n === 0 ? 0 : n };
}

/** Reads a number field of the page. */
export function checkField(input: HTMLInputElement, key: NumberKey): CheckedNumber {
  return checkNumber(input.value, input.validity?.badInput === true, NUMBER_FIELDS[key]);
}
