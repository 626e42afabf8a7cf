import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { PreparedLibrary } from './prepared-library';
import { continueRow, recentlyAddedRow } from './rows';
import type { SortKey } from './sort-keys';

const ids = (games: readonly Game[]) => games.map((g) => g.id);

describe('rows above the list', () => {
  const played = (id: number, last: number, fields: Partial<Game> = {}) => game(id, { last_played: last, added_at: id, ...fields });

  it('"Continuer à jouer": played and present games of the chip, last played first, eight at most', () => {
    const games = [
      ...Array.from({ length: 10 }, (_, i) => played(i + 1, 100 + i)),
      played(11, 999, { missing: true }),
      game(12, { last_played: null }),
      played(13, 500, { system: 'ps1' }),
    ];
    const lib = new PreparedLibrary(games);
    expect(ids(continueRow(lib, 'all', 'title'))).toEqual([13, 10, 9, 8, 7, 6, 5, 4]);
    expect(ids(continueRow(lib, 'ps1', 'title'))).toEqual([13]);
    expect(continueRow(lib, 'all', 'recent')).toEqual([]);
  });

  it.each<[number, SortKey, boolean]>([
    [12, 'title', false],
    [13, 'title', true],
    [13, 'added', false],
    [13, 'recent', true],
  ])('"Ajoutés récemment" with %s games sorted by %s: %s', (count, key, shown) => {
    const games = Array.from({ length: count }, (_, i) => game(i + 1, { added_at: i + 1 }));
    const row = recentlyAddedRow(new PreparedLibrary(games), 'all', key);
    expect(row.length > 0).toBe(shown);
    if (shown) expect(ids(row)).toEqual([13, 12, 11, 10, 9, 8, 7, 6]);
  });

  it('"Ajoutés récemment" counts the whole library but shows the chip\'s present games', () => {
    const games = [
      ...Array.from({ length: 12 }, (_, i) => game(i + 1, { added_at: i + 1, system: 'ds' })),
      game(13, { added_at: 50, system: 'ps1' }),
      game(14, { added_at: 60, system: 'ps1', missing: true }),
    ];
    expect(ids(recentlyAddedRow(new PreparedLibrary(games), 'ps1', 'title'))).toEqual([13]);
  });
});
