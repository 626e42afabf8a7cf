// The number fields of the settings and display pages, checked before anything is sent: the
// program takes a whole number within its field's width and refuses the whole record for any
// other value, so a typed value it would refuse never reaches the form.
import type { Settings } from './types';

export interface NumberRange {
  min: number;
  max: number;
}

// The widths of the settings record: an optional count is an unsigned 32-bit number, an optional
// byte an unsigned 8-bit one. Values outside what the page offers are the user's to choose.
const COUNT: NumberRange = { min: 0, max: 4_294_967_295 };
const BYTE: NumberRange = { min: 0, max: 255 };

export const NUMBER_FIELDS = {
  auto_scan_minutes: COUNT,
  backup_keep: COUNT,
  resolution_custom: BYTE,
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
