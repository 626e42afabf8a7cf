// The settings dashboard's day chart.
import type { DayPlaytime } from './types';

export const MIN_BAR_PERCENT = 6;

/** Each day's bar height, in percent of the busiest day; a quiet day still shows a small bar. */
export function barHeights(days: DayPlaytime[]): number[] {
  const top = Math.max(1, ...days.map(([, secs]) => secs));
  return days.map(([, secs]) => Math.max(MIN_BAR_PERCENT, (secs / top) * 100));
}
