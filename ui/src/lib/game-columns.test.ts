import { describe, it, expect } from 'vitest';
import { columnsOf, gamesFromColumns } from './game-columns';
import type { Game } from './types';

// Records as the list form of list_games gives them: every member present, nulls included.
const listed: Game[] = [
  {
    id: 7,
    path: '/jeux/Éclair (France).gba',
    system: 'gba',
    title: 'Éclair',
    cover_path: '/d/covers/7.png',
    cover_version: 1_700_000_000_123,
    favorite: true,
    play_count: 3,
    play_time_secs: 5400,
    last_played: 1_700_000_000,
    added_at: 1_690_000_000,
    kind: null,
    game_id: 'AECF',
    size_bytes: 8_388_608,
    missing: false,
    rating: 4,
    tags: ['rpg', 'à finir'],
    year: 2003,
    genres: 'RPG',
    developer: 'Dév',
  },
  {
    id: 2,
    path: '/jeux/b.iso',
    system: 'gamecube_wii',
    title: 'B',
    cover_path: null,
    cover_version: null,
    favorite: false,
    play_count: 0,
    play_time_secs: 0,
    last_played: null,
    added_at: 1_690_000_001,
    kind: 'wii',
    game_id: null,
    size_bytes: null,
    missing: true,
    rating: 0,
    tags: [],
    year: null,
    genres: null,
    developer: null,
  },
];

// Paths and covers whose folders the column form shares, or has to keep apart.
const sharing: Game[] = [
  { ...listed[0], id: 11, path: '/jeux/gba/a.gba', cover_path: '/d/covers/11.png' },
  { ...listed[0], id: 12, path: '/jeux/gba/b.gba', cover_path: 'https://img.example/box/12.jpg', system: 'ps2' },
  { ...listed[1], id: 13, path: 'sans-dossier.iso', cover_path: '/d/covers/', system: 'gba' },
  { ...listed[1], id: 14, path: '/', cover_path: '' },
  { ...listed[1], id: 15, path: '/jeux/gba/', cover_path: '/jeux/gba/15.png' },
];

describe('the column form of the game list', () => {
  it.each([
    ['every kind of member', listed],
    ['paths and covers in shared folders, without a folder or a name', sharing],
  ])('gives back the list-form records, members in the same order: %s', (_, records) => {
    // The reply as the program writes it: JSON text of one object of arrays.
    const reply = JSON.parse(JSON.stringify(columnsOf(records)));
    const games = gamesFromColumns(reply);
    expect(games).toEqual(records);
    for (const [i, g] of games.entries()) expect(Object.keys(g)).toEqual(Object.keys(records[i]));
  });

  it('sends each folder and each system once', () => {
    const reply = columnsOf(sharing);
    expect(reply.folders).toEqual(['/jeux/gba/', '/d/covers/', 'https://img.example/box/', '', '/']);
    expect(reply.path_folder).toEqual([0, 0, 3, 4, 0]);
    expect(reply.path_name).toEqual(['a.gba', 'b.gba', 'sans-dossier.iso', '', '']);
    expect(reply.cover_folder).toEqual([1, 2, 1, 3, 0]);
    expect(reply.systems).toEqual(['gba', 'ps2', 'gamecube_wii']);
    expect(reply.system).toEqual([0, 1, 0, 2, 2]);
  });

  it('reads an empty piece as no games', () => {
    expect(gamesFromColumns(JSON.parse(JSON.stringify(columnsOf([]))))).toEqual([]);
  });
});
