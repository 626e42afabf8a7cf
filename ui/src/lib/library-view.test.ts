import { describe, it, expect } from 'vitest';
import {
  ListBuilder,
  PreparedLibrary,
  holdSearch,
  prepareAhead,
  preparedLibrary,
  NO_FILTER,
  mainListSlots,
  rowWhileLoading,
  shownCount,
  continueRow,
  filterMask,
  firstWithLetter,
  groupBySystem,
  isUnfiltered,
  letterIndex,
  letterOf,
  libraryList,
  missingEngineSystems,
  randomPick,
  recentlyAddedRow,
  sortedGames,
  storedCardSize,
  storedSort,
  SORT_KEYS,
  applyChanges,
  gamesBySystem,
  listChanges,
  noteChanges,
  type GameChange,
  type LibraryFilter,
  type SortKey,
} from './library-view';
import { normalize } from './search';
import { game } from '../test/backend';
import type { Game } from './types';

const ids = (games: readonly Game[]) => games.map((g) => g.id);
const list = (games: Game[], f: Partial<LibraryFilter> = {}, key: SortKey = 'title') =>
  ids(libraryList(new PreparedLibrary(games), { ...NO_FILTER, ...f }, key));

describe('text normalisation', () => {
  it.each([
    ['Élan', 'elan'],
    ['ÇA VA', 'ca va'],
    ['Pokémon Rouge', 'pokemon rouge'],
    ['e\u0301te\u0301', 'ete'], // already decomposed
    ['Plain ASCII', 'plain ascii'],
    ['Straße', 'straße'], // no canonical decomposition: kept
    ['İstanbul Œuvre Ĳ', 'istanbul œuvre ĳ'],
    ['Ωmega Émile', 'ωmega emile'], // beyond Latin: the whole text decomposed
    ['Ǆ É', 'ǆ e'],
  ])('%j reads %j', (text, expected) => {
    expect(normalize(text)).toBe(expected);
  });

  it('reads every Latin letter, alone and among others, as its decomposition does', () => {
    const decomposed = (t: string) => t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
    for (let c = 0xc0; c <= 0x17f; c++) {
      const letter = String.fromCharCode(c);
      for (const text of [letter, `Jeu ${letter}${letter}x (${c}).gba`, `${letter}\u0301`])
        expect(normalize(text), text).toBe(decomposed(text));
    }
  });
});

describe('search', () => {
  const games = [
    game(1, { title: 'Légende de Zelda', developer: 'Nintendo EAD', genres: 'Aventure' }),
    game(2, { title: 'Metroid Prime', game_id: 'GM8E01', path: '/jeux/gc/prime.iso', tags: ['Coop', 'à finir'] }),
    game(3, { title: 'Zelda Classic', developer: 'Fans' }),
  ];

  it.each([
    ['', [1, 2, 3]],
    ['   ', [1, 2, 3]],
    ['zelda nintendo', [1]], // title word and developer word
    ['ZÉLDA NÏNTENDO', [1]], // capitals and accents
    ['nintendo zelda', [1]], // any order
    ['zelda  fans', [3]],
    ['legende', [1]],
    ['gm8e', [2]], // disc id
    ['/jeux/gc', [2]], // path
    ['coop', [2]], // tag
    ['a finir', [2]],
    ['aventure', [1]], // genres
    ['zelda mario', []],
  ])('%j finds %j', (query, expected) => {
    expect(list(games, { query })).toEqual(expected);
  });
});

describe('filters', () => {
  const games = [
    game(1, { title: 'A', system: 'ds', favorite: true, rating: 5, tags: ['RPG'] }),
    game(2, { title: 'B', system: 'ds', missing: true, rating: 3 }),
    game(3, { title: 'C', system: 'ps1', rating: null, tags: ['rpg', 'Coop'] }),
    game(4, { title: 'D', system: 'ps1', favorite: true, missing: true, rating: 2 }),
  ];

  it.each<[string, Partial<LibraryFilter>, number[]]>([
    ['nothing', {}, [1, 2, 3, 4]],
    ['the system chip', { system: 'ps1' }, [3, 4]],
    ['favourites', { favorites: true }, [1, 4]],
    ['missing files', { missing: true }, [2, 4]],
    ['a tag in another case', { tag: 'rpg' }, [1, 3]],
    ['a tag in capitals', { tag: 'COOP' }, [3]],
    ['a minimum rating of 3, hiding unrated games', { minRating: 3 }, [1, 2]],
    ['all at once', { system: 'ds', favorites: true, tag: 'Rpg', minRating: 4 }, [1]],
    ['favourites of one system with a rating', { system: 'ps1', favorites: true, minRating: 1 }, [4]],
  ])('%s', (_name, f, expected) => {
    expect(list(games, f)).toEqual(expected);
  });

  it.each<[Partial<LibraryFilter>, boolean]>([
    [{}, true],
    [{ system: 'ds' }, true], // the chip is no filter for the rows
    [{ query: '  ' }, true],
    [{ query: 'x' }, false],
    [{ favorites: true }, false],
    [{ missing: true }, false],
    [{ tag: 'rpg' }, false],
    [{ minRating: 1 }, false],
  ])('%j leaves the list unfiltered: %s', (f, expected) => {
    expect(isUnfiltered({ ...NO_FILTER, ...f })).toBe(expected);
  });
});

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

describe('letter index', () => {
  const titled = (n: number) => Array.from({ length: n }, (_, i) => game(i + 1, { title: `Jeu ${i + 1}` }));

  it.each<[number, SortKey, boolean, boolean]>([
    [39, 'title', false, false],
    [40, 'title', false, true],
    [40, 'year', false, false],
    [40, 'title', true, false],
  ])('%s games sorted by %s, grouped %s: shown %s', (n, key, grouped, shown) => {
    expect(letterIndex(titled(n), key, grouped).length > 0).toBe(shown);
  });

  it.each([
    ['Zelda', 'Z'],
    ['zelda', 'Z'],
    ['Éclair', 'E'],
    ['œuvre', '#'],
    ['1080° Snowboarding', '#'],
    ['.hack', '#'],
    ['ßeta', '#'],
    ['', '#'],
  ])('%j is under %j', (title, letter) => {
    expect(letterOf(title)).toBe(letter);
  });

  it('lists distinct letters in list order and finds the first game of each', () => {
    const games = [
      ...['1942', '007', 'alpha', 'Ábaco', 'Beta', 'éclair', 'Echo'].map((title, i) => game(i + 1, { title })),
      ...Array.from({ length: 33 }, (_, i) => game(100 + i, { title: `Zed ${i}` })),
    ];
    const sorted = libraryList(new PreparedLibrary(games), NO_FILTER, 'title');
    expect(letterIndex(sorted, 'title', false)).toEqual(['#', 'A', 'B', 'E', 'Z']);
    expect(firstWithLetter(sorted, 'E')?.title).toBe('Echo');
    expect(firstWithLetter(sorted, 'Q')).toBeUndefined();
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

describe('stored preferences', () => {
  it.each([
    [null, 'title'],
    ['year', 'year'],
    ['nonsense', 'title'],
  ])('sort %j reads %j', (stored, key) => {
    expect(storedSort(stored)).toBe(key);
  });

  it.each([
    [null, 130],
    ['', 130],
    ['abc', 130],
    ['160', 160],
    ['5', 90],
    ['9999', 220],
  ])('card size %j reads %s', (stored, size) => {
    expect(storedCardSize(stored)).toBe(size);
  });
});

describe('filter masks', () => {
  it('is none when nothing filters, so the order is walked as it stands', () => {
    const lib = new PreparedLibrary([game(1), game(2)]);
    expect(filterMask(lib, NO_FILTER)).toBeNull();
    expect(filterMask(lib, { ...NO_FILTER, query: ' ' })).toBeNull();
  });
});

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

  it('made ahead a step at a time, the views\' library shows what one made at once shows, and follows a change alike', () => {
    const many = Array.from({ length: 60 }, (_, i) =>
      game(i + 1, {
        title: titles[i % titles.length] + ' ' + i,
        system: i % 3 ? 'ds' : 'gba',
        tags: i % 4 ? [] : ['Coop'],
        last_played: i % 5 ? i * 10 : null,
        added_at: i * 7,
        missing: i % 9 === 0,
      }),
    );
    const shows = (lib: PreparedLibrary) => {
      const shown = libraryList(lib, NO_FILTER, 'title');
      return {
        list: ids(shown),
        letters: letterIndex(shown, 'title', false),
        continue: ids(continueRow(lib, 'all', 'title')),
        recent: ids(recentlyAddedRow(lib, 'all', 'title')),
        gba: ids(libraryList(lib, { ...NO_FILTER, system: 'gba' }, 'rating')),
        search: ids(libraryList(lib, { ...NO_FILTER, query: 'coop' }, 'title')),
        tags: [...lib.tags()],
        systems: [...lib.systems].sort(),
        counts: [...gamesBySystem(lib.games)].sort(),
      };
    };
    const ahead = [...many];
    const steps = prepareAhead(ahead);
    let taken = 0;
    while (!steps.next().done) taken++;
    expect(taken).toBeGreaterThan(1);
    const ready = preparedLibrary(ahead, null);
    expect(preparedLibrary(ahead, null)).toBe(ready);
    expect(shows(ready)).toEqual(shows(new PreparedLibrary([...many])));
    // Not made ahead: made there.
    expect(shows(preparedLibrary([...many], null))).toEqual(shows(ready));

    const steps2: GameChange[] = [{ kind: 'patch', index: 3, game: { ...ahead[3], title: 'Aaa', tags: ['Solo'] } }];
    const changed = applyChanges(ahead, steps2);
    noteChanges(ahead, changed, steps2);
    expect(shows(preparedLibrary(changed, ready))).toEqual(shows(new PreparedLibrary([...changed])));
  });

  it('a list made ahead lands with its search texts only while a search is typed', () => {
    const many = Array.from({ length: 2000 }, (_, i) => game(i + 1, { title: `Jeu ${i + 1}` }));
    const textsReady = (held: boolean) => {
      const list = [...many];
      const release = held ? holdSearch() : null;
      for (const steps = prepareAhead(list); !steps.next().done; );
      release?.();
      // One slice of texts at most (of 512 games): true only when they were all made ahead.
      return preparedLibrary(list, null).prepareSearch(0);
    };
    expect(textsReady(false)).toBe(false);
    expect(textsReady(true)).toBe(true);
    // Let go, the hold counts no more, even let go twice.
    const release = holdSearch();
    release();
    release();
    expect(textsReady(false)).toBe(false);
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
  it.each<[string, (games: Game[]) => Game[], number | null]>([
    ['the same records', (g) => g.map((x) => ({ ...x, tags: [...x.tags!] })), 0],
    ['one record changed', (g) => g.map((x) => (x.id === 7 ? { ...x, favorite: true } : { ...x })), 1],
    ['a field gone', (g) => g.map((x) => (x.id === 7 ? { id: 7, title: x.title, system: x.system, path: x.path } : x)), 1],
    ['a game added', (g) => [...g.slice(0, 10), game(99), ...g.slice(10)], 1],
    ['a game gone', (g) => g.filter((x) => x.id !== 20), 1],
    ['a game moved', (g) => [g[30], ...g.slice(0, 30), ...g.slice(31)], 2],
    ['a game moved back', (g) => [...g.slice(0, 10), ...g.slice(11, 40), g[10], ...g.slice(40)], 2],
    ['a game added, another gone', (g) => [...g.slice(0, 5), game(98), ...g.slice(5, 20), ...g.slice(21)], 2],
    ['every record changed', (g) => g.map((x) => ({ ...x, rating: 4 })), null],
  ])('%s', (_, make, count) => {
    const prev = list();
    const next = make(list());
    const steps = listChanges(prev, next, 40);
    expect(steps?.length ?? null).toBe(count);
    if (steps) expect(applyChanges(prev, steps)).toEqual(next);
  });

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
