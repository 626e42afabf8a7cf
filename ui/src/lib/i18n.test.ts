import { describe, it, expect } from 'vitest';
import { translate, chooseLocale, fill, dictionaries, t, setLocale, systemText } from './i18n.svelte';
import { fr } from './i18n/fr';
import { en } from './i18n/en';

describe('translate', () => {
  const dicts = {
    fr: { a: 'A fr', b: 'B fr {x} et {y}', only: 'seulement fr' },
    en: { a: 'A en', b: 'B en {x} and {y}' },
  };

  it.each([
    ['en', 'a', undefined, 'A en'],
    ['en', 'only', undefined, 'seulement fr'],
    ['en', 'nope.key', undefined, 'nope.key'],
    ['de', 'a', undefined, 'A fr'],
    ['en', 'b', { x: 1, y: 'deux' }, 'B en 1 and deux'],
    ['fr', 'b', { x: 0 }, 'B fr 0 et {y}'],
    ['fr', 'b', { x: null, z: 3 }, 'B fr {x} et {y}'],
  ])('%s %s %j gives %j', (lang, key, params, text) => {
    expect(translate(dicts, lang, key, params)).toBe(text);
  });

  it('fills every occurrence of a placeholder and leaves other braces alone', () => {
    expect(fill('{n} / {n} {not a name}', { n: 2 })).toBe('2 / 2 {not a name}');
  });

  it('has no plural rule', () => {
    setLocale('fr');
    expect(t('lib.count', { n: 1 })).toBe('1 jeu(x)');
    setLocale('en');
    expect(t('lib.count', { n: 1 })).toBe('1 game(s)');
  });
});

describe('system names from the program', () => {
  it.each([
    ['fr', 'PlayStation 5 (expérimental)', 'PlayStation 5 (expérimental)'],
    ['en', 'PlayStation 5 (expérimental)', 'PlayStation 5 (experimental)'],
    ['en', 'SharpEmu / KytyPS5 (expérimental)', 'SharpEmu / KytyPS5 (experimental)'],
    ['en', 'Game Boy / Color', 'Game Boy / Color'],
  ])('in %s, %j reads %j', (lang, text, shown) => {
    setLocale(lang);
    expect(systemText(text)).toBe(shown);
    setLocale('fr');
  });
});

describe('chooseLocale', () => {
  it.each([
    ['fr', 'en-US', 'fr'],
    ['en', 'fr-FR', 'en'],
    [null, 'en-GB', 'en'],
    [undefined, 'EN', 'en'],
    ['', 'fr-CA', 'fr'],
    ['de', 'de-DE', 'fr'],
    ['es', 'en-US', 'en'],
    [null, '', 'fr'],
  ])('setting %j with browser %j gives %j', (setting, browser, lang) => {
    expect(chooseLocale(setting, browser)).toBe(lang);
  });
});

describe('dictionaries', () => {
  const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

  it('hold the same keys in both languages', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(fr).sort());
    expect(Object.keys(fr)).toHaveLength(307);
    expect(Object.keys(dictionaries)).toEqual(['fr', 'en']);
  });

  it('have no empty text', () => {
    for (const d of [fr, en] as Record<string, string>[]) {
      for (const [k, v] of Object.entries(d)) expect(v.trim(), k).not.toBe('');
    }
  });

  it('use the same placeholders for each key', () => {
    const enD = en as Record<string, string>;
    for (const [k, v] of Object.entries(fr as Record<string, string>)) {
      expect(placeholders(enD[k]), k).toEqual(placeholders(v));
    }
  });
});
