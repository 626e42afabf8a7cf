import { describe, it, expect } from 'vitest';
import { normalize } from './search';

describe('text normalisation', () => {
  it.each([
    ['Élan', 'elan'],
    ['ÇA VA', 'ca va'],
    ['Pokémon Rouge', 'pokemon rouge'],
    ['e\u0301te\u0301', 'ete'], // already decomposed
    ['Plain ASCII', 'plain ascii'],
    ['Straße', 'straße'], // no canonical decomposition: kept
    ['İstanbul Œuvre Ĳ', 'istanbul œuvre ĳ'],
    ['Ωmega Émile', 'ωmega emile'], // beyond Latin: the whole text decomposed
    ['Ǆ É', 'ǆ e'],
  ])('%j reads %j', (text, expected) => {
    expect(normalize(text)).toBe(expected);
  });

  it('reads every Latin letter, alone and among others, as its decomposition does', () => {
    const decomposed = (t: string) => t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
    for (let c = 0xc0; c <= 0x17f; c++) {
      const letter = String.fromCharCode(c);
      for (const text of [letter, `Jeu ${letter}${letter}x (${c}).gba`, `${letter}\u0301`])
        expect(normalize(text), text).toBe(decomposed(text));
    }
  });
});
