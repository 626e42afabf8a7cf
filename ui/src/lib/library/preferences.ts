// The library view's preferences kept in local storage: the sort order and the card size.
import { isSortKey, type SortKey } from './sort-keys';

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
