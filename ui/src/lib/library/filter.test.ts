import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { NO_FILTER, filterMask, isUnfiltered, type LibraryFilter } from './filter';
import { PreparedLibrary } from './prepared-library';
import type { SortKey } from './sort-keys';
import { libraryList } from './view-queries';

const ids = (games: readonly Game[]) => games.map((g) => g.id);
const list = (games: Game[], f: Partial<LibraryFilter> = {}, key: SortKey = 'title') =>
  ids(libraryList(new PreparedLibrary(games), { ...NO_FILTER, ...f }, key));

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

describe('filter masks', () => {
  it('is none when nothing filters, so the order is walked as it stands', () => {
    const lib = new PreparedLibrary([game(1), game(2)]);
    expect(filterMask(lib, NO_FILTER)).toBeNull();
    expect(filterMask(lib, { ...NO_FILTER, query: ' ' })).toBeNull();
  });
});
