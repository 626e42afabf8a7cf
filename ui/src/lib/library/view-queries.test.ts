import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { NO_FILTER, type LibraryFilter } from './filter';
import { PreparedLibrary } from './prepared-library';
import type { SortKey } from './sort-keys';
import { groupBySystem, libraryList, missingEngineSystems, randomPick } from './view-queries';

const ids = (games: readonly Game[]) => games.map((g) => g.id);
const list = (games: Game[], f: Partial<LibraryFilter> = {}, key: SortKey = 'title') =>
  ids(libraryList(new PreparedLibrary(games), { ...NO_FILTER, ...f }, key));

describe('sort orders', () => {
  // Ties on every key, so each order shows its tie-break by title.
  const games: Game[] = [
    game(1, { title: 'Jeu 10', last_played: 100, play_count: 2, play_time_secs: 50, added_at: 5, size_bytes: 10, rating: 1, year: 2001 }),
    game(2, { title: 'jeu 2', last_played: null, play_count: 2, play_time_secs: 90, added_at: 9, size_bytes: null, rating: 4, year: null }),
    game(3, { title: 'Éclair', last_played: 300, play_count: 0, play_time_secs: 50, added_at: 9, size_bytes: 10, rating: 4, year: 1999 }),
    game(4, { title: 'delta', last_played: 100, play_count: 7, play_time_secs: 0, added_at: 1, size_bytes: 30, rating: null, year: 2001 }),
    game(5, { title: 'Fox', last_played: null, play_count: 0, play_time_secs: 0, added_at: 5, size_bytes: null, rating: 0, year: null }),
  ].map((g) => ({ ...g, path: `/g/${g.id}` }));

  it.each<[SortKey, number[]]>([
    // accents and case ignored, digit runs compared as numbers
    ['title', [4, 3, 5, 2, 1]],
    ['recent', [3, 4, 1, 5, 2]],
    ['played', [4, 2, 1, 3, 5]],
    ['playtime', [2, 3, 1, 4, 5]],
    ['added', [3, 2, 5, 1, 4]],
    ['size', [4, 3, 1, 5, 2]],
    ['rating', [3, 2, 1, 4, 5]],
    ['year', [4, 1, 3, 5, 2]],
  ])('%s', (key, expected) => {
    expect(list(games, {}, key)).toEqual(expected);
  });

  it('sorts a filtered list as it sorts the whole one', () => {
    expect(list(games, { query: 'jeu' }, 'playtime')).toEqual([2, 1]);
    expect(list(games, { query: 'e' }, 'title')).toEqual([4, 3, 2, 1]);
  });
});

describe('random game', () => {
  const games = [game(1, { missing: true }), game(2), game(3, { missing: true }), game(4)];

  it.each([
    [0, 2],
    [0.49, 2],
    [0.5, 4],
    [0.9999, 4],
  ])('a draw of %s picks game %s, never a missing one', (draw, id) => {
    expect(randomPick(games, () => draw)?.id).toBe(id);
  });

  it('picks nothing when every game is missing or the list is empty', () => {
    expect(randomPick([game(1, { missing: true })])).toBeUndefined();
    expect(randomPick([])).toBeUndefined();
  });
});

describe('grouping and banners', () => {
  it('makes one section per system in the order each first occurs', () => {
    const sections = groupBySystem([game(1, { system: 'ps1' }), game(2, { system: 'ds' }), game(3, { system: 'ps1' })]);
    expect(sections.map((s) => [s.system, ids(s.games)])).toEqual([
      ['ps1', [1, 3]],
      ['ds', [2]],
    ]);
  });

  it('names the systems with games whose emulator is known to be absent', () => {
    const lib = new PreparedLibrary([game(1, { system: 'ds' }), game(2, { system: 'ps1' }), game(3, { system: 'gba' })]);
    const engines = { ds: false, ps1: false, gba: true, psp: false };
    const order = ['gamecube_wii', 'ps1', 'ds', 'gba', 'psp', 'snes'];
    expect(missingEngineSystems(lib.systems, engines, 'all', order)).toEqual(['ps1', 'ds']);
    expect(missingEngineSystems(lib.systems, engines, 'ds', order)).toEqual(['ds']);
    expect(missingEngineSystems(lib.systems, {}, 'all', order)).toEqual([]);
  });
});
