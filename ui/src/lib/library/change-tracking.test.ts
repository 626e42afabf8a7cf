import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { applyChanges, listChanges } from './change-tracking';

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
