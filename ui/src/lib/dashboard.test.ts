import { describe, it, expect } from 'vitest';
import { barHeights } from './dashboard';
import type { DayPlaytime } from './types';

describe('day chart bars', () => {
  it.each<[string, DayPlaytime[], number[]]>([
    ['the busiest day fills the chart, the others in proportion', [['2024-05-01', 3600], ['2024-05-02', 1800]], [100, 50]],
    ['a 0-second day still draws its minimum bar', [['2024-05-01', 0], ['2024-05-02', 600]], [6, 100]],
    ['a short day never goes below 6 %', [['2024-05-01', 10], ['2024-05-02', 1000]], [6, 100]],
    ['only empty days: the base is 1 second', [['2024-05-01', 0]], [6]],
    ['no days, no bars', [], []],
  ])('%s', (_name, days, want) => {
    expect(barHeights(days)).toEqual(want);
  });
});
