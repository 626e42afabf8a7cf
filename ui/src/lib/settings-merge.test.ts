import { describe, it, expect } from 'vitest';
import { withEdits, sameValue } from './settings-merge';
import type { Settings } from './types';

describe('saving a form over the stored settings', () => {
  // base: what the form was loaded from; edited: the form now; stored: the file now.
  const cases: { name: string; base: Settings; edited: Settings; stored: Settings; want: Settings }[] = [
    {
      name: 'an unedited field takes the stored value (an install stored a path meanwhile)',
      base: { melonds_path: null, fullscreen: false },
      edited: { melonds_path: null, fullscreen: true },
      stored: { melonds_path: '/opt/melonDS', fullscreen: false },
      want: { melonds_path: '/opt/melonDS', fullscreen: true },
    },
    {
      name: 'a folder added elsewhere stays when the page adds and removes its own',
      base: { folders: ['/a', '/b'] },
      edited: { folders: ['/b', '/c'] },
      stored: { folders: ['/a', '/b', '/dropped'] },
      want: { folders: ['/b', '/dropped', '/c'] },
    },
    {
      name: 'a map entry changed elsewhere stays beside the entry edited here',
      base: { bios_dirs: { ps1: '/bios' } },
      edited: { bios_dirs: { ps1: '/bios', ps2: '/bios2' } },
      stored: { bios_dirs: { ps1: '/new', saturn: '/s' } },
      want: { bios_dirs: { ps1: '/new', saturn: '/s', ps2: '/bios2' } },
    },
    {
      name: 'a value set back to what it was loaded as is no edit',
      base: { theme: 'light' },
      edited: { theme: 'light' },
      stored: { theme: null },
      want: { theme: null },
    },
    {
      name: 'a value cleared on the form is cleared',
      base: { accent: '#3b82f6', igdb_client_id: 'abc' },
      edited: { accent: null, igdb_client_id: '' },
      stored: { accent: '#3b82f6', igdb_client_id: 'abc' },
      want: { accent: null, igdb_client_id: '' },
    },
    {
      name: 'a typed text in a number field is sent as typed',
      base: { backup_keep: 10 },
      edited: { backup_keep: '' as unknown as number },
      stored: { backup_keep: 10 },
      want: { backup_keep: '' as unknown as number },
    },
  ];
  it.each(cases)('$name', ({ base, edited, stored, want }) => {
    expect(withEdits(stored, base, edited)).toEqual(want);
  });

  it('leaves its inputs unchanged', () => {
    const stored: Settings = { folders: ['/a'] };
    withEdits(stored, { folders: [] }, { folders: ['/b'] });
    expect(stored).toEqual({ folders: ['/a'] });
  });

  it('counts an absent value and null as the same, and maps regardless of key order', () => {
    expect(sameValue(undefined, null)).toBe(true);
    expect(sameValue({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(true);
    expect(sameValue({ a: 1 }, { a: 1, b: null })).toBe(true);
    expect(sameValue([1, 2], [2, 1])).toBe(false);
    expect(sameValue(0, null)).toBe(false);
    expect(sameValue('', null)).toBe(false);
  });
});
