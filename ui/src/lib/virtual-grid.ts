// Geometry of the game grid: where each card sits and which cards lie in or near the view, so the
// page draws a few hundred cards whatever the size of the list.

/** Pixels between rows and between columns of cards. */
export const ROW_GAP = 16;
export const COLUMN_GAP = 14;
/** Height under the cover: the title line and the muted line. */
export const CARD_TEXT_HEIGHT = 44;
/** List mode: one row per game. */
export const LIST_ROW_HEIGHT = 44;
export const LIST_ROW_GAP = 4;

export interface Layout {
  columns: number;
  /** Width of a column (a card), at least the card size unless the grid is narrower. */
  columnWidth: number;
  /** Height of a card, and distance from one row's top to the next. */
  rowHeight: number;
  rowStride: number;
  columnStride: number;
}

/** Columns that fill the width, each at least `cardSize` wide (one column at the least). */
export function gridLayout(width: number, cardSize: number): Layout {
  const columns = Math.max(1, Math.floor((width + COLUMN_GAP) / (cardSize + COLUMN_GAP)));
  const columnWidth = columns === 1 ? Math.max(width, 0) : (width - (columns - 1) * COLUMN_GAP) / columns;
  const rowHeight = Math.round((columnWidth * 4) / 3) + CARD_TEXT_HEIGHT;
  return { columns, columnWidth, rowHeight, rowStride: rowHeight + ROW_GAP, columnStride: columnWidth + COLUMN_GAP };
}

export function listLayout(width: number): Layout {
  return {
    columns: 1,
    columnWidth: Math.max(width, 0),
    rowHeight: LIST_ROW_HEIGHT,
    rowStride: LIST_ROW_HEIGHT + LIST_ROW_GAP,
    columnStride: 0,
  };
}

export function rowCount(count: number, layout: Layout): number {
  return Math.ceil(count / layout.columns);
}

/** Height of the whole grid: every row, the gaps between them only. */
export function totalHeight(count: number, layout: Layout): number {
  const rows = rowCount(count, layout);
  return rows === 0 ? 0 : rows * layout.rowStride - (layout.rowStride - layout.rowHeight);
}

export function cardPosition(index: number, layout: Layout): { x: number; y: number } {
  const row = Math.floor(index / layout.columns);
  const column = index % layout.columns;
  return { x: column * layout.columnStride, y: row * layout.rowStride };
}

/**
 * The cards to draw, [start, end) in list order: those whose row meets the part of the grid
 * between `top` and `bottom` (pixels from the grid's top, either may lie outside it), widened by
 * `overscan` pixels on both sides so that a focus move or a short scroll finds its card drawn.
 */
export function visibleRange(
  count: number,
  layout: Layout,
  top: number,
  bottom: number,
  overscan: number,
): { start: number; end: number } {
  const rows = rowCount(count, layout);
  if (rows === 0 || bottom < top) return { start: 0, end: 0 };
  const first = Math.max(0, Math.floor((top - overscan) / layout.rowStride));
  const last = Math.min(rows - 1, Math.ceil((bottom + overscan) / layout.rowStride) - 1);
  if (last < first) return { start: 0, end: 0 };
  return { start: first * layout.columns, end: Math.min(count, (last + 1) * layout.columns) };
}
