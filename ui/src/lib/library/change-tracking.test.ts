import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { applyChanges, changesOfGames, listChanges, programOrder } from './change-tracking';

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
});

describe("the program's order", () => {
  // The program sorts titles with SQLite's NOCASE collation: ASCII letters folded, UTF-8 bytes.
  it.each<[string, string, number]>([
    ['abc', 'ABD', -1],
    ['Zelda', 'zelda', 0],
    ['a', 'a b', -1],
    ['[', 'A', -1], // after 'A' in bytes, before it once it is folded
    ['É', 'z', 1],
    ['😀', '\uffff', 1], // past U+FFFF, though its first UTF-16 unit is lower
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(programOrder(game(1, { title: a }), game(2, { title: b })))).toBe(sign === 0 ? -1 : sign);
    expect(Math.sign(programOrder(game(2, { title: a }), game(1, { title: b })))).toBe(sign === 0 ? 1 : sign);
  });
});

describe('games read anew put in a list', () => {
  const titles = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo'];
  const list = () => titles.map((title, n) => game(n + 1, { title, rating: 1 }));
  it.each<[string, [number, Partial<Game> | null][], string[]]>([
    ['a record changed in place', [[3, { title: 'Charlie', missing: true }]], titles],
    ['a game gone', [[2, null]], ['Alpha', 'Charlie', 'Delta', 'Echo']],
    ['a game renamed past others', [[1, { title: 'Dz' }]], ['Bravo', 'Charlie', 'Delta', 'Dz', 'Echo']],
    ['games added first, between and last', [[9, { title: 'aardvark' }], [8, { title: 'Zulu' }], [7, { title: 'bravo' }]],
      ['aardvark', 'Alpha', 'Bravo', 'bravo', 'Charlie', 'Delta', 'Echo', 'Zulu']],
    ['one gone, one added, one moved', [[5, null], [6, { title: 'Cat' }], [1, { title: 'Eagle' }]],
      ['Bravo', 'Cat', 'Charlie', 'Delta', 'Eagle']],
  ])('%s', (_, reads, expected) => {
    const games = list();
    const read = new Map(reads.map(([id, fields]) => [id, fields && ({ id, ...fields } as Game)]));
    const after = applyChanges(games, changesOfGames(games, read));
    expect(after.map((g) => g.title)).toEqual(expected);
    expect([...after].sort(programOrder)).toEqual(after);
    // A game kept takes the new fields over what the list showed of it.
    for (const g of after) {
      const fields = read.get(g.id);
      if (fields && g.id <= titles.length) expect(g).toEqual({ ...games[g.id - 1], ...fields });
    }
  });

  it('names no change for a record read as it was', () => {
    const games = list();
    expect(changesOfGames(games, new Map([[2, { ...games[1] }]]))).toEqual([]);
  });
});
