import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { applyChanges, gamesBySystem, listChanges, noteChanges, type GameChange } from './change-tracking';
import { NO_FILTER, filterMask, type LibraryFilter } from './filter';
import { letterIndex } from './letter-index';
import { PreparedLibrary } from './prepared-library';
import { continueRow, recentlyAddedRow } from './rows';
import { SORT_KEYS, type SortKey } from './sort-keys';
import { libraryList, sortedGames } from './view-queries';

const ids = (games: readonly Game[]) => games.map((g) => g.id);

describe('a new game list made from the previous one', () => {
  const base = () => [
    game(1, { title: 'Banjo', rating: 2 }),
    game(2, { title: 'Astro', rating: 5 }),
    game(3, { title: 'Crash', rating: 1 }),
  ];

  it('finds what changed in a game: tags, rating, title', () => {
    const first = new PreparedLibrary(base());
    first.searchTexts();
    first.order('rating');

    const tagged = base();
    tagged[2] = { ...tagged[2], tags: ['coop'], rating: 9 };
    const second = new PreparedLibrary(tagged, first);
    expect(second.titleOrder).toBe(first.titleOrder); // titles unchanged: order lent
    expect(ids(libraryList(second, { ...NO_FILTER, query: 'coop' }, 'title'))).toEqual([3]);
    expect(ids(sortedGames(second, 'rating', null))).toEqual([3, 2, 1]);

    const renamed = tagged.slice();
    renamed[0] = { ...renamed[0], title: 'Zoo' };
    const third = new PreparedLibrary(renamed, second);
    expect(ids(sortedGames(third, 'title', null))).toEqual([2, 3, 1]);
    expect(ids(libraryList(third, { ...NO_FILTER, query: 'zoo' }, 'title'))).toEqual([1]);
  });

  it('keeps the order of the games that remain when one is removed, and sorts added ones', () => {
    const first = new PreparedLibrary(base());
    const removed = new PreparedLibrary(base().filter((g) => g.id !== 2), first);
    expect(ids(sortedGames(removed, 'title', null))).toEqual([1, 3]);
    const added = new PreparedLibrary([...base(), game(4, { title: 'Aardvark' })], removed);
    expect(ids(sortedGames(added, 'title', null))).toEqual([4, 2, 1, 3]);
  });

  it('gives back the unfiltered list when a search is cleared, and a new one when the order changes', () => {
    const lib = new PreparedLibrary(base());
    const all = libraryList(lib, NO_FILTER, 'title');
    expect(ids(libraryList(lib, { ...NO_FILTER, query: 'astro' }, 'title'))).toEqual([2]);
    expect(ids(libraryList(lib, { ...NO_FILTER, query: 'banjo' }, 'title'))).toEqual([1]);
    expect(libraryList(lib, NO_FILTER, 'title')).toBe(all);
    expect(ids(libraryList(lib, NO_FILTER, 'rating'))).toEqual([2, 1, 3]);
  });

  it.each<[string, string, Partial<LibraryFilter>]>([
    ['typed on', 'ma', { query: 'mar' }],
    ['a word added', 'mario', { query: 'mario 2' }],
    ['a letter taken back', 'mar', { query: 'ma' }],
    ['another word', 'mario', { query: 'metroid' }],
    ['the same search, favourites too', 'ma', { query: 'ma', favorites: true }],
  ])('a search %s after another shows what it shows alone, in every order', (_, first, f) => {
    const games = [
      game(1, { title: 'Mario 2', favorite: true }),
      game(2, { title: 'Mario 10', rating: 5 }),
      game(3, { title: 'Marathon', developer: 'Bungie' }),
      game(4, { title: 'Zelda', developer: 'Nintendo', tags: ['mario'] }),
      game(5, { title: 'Metroid', favorite: true, path: '/jeux/ma/metroid.nds' }),
    ];
    const lib = new PreparedLibrary(games);
    libraryList(lib, { ...NO_FILTER, query: first }, 'title');
    for (const key of SORT_KEYS) {
      expect(ids(libraryList(lib, { ...NO_FILTER, ...f }, key)), key).toEqual(
        ids(sortedGames(new PreparedLibrary(games.slice()), key, filterMask(lib, { ...NO_FILTER, ...f }))),
      );
    }
  });

  it('makes the sort orders a part at a time, as a sort change would make them', () => {
    const many = Array.from({ length: 20_000 }, (_, i) =>
      game(i + 1, { title: `Jeu ${i % 997}`, rating: i % 6, last_played: (i * 7919) % 3001, size_bytes: i % 2 ? null : i }),
    );
    const lib = new PreparedLibrary(many);
    let calls = 1;
    while (!lib.prepareOrders(0)) calls++;
    expect(calls).toBeGreaterThan(SORT_KEYS.length);
    const fresh = new PreparedLibrary(many.slice());
    for (const key of SORT_KEYS) expect([...lib.order(key)], key).toEqual([...fresh.order(key)]);
    // Against a plain stable sort: highest first, equal values in title order.
    const byTitle = [...lib.order('title')];
    const fields: [SortKey, (g: Game) => number][] = [
      ['rating', (g) => g.rating ?? 0],
      ['recent', (g) => g.last_played ?? 0],
      ['size', (g) => g.size_bytes ?? 0],
    ];
    for (const [key, value] of fields) {
      const expected = [...byTitle].sort((a, b) => value(many[b]) - value(many[a]));
      expect([...lib.order(key)], key).toEqual(expected);
      expect([...fresh.order(key)], key).toEqual(expected);
    }
  });

  it('prepares search texts a part at a time', () => {
    const many = Array.from({ length: 3000 }, (_, i) => game(i + 1, { title: `Jeu ${i + 1}` }));
    const lib = new PreparedLibrary(many);
    expect(lib.prepareSearch(0)).toBe(false); // one slice, then the budget is spent
    expect(ids(libraryList(lib, { ...NO_FILTER, query: 'jeu 2999' }, 'title'))).toEqual([2999]);
  });
});

describe('a list changed game by game', () => {
  // Enough games for the letter index, with ties in every sort key, titles under "#", games missing
  // and games of two systems, so that each change can move a game in or out of every view.
  const systems = ['ds', 'gba'];
  // "1942" and "Łódź" both come under "#", at the start and after the L's.
  const titles = ['Zelda', 'zelda', 'Éclair', '1942', 'Mario 2', 'Mario 10', 'Łódź', 'Astro', 'Banjo', 'Crash'];
  const base = (): Game[] =>
    Array.from({ length: 60 }, (_, n) =>
      game(n + 1, {
        title: `${titles[n % titles.length]} ${Math.floor(n / 10) || ''}`.trim(),
        system: systems[n % 2],
        favorite: n % 7 === 0,
        rating: n % 6,
        last_played: n % 5 === 0 ? null : 1000 + (n % 13) * 10,
        play_count: n % 4,
        play_time_secs: (n % 9) * 60,
        added_at: 5000 + (n % 17) * 3,
        size_bytes: (n % 11) * 1024,
        year: 1990 + (n % 8),
        missing: n % 13 === 4,
        tags: n % 3 === 0 ? ['Coop'] : n % 3 === 1 ? ['Retro', 'coop'] : [],
      }),
    );
  const at = (games: Game[], id: number) => games.findIndex((g) => g.id === id);
  const patch = (id: number, fields: Partial<Game>) => (games: Game[]): GameChange[] => [
    { kind: 'patch', index: at(games, id), game: { ...games[at(games, id)], ...fields } },
  ];
  const removeAll = (ids: number[]) => (games: Game[]): GameChange[] => {
    const left = games.slice();
    return ids.map((id) => {
      const index = at(left, id);
      left.splice(index, 1);
      return { kind: 'remove', index };
    });
  };
  const changes: [string, (games: Game[]) => GameChange[]][] = [
    ['favourite on', patch(2, { favorite: true })],
    ['favourite off', patch(1, { favorite: false })],
    ['rename within its letter', patch(9, { title: 'Banjo 0' })],
    ['rename to another letter', patch(9, { title: 'Crash 9' })],
    ['rename to a new letter', patch(9, { title: 'Kirby' })],
    ['rename under "#"', patch(8, { title: '3D Dot' })],
    ['new cover', patch(3, { cover_path: '/covers/3.png', cover_version: 7 })],
    ['played (enters the row)', patch(5, { last_played: 99_999, play_count: 9, play_time_secs: 600 })],
    ['played at the time of a game in the row', patch(6, { last_played: 1120 })],
    ['added at the time of a game in the row', patch(6, { added_at: 5048 })],
    ['renamed to the title of others', patch(3, { title: 'zelda' })],
    ['the "#" titles at the start all gone', removeAll([4, 14, 24, 34, 44, 54])],
    ['row game played long ago', patch(13, { last_played: 1 })],
    ['rating tied with others', patch(4, { rating: 5 })],
    ['tags changed', patch(6, { tags: ['Solo'] })],
    ['file missing', patch(2, { missing: true })],
    ['another system', patch(3, { system: 'gba' })],
    ['removed', (games) => [{ kind: 'remove', index: at(games, 14) }]],
    ['removed, last of its system', (games) => games.filter((g) => g.system === 'gba').map(() => ({ kind: 'remove', index: at(games, 2) }))],
    ['added', () => [{ kind: 'add', index: 0, game: game(100, { title: 'Aardvark', last_played: 50_000, added_at: 9999, tags: ['New'] }) }]],
    ['added at the end under "#"', (games) => [{ kind: 'add', index: games.length, game: game(101, { title: '007', favorite: true, rating: 5 }) }]],
    [
      'two changes',
      (games) => [
        { kind: 'remove', index: 0 },
        { kind: 'patch', index: 0, game: { ...games[1], title: 'Zz', favorite: true } },
      ],
    ],
  ];
  const filters: [string, Partial<LibraryFilter>][] = [
    ['no filter', {}],
    ['favourites', { favorites: true }],
    ['search', { query: 'coop' }],
    ['chip', { system: 'gba' }],
    ['tag', { tag: 'retro' }],
    ['rating', { minRating: 3 }],
    ['missing', { missing: true }],
  ];
  const sortKeys: SortKey[] = ['title', 'recent', 'played', 'playtime', 'added', 'size', 'rating', 'year'];
  const view = (lib: PreparedLibrary, f: LibraryFilter, key: SortKey) => {
    const shown = libraryList(lib, f, key);
    return {
      list: ids(shown),
      letters: letterIndex(shown, key, false),
      continue: ids(continueRow(lib, f.system, key)),
      recent: ids(recentlyAddedRow(lib, f.system, key)),
      tags: [...lib.tags()],
      systems: [...lib.systems].sort(),
      missing: lib.anyMissing,
      titleOrder: [...lib.titleOrder],
      orders: sortKeys.map((k) => [...lib.order(k)]),
      texts: [...lib.searchTexts()],
    };
  };

  it.each(changes.flatMap(([what, change]) => filters.map(([name, f]) => [what, name, change, f] as const)))(
    '%s, %s: every sort shows what the changed list shows worked out afresh',
    (_, __, change, partial) => {
      const f = { ...NO_FILTER, ...partial };
      for (const key of sortKeys) {
        const games = base();
        const before = new PreparedLibrary(games);
        view(before, f, key); // everything made, to be carried over
        gamesBySystem(games);
        const steps = change(games);
        const changed = applyChanges(games, steps);
        noteChanges(games, changed, steps);
        const followed = new PreparedLibrary(changed, before);
        expect(view(followed, f, key), key).toEqual(view(new PreparedLibrary(changed.slice()), f, key));
        expect(new Map(gamesBySystem(changed))).toEqual(new Map(gamesBySystem(changed.slice())));
        expect(libraryList(followed, f, key).every((g) => changed.includes(g))).toBe(true);
      }
    },
  );

  it('carries over what the change leaves as it was, and follows changes made one after another', () => {
    const games = base();
    const first = new PreparedLibrary(games);
    const list = libraryList(first, NO_FILTER, 'title');
    const letters = letterIndex(list, 'title', false);
    const tags = first.tags();
    const liked = patch(2, { favorite: true })(games);
    const second = applyChanges(games, liked);
    noteChanges(games, second, liked);
    const renamed = patch(9, { title: 'Zorro' })(second);
    const third = applyChanges(second, renamed);
    noteChanges(second, third, renamed);
    // The view skipped the middle list, as a page does when two changes come before a frame.
    const followed = new PreparedLibrary(third, first);
    expect(followed.tags()).toBe(tags);
    expect(letterIndex(libraryList(followed, NO_FILTER, 'title'), 'title', false)).toBe(letters);
    expect(ids(libraryList(followed, NO_FILTER, 'title'))).toEqual(ids(libraryList(new PreparedLibrary(third.slice()), NO_FILTER, 'title')));
  });
});

describe('the changes between two lists', () => {
  const list = () => Array.from({ length: 50 }, (_, n) => game(n + 1, { title: `Jeu ${String(n + 1).padStart(2, '0')}`, tags: ['a'] }));

  it('past 32 changes, makes the list again in one pass and still shows the same', () => {
    const prev = list();
    const next = prev.map((x) => (x.id % 2 ? { ...x, favorite: true, title: `Z ${x.title}` } : x));
    const before = new PreparedLibrary(prev);
    libraryList(before, { ...NO_FILTER, favorites: true }, 'rating');
    const steps = listChanges(prev, next)!;
    expect(steps).toHaveLength(25);
    const more = [...steps, ...steps.map((s) => ({ ...s }))];
    const changed = applyChanges(prev, more);
    noteChanges(prev, changed, more);
    const followed = new PreparedLibrary(changed, before);
    const f = { ...NO_FILTER, favorites: true };
    expect(ids(libraryList(followed, f, 'rating'))).toEqual(ids(libraryList(new PreparedLibrary(changed.slice()), f, 'rating')));
  });
});
