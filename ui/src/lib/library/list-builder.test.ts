import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { NO_FILTER } from './filter';
import { ListBuilder } from './list-builder';
import { PreparedLibrary } from './prepared-library';
import { libraryList, sortedGames } from './view-queries';

const ids = (games: readonly Game[]) => games.map((g) => g.id);

describe('a list that arrives in pieces', () => {
  // Titles in the program's order (ASCII case ignored), which the collation orders otherwise here
  // and there: accents, digit runs, punctuation.
  const titles = [
    'Alpha 10', 'alpha 2', 'Alpha: B', 'Alpha - C', 'beta', 'Beta', 'Gamma', 'zeta', 'Zeta 1',
    'Éclair', 'Élan', 'Ötzi',
    // Out of place again, each to its own spot among the earlier ones: first, between, ties.
    'Äpfel', 'Ève', 'éclair', 'ALPHA 2', 'Zêta', 'Ñandu', 'Gämma',
  ];
  const games = titles.map((title, i) => game(i + 1, { title, tags: i % 3 ? [] : ['Coop'] }));

  it.each([1, 2, 3, 4, 5, 7, 12, 19])('in pieces of %i, is ordered and searchable as the whole list would be', (size) => {
    const builder = new ListBuilder();
    for (let i = 0; i < games.length; i += size) builder.add(games.slice(i, i + size));
    const built = new PreparedLibrary(builder.finish());
    const whole = new PreparedLibrary([...games]);
    expect(ids(sortedGames(built, 'title', null))).toEqual(ids(sortedGames(whole, 'title', null)));
    expect(built.searchTexts()).toEqual(whole.searchTexts());
  });

  it('takes the changes made meanwhile: a changed game, a game gone, a renamed one', () => {
    const builder = new ListBuilder();
    builder.add(games.slice(0, 6));
    builder.add(games.slice(6));
    const edits = new Map<number, Partial<Game> | null>([
      [2, { favorite: true, tags: ['Retro'] }],
      [5, null],
    ]);
    const built = new PreparedLibrary(builder.finish(edits));
    expect(built.games.find((g) => g.id === 2)).toMatchObject({ favorite: true });
    expect(built.games.some((g) => g.id === 5)).toBe(false);
    expect(libraryList(built, { ...NO_FILTER, query: 'retro' }, 'title').map((g) => g.id)).toEqual([2]);
    expect(ids(sortedGames(built, 'title', null))).toEqual(ids(sortedGames(new PreparedLibrary([...built.games]), 'title', null)));

    const renamed = new ListBuilder();
    renamed.add(games);
    const again = new PreparedLibrary(renamed.finish(new Map([[1, { title: 'Zz' }]])));
    expect(ids(sortedGames(again, 'title', null)).at(-1)).toBe(1);
  });

  // The program's list read again over the one shown, with what changed since.
  const fresh = (list: Game[]) => list.map((g) => ({ ...g }));
  const readAgain: [string, (shown: Game[]) => Game[]][] = [
    ['unchanged', (shown) => fresh(shown)],
    ['a favourite', (shown) => fresh(shown).map((g) => (g.id === 4 ? { ...g, favorite: true } : g))],
    ['tags changed', (shown) => fresh(shown).map((g) => (g.id === 7 ? { ...g, tags: ['Solo'] } : g))],
    ['a game gone', (shown) => fresh(shown.filter((g) => g.id !== 3))],
    ['games gone in a row', (shown) => fresh(shown.filter((g) => g.id < 2 || g.id > 10))],
    ['a game new', (shown) => fresh([...shown.slice(0, 5), game(99, { title: 'Beta 2', tags: ['Coop'] }), ...shown.slice(5)])],
    ['a game renamed', (shown) => fresh(shown).map((g) => (g.id === 1 ? { ...g, title: 'Zz' } : g))],
    ['every game changed', (shown) => fresh(shown).map((g) => ({ ...g, play_count: 7 }))],
  ];
  it.each(readAgain.flatMap(([what, change]) => [1, 4, 12].map((size) => [what, size, change] as const)))(
    'read again over the shown list (%s, pieces of %i), gives what a fresh read gives and keeps the unchanged records',
    (_, size, change) => {
      const shown = [...games];
      const read = change(shown);
      const builder = new ListBuilder(shown);
      for (let i = 0; i < read.length; i += size) builder.add(read.slice(i, i + size));
      // The order is made only when asked for, as when the list is taken whole.
      let steps = 0;
      while (!builder.sortIn(1)) steps++;
      expect(steps).toBeLessThan(read.length);
      const built = builder.finish();
      expect(built).toEqual(read);
      for (const g of built) {
        const before = shown.find((s) => s.id === g.id);
        if (before && JSON.stringify(before) === JSON.stringify(g)) expect(g).toBe(before);
        else expect(g).not.toBe(before);
      }
      const lib = new PreparedLibrary(built);
      const whole = new PreparedLibrary(fresh(read));
      expect(ids(sortedGames(lib, 'title', null))).toEqual(ids(sortedGames(whole, 'title', null)));
      for (const query of ['coop', 'beta', 'eclair'])
        expect(ids(libraryList(lib, { ...NO_FILTER, query }, 'title'))).toEqual(ids(libraryList(whole, { ...NO_FILTER, query }, 'title')));
      expect(lib.searchTexts()).toEqual(whole.searchTexts());
    },
  );

  it('read again with its order left unmade, takes the changes made meanwhile and the views order it themselves', () => {
    const builder = new ListBuilder(games);
    builder.add(fresh(games));
    const built = builder.finish(new Map([[1, { title: 'Zz' }], [4, null]]));
    const lib = new PreparedLibrary(built);
    expect(ids(sortedGames(lib, 'title', null))).toEqual(ids(sortedGames(new PreparedLibrary(fresh(built)), 'title', null)));
    expect(ids(sortedGames(lib, 'title', null)).at(-1)).toBe(1);
    expect(built.some((g) => g.id === 4)).toBe(false);
    expect(built[1]).toBe(games[1]);
  });

  it.each([
    ['none', new Map<number, Partial<Game> | null>()],
    ['a game gone, one retagged', new Map<number, Partial<Game> | null>([[1, null], [3, { tags: ['Solo'] }], [9, { tags: ['Solo'] }]])],
    ['a game gone, one retagged, one renamed', new Map<number, Partial<Game> | null>([[1, null], [3, { tags: ['Solo'] }], [9, { title: 'Aaa' }]])],
  ])('a list read in pieces, changes made meanwhile: %s, searches as made afresh', (_, edits) => {
    const builder = new ListBuilder();
    builder.add(games.slice(0, 6));
    builder.add(games.slice(6));
    const built = builder.finish(edits);
    const lib = new PreparedLibrary(built);
    const whole = new PreparedLibrary(fresh(built));
    for (const query of ['coop', 'solo', 'aaa', 'alpha'])
      expect(ids(libraryList(lib, { ...NO_FILTER, query }, 'title'))).toEqual(ids(libraryList(whole, { ...NO_FILTER, query }, 'title')));
    expect(lib.searchTexts()).toEqual(whole.searchTexts());
  });

  it('a search before the search texts are made finds what it finds once they are', () => {
    const builder = new ListBuilder();
    builder.add(games);
    const lib = new PreparedLibrary(builder.finish());
    const found = ids(libraryList(lib, { ...NO_FILTER, query: 'coop' }, 'title'));
    lib.prepareSearch();
    expect(found).toEqual(ids(libraryList(new PreparedLibrary(fresh(games)), { ...NO_FILTER, query: 'coop' }, 'title')));
    expect(found.length).toBeGreaterThan(0);
    // Made in part, then a narrower search.
    const partial = new PreparedLibrary(builder.finish(new Map([[2, { tags: ['Coop'] }]])));
    partial.prepareSearch(0);
    expect(ids(libraryList(partial, { ...NO_FILTER, query: 'coo' }, 'title'))).toContain(2);
    expect(ids(libraryList(partial, { ...NO_FILTER, query: 'coop' }, 'title'))).toEqual(
      ids(libraryList(new PreparedLibrary(fresh(partial.games as Game[])), { ...NO_FILTER, query: 'coop' }, 'title')),
    );
  });
});
