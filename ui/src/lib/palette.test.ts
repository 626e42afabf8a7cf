import { describe, it, expect } from 'vitest';
import { paletteResults, MAX_GAME_RESULTS, MAX_RESULTS } from './palette';
import { matchesQuery } from './search';
import { game } from '../test/backend';

const pages = [
  { id: 'library', label: 'Bibliothèque' },
  { id: 'system:ds', label: 'Nintendo DS' },
  { id: 'systems', label: 'Systèmes' },
  { id: 'settings', label: 'Paramètres' },
];

describe('palette results', () => {
  it('lists every page and no game for an empty query', () => {
    const r = paletteResults('   ', pages, [game(1)]);
    expect(r.map((x) => x.id)).toEqual(['library', 'system:ds', 'systems', 'settings']);
  });

  it('lists every page for an empty query, the fixed ones too, however many systems come before them', () => {
    const systems = Array.from({ length: 29 }, (_, i) => ({ id: `system:s${i}`, label: `Système ${i}` }));
    const fixed = [
      { id: 'systems', label: 'Systèmes' },
      { id: 'android', label: 'Android' },
      { id: 'controllers', label: 'Manettes' },
      { id: 'display', label: 'Affichage' },
      { id: 'settings', label: 'Paramètres' },
    ];
    const all = [{ id: 'library', label: 'Bibliothèque' }, ...systems, ...fixed];
    expect(paletteResults('', all, [game(1)]).map((x) => x.id)).toEqual(all.map((p) => p.id));
    // A query matching more pages than the list holds keeps them all, and leaves no room for games.
    const r = paletteResults('s', all, [game(1, { title: 'Sonic' })]);
    expect(r.map((x) => x.id)).toEqual(all.filter((p) => p.label.toLowerCase().includes('s')).map((p) => p.id));
  });

  it('"par" keeps "Paramètres"', () => {
    expect(paletteResults('par', pages, [])).toEqual([{ kind: 'page', id: 'settings', label: 'Paramètres' }]);
  });

  it('puts matching pages first, then at most 12 games, 20 results at most', () => {
    const games = Array.from({ length: 30 }, (_, i) => game(i + 1, { title: `Système ${i + 1}` }));
    const many = Array.from({ length: 10 }, (_, i) => ({ id: `p${i}`, label: `Systèmes ${i}` }));
    const r = paletteResults('sys', many, games);
    expect(r).toHaveLength(MAX_RESULTS);
    expect(r.slice(0, 10).every((x) => x.kind === 'page')).toBe(true);
    expect(r.slice(10).map((x) => x.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);

    const few = paletteResults('sys', pages, games);
    expect(few.filter((x) => x.kind === 'game')).toHaveLength(MAX_GAME_RESULTS);
    expect(few[0]).toMatchObject({ kind: 'page', id: 'systems' });
  });
});

describe('search rule', () => {
  const zelda = game(1, {
    title: 'The Légend of Zelda',
    developer: 'Nintendo EAD',
    genres: 'Aventure',
    tags: ['Coop'],
    game_id: 'GZLE01',
    path: '/roms/gc/zelda.iso',
  });

  it.each([
    ['zelda nintendo', true],
    ['LEGEND  ead', true],
    ['légend', true],
    ['gzle01', true],
    ['coop aventure', true],
    ['gc/zelda', true],
    ['zelda sega', false],
  ])('%j matches: %s', (q, match) => {
    expect(matchesQuery(zelda, q)).toBe(match);
  });
});
