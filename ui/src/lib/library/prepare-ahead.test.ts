import { describe, it, expect } from 'vitest';
import { game } from '../../test/backend';
import type { Game } from '../types';
import { applyChanges, gamesBySystem, noteChanges, type GameChange } from './change-tracking';
import { NO_FILTER } from './filter';
import { letterIndex } from './letter-index';
import { holdSearch, prepareAhead, preparedLibrary } from './prepare-ahead';
import { PreparedLibrary } from './prepared-library';
import { continueRow, recentlyAddedRow } from './rows';
import { libraryList } from './view-queries';

const ids = (games: readonly Game[]) => games.map((g) => g.id);

describe('a library made ahead', () => {
  // Titles in the program's order (ASCII case ignored), which the collation orders otherwise here
  // and there: accents, digit runs, punctuation.
  const titles = [
    'Alpha 10', 'alpha 2', 'Alpha: B', 'Alpha - C', 'beta', 'Beta', 'Gamma', 'zeta', 'Zeta 1',
    'Éclair', 'Élan', 'Ötzi',
    // Out of place again, each to its own spot among the earlier ones: first, between, ties.
    'Äpfel', 'Ève', 'éclair', 'ALPHA 2', 'Zêta', 'Ñandu', 'Gämma',
  ];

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

});
