// The letter index beside a list sorted by title: each title's letter and the letters of a list.
import { normalize } from '../search';
import type { Game } from '../types';
import type { SortKey } from './sort-keys';

/** The letter index needs at least this many games in the list. */
export const LETTER_INDEX_MIN = 40;

// The letter depends on the first character only; a list of 100,000 titles meets few of them.
const letterOfCode = new Map<number, string>();
const ASCII_LETTERS = Array.from({ length: 128 }, (_, c) => {
  const up = String.fromCharCode(c).toUpperCase();
  return up >= 'A' && up <= 'Z' ? up : '#';
});

/** The index letter of a title: its first character normalised and upper-cased, "#" outside A to Z. */
export function letterOf(title: string): string {
  const code = title.charCodeAt(0);
  if (code < 128) return ASCII_LETTERS[code];
  if (Number.isNaN(code)) return '#';
  const first = title.codePointAt(0)!;
  let letter = letterOfCode.get(first);
  if (letter === undefined) {
    const up = normalize(String.fromCodePoint(first)).toUpperCase();
    letter = up.length === 1 && up >= 'A' && up <= 'Z' ? up : '#';
    letterOfCode.set(first, letter);
  }
  return letter;
}

/** How many games of a list (sorted by title) have each letter, and the letters in list order. */
interface Letters {
  counts: Map<string, number>;
  letters: string[];
}
const letterMemo = new WeakMap<readonly Game[], Letters>();

/**
 * The letters after games left or joined a list (-1, +1 a letter); null when the letters must be
 * counted again: one appeared or left, or "#" moved (its titles need not sit together).
 */
function followLetters(from: Letters, delta: readonly [string, number][]): Letters | null {
  if (delta.length === 0) return from;
  const counts = new Map(from.counts);
  for (const [letter, d] of delta) {
    if (letter === '#') return null;
    counts.set(letter, (counts.get(letter) ?? 0) + d);
  }
  for (const [letter, n] of counts) if ((n > 0) !== ((from.counts.get(letter) ?? 0) > 0)) return null;
  return { counts, letters: from.letters };
}

/** The letters of the index, in list order; none unless sorted by title, not grouped, 40 games or more. */
export function letterIndex(list: readonly Game[], key: SortKey, grouped: boolean): string[] {
  if (key !== 'title' || grouped || list.length < LETTER_INDEX_MIN) return [];
  let memo = letterMemo.get(list);
  if (!memo) {
    const counts = new Map<string, number>();
    const letters: string[] = [];
    let last = '';
    let run = 0;
    const close = () => {
      if (run === 0) return;
      const n = counts.get(last);
      if (n === undefined) letters.push(last);
      counts.set(last, (n ?? 0) + run);
    };
    for (let i = 0; i < list.length; i++) {
      const letter = letterOf(list[i].title);
      // Sorted by title, neighbours mostly share their letter.
      if (letter !== last) {
        close();
        last = letter;
        run = 0;
      }
      run++;
    }
    close();
    memo = { counts, letters };
    letterMemo.set(list, memo);
  }
  return memo.letters;
}

/** Carries the letters of `from` over to `to`, the same list after the games of `delta` left or joined it. */
export function followLetterIndex(from: readonly Game[], to: readonly Game[], delta: readonly [string, number][]): void {
  const letters = letterMemo.get(from);
  if (letters) {
    const next = followLetters(letters, delta);
    if (next) letterMemo.set(to, next);
  }
}

export function firstWithLetter(list: readonly Game[], letter: string): Game | undefined {
  return list.find((g) => letterOf(g.title) === letter);
}
