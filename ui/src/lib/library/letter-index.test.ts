import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { NO_FILTER } from './filter';
import { firstWithLetter, letterIndex, letterOf } from './letter-index';
import { PreparedLibrary } from './prepared-library';
import type { SortKey } from './sort-keys';
import { libraryList } from './view-queries';

const ids = (games: readonly Game[]) => games.map((g) => g.id);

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
