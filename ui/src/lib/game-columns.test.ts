import { describe, it, expect } from 'vitest';
import { columnsOf, gamesFromColumns, LIST_MEMBERS } from './game-columns';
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

describe('the column form of the game list', () => {
  it('gives back the list-form records, members in the same order', () => {
    // The reply as the program writes it: JSON text of one object of arrays.
    const reply = JSON.parse(JSON.stringify(columnsOf(listed)));
    expect(Object.keys(reply)).toEqual([...LIST_MEMBERS]);
    const games = gamesFromColumns(reply);
    expect(games).toEqual(listed);
    for (const [i, g] of games.entries()) expect(Object.keys(g)).toEqual(Object.keys(listed[i]));
  });

  it('reads an empty piece as no games', () => {
    expect(gamesFromColumns(JSON.parse(JSON.stringify(columnsOf([]))))).toEqual([]);
  });
});
