import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { NO_FILTER, type LibraryFilter } from './filter';
import type { SortKey } from './sort-keys';
import { mainListSlots, rowWhileLoading, shownCount } from './while-loading';

const ids = (games: readonly Game[]) => games.map((g) => g.id);

describe('while only the first screenful is in', () => {
  const first = [game(1, { title: 'A' }), game(2, { title: 'B', system: 'ps1' })];
  const lastPlayed = [game(9, { last_played: 5 })];
  const lastAdded = [game(8, { added_at: 5 })];
  const overview = { total: 500, bySystem: { ds: 300, ps1: 200 }, missing: 0, lastPlayed, lastAdded };
  const loading = { complete: false, overview };
  const f = (fields: Partial<LibraryFilter> = {}) => ({ ...NO_FILTER, ...fields });

  it.each<[string, Partial<LibraryFilter>, SortKey, boolean, number | null, number[], number]>([
    ['unfiltered, by title', {}, 'title', false, 500, [1, 2], 498],
    ['one system', { system: 'ps1' }, 'title', false, 200, [1, 2], 198],
    ['by year', {}, 'year', false, 500, [], 500],
    ['grouped', {}, 'title', true, 500, [], 500],
    ['searched', { query: 'a' }, 'title', false, null, [1, 2], 0],
    ['favourites, by year', { favorites: true }, 'year', false, null, [], 0],
  ])('%s: counts %j, shows %j then %i empty cards', (_, fields, key, grouped, count, shown, pending) => {
    const slots = mainListSlots(first, f(fields), key, grouped, loading);
    expect(shownCount(first.length, f(fields), loading)).toBe(count);
    expect(ids(slots.games)).toEqual(shown);
    expect(slots.pending).toBe(pending);
  });

  it('says nothing of the whole library when the program could not tell', () => {
    const unknown = { complete: false, overview: null };
    expect(shownCount(2, f(), unknown)).toBeNull();
    expect(mainListSlots(first, f(), 'title', false, unknown)).toEqual({ games: first, pending: 0 });
    expect(rowWhileLoading('continue', f(), 'title', unknown)).toEqual([]);
  });

  it.each<[string, 'continue' | 'recent', Partial<LibraryFilter>, SortKey, number[]]>([
    ['the latest played', 'continue', {}, 'title', [9]],
    ['none while sorted by last play', 'continue', {}, 'recent', []],
    ['the latest added', 'recent', {}, 'title', [8]],
    ['none while sorted by addition', 'recent', {}, 'added', []],
    ['none for one system', 'continue', { system: 'ps1' }, 'title', []],
    ['none while searching', 'recent', { query: 'x' }, 'title', []],
  ])('the rows are the program\'s: %s', (_, row, fields, key, expected) => {
    expect(ids(rowWhileLoading(row, f(fields), key, loading))).toEqual(expected);
  });
});
