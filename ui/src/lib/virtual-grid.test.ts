import { describe, it, expect } from 'vitest';
import { cardPosition, gridLayout, listLayout, totalHeight, visibleRange, COLUMN_GAP, ROW_GAP } from './virtual-grid';

describe('grid layout', () => {
  it.each([
    // width, card size, columns
    [900, 130, 6],
    [994, 130, 7], // 7 × 130 + 6 × 14
    [1000, 130, 7],
    [993, 130, 6],
    [130, 130, 1],
    [100, 130, 1], // narrower than a card: still one column
    [0, 130, 1],
    [1600, 90, 15],
    [1600, 220, 6],
  ])('%s px with cards of %s px: %s columns, each at least the card size when it fits', (width, size, columns) => {
    const layout = gridLayout(width, size);
    expect(layout.columns).toBe(columns);
    if (width >= size) expect(layout.columnWidth).toBeGreaterThanOrEqual(size);
    // the columns and their gaps fill the width
    expect(layout.columns * layout.columnWidth + (layout.columns - 1) * COLUMN_GAP).toBeCloseTo(Math.max(width, 0));
  });

  it('places cards row by row with the gaps between them', () => {
    const layout = gridLayout(900, 130); // 6 columns
    expect(cardPosition(0, layout)).toEqual({ x: 0, y: 0 });
    expect(cardPosition(5, layout).x).toBeCloseTo(5 * (layout.columnWidth + COLUMN_GAP));
    expect(cardPosition(6, layout)).toEqual({ x: 0, y: layout.rowHeight + ROW_GAP });
    expect(totalHeight(13, layout)).toBe(3 * layout.rowHeight + 2 * ROW_GAP);
    expect(totalHeight(0, layout)).toBe(0);
  });

  it('gives a cover of 3:4 above the text lines', () => {
    const layout = gridLayout(130, 130);
    expect(layout.rowHeight - 44).toBe(Math.round((130 * 4) / 3));
  });
});

describe('visible range', () => {
  const list = listLayout(800); // rows of 44 px, 48 px apart

  it.each([
    // top, bottom, overscan, cards drawn [start, end)
    [0, 480, 0, 0, 10],
    [480, 960, 0, 10, 20],
    [-300, 200, 0, 0, 5], // the grid starts lower in the view
    [0, 480, 96, 0, 12],
    [4800, 5280, 96, 98, 112],
    [47000, 48000, 0, 979, 1000], // the end of the list
    [60000, 61000, 0, 0, 0], // far below it
  ])('view %s to %s, overscan %s: cards %s to %s', (top, bottom, overscan, start, end) => {
    expect(visibleRange(1000, list, top, bottom, overscan)).toEqual({ start, end });
  });

  it('draws whole rows of a grid', () => {
    const layout = gridLayout(900, 130); // 6 columns
    const r = visibleRange(100_000, layout, 10 * layout.rowStride + 5, 12 * layout.rowStride, 0);
    expect(r).toEqual({ start: 60, end: 72 });
  });

  it('draws nothing for an empty list', () => {
    expect(visibleRange(0, list, 0, 1000, 100)).toEqual({ start: 0, end: 0 });
  });
});
