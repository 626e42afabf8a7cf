import { describe, it, expect, beforeEach } from 'vitest';
import { formatCount, formatDuration, formatSize, formatDate, regionOf } from './format';
import { setLocale, t } from './i18n.svelte';

describe('formatDuration', () => {
  beforeEach(() => setLocale('fr'));

  it.each([
    [0, 'jamais'],
    [null, 'jamais'],
    [-5, 'jamais'],
    [1, '< 1 min'],
    [59, '< 1 min'],
    [60, '1 min'],
    [3599, '59 min'],
    [3600, '1 h 00'],
    [3660, '1 h 01'],
    [7500, '2 h 05'],
    [36000 * 3 + 59, '30 h 00'],
  ])('%s seconds read %j', (secs, text) => {
    expect(formatDuration(secs as number)).toBe(text);
  });

  it('says never in the current language', () => {
    setLocale('en');
    expect(formatDuration(0)).toBe('never');
  });
});

describe('formatSize', () => {
  beforeEach(() => setLocale('fr'));

  it.each([
    [null, '—'],
    [-1, '—'],
    [0, '0 o'],
    [1023, '1023 o'],
    [1024, '1.0 Ko'],
    [1536, '1.5 Ko'],
    [204800, '200 Ko'],
    [5 * 1024 ** 3, '5.0 Go'],
    [3 * 1024 ** 5, '3072 To'],
  ])('%s bytes read %j', (bytes, text) => {
    expect(formatSize(bytes as number | null)).toBe(text);
  });

  it.each([
    ['en', 0, '0 B'],
    ['en', 1536, '1.5 KB'],
    ['en', 5 * 1024 ** 3, '5.0 GB'],
    ['fr', 1536, '1.5 Ko'],
    ['de', 1536, '1.5 Ko'],
  ])('in %s, %s bytes read %j', (language, bytes, text) => {
    expect(formatSize(bytes, language)).toBe(text);
  });

  it('is in the page language unless told', () => {
    setLocale('en');
    expect(formatSize(321_536)).toBe('314 KB');
  });
});

describe('formatDate', () => {
  it('gives a dash without a date', () => {
    expect(formatDate(0, 'fr')).toBe('—');
    expect(formatDate(null, 'en')).toBe('—');
  });

  it('writes year, short month and day in the language asked', () => {
    // 2024-03-05 12:00 UTC
    const secs = Date.UTC(2024, 2, 5, 12) / 1000;
    expect(formatDate(secs, 'en')).toBe(new Date(secs * 1000).toLocaleDateString('en', { year: 'numeric', month: 'short', day: 'numeric' }));
    expect(formatDate(secs, 'en')).toMatch(/2024/);
    expect(formatDate(secs, 'en')).toMatch(/Mar/);
    expect(formatDate(secs, 'fr')).toMatch(/mars/);
  });
});

describe('regionOf', () => {
  beforeEach(() => setLocale('fr'));

  it.each([
    ['GALE01', 'gamecube', 'USA'],
    ['RMGP01', 'wii', 'Europe'],
    ['gzlj01', 'gamecube', 'Japon'],
    ['RSBW01', 'wii', 'Taïwan'],
    ['GALZ01', 'gamecube', null],
    ['GAL', 'gamecube', null],
    [null, 'wii', null],
    // A PlayStation serial's fourth letter is not a region.
    ['SLES-50330', null, null],
    ['SLUS-20062', undefined, null],
  ])('%j of kind %j gives %j', (id, kind, region) => {
    expect(regionOf(id, kind)).toBe(region);
  });

  it.each([
    ['gzlj01', 'Japan'],
    ['RSBW01', 'Taiwan'],
    ['GALD01', 'Germany'],
    ['GALE01', 'USA'],
  ])('%j is named in English in an English page', (id, region) => {
    setLocale('en');
    expect(regionOf(id, 'gamecube')).toBe(region);
  });
});

describe('formatCount', () => {
  it.each<[string, number, string]>([
    ['fr', 300_000, '300\u202f000'],
    ['fr', 1_234_567, '1\u202f234\u202f567'],
    ['fr', 999, '999'],
    ['en', 300_000, '300,000'],
    ['en', 0, '0'],
  ])('in %s, %d reads %s', (language, n, text) => {
    expect(formatCount(n, language)).toBe(text);
  });

  it('groups the digits of the library count in the language shown', () => {
    setLocale('fr');
    expect(t('lib.count', { n: formatCount(300_000) })).toBe('300\u202f000 jeu(x)');
    setLocale('en');
    expect(t('lib.count', { n: formatCount(300_000) })).toBe('300,000 game(s)');
  });
});
