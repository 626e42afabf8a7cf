import { describe, it, expect } from 'vitest';
import { storedCardSize, storedSort } from './preferences';

describe('stored preferences', () => {
  it.each([
    [null, 'title'],
    ['year', 'year'],
    ['nonsense', 'title'],
  ])('sort %j reads %j', (stored, key) => {
    expect(storedSort(stored)).toBe(key);
  });

  it.each([
    [null, 130],
    ['', 130],
    ['abc', 130],
    ['160', 160],
    ['5', 90],
    ['9999', 220],
  ])('card size %j reads %s', (stored, size) => {
    expect(storedCardSize(stored)).toBe(size);
  });
});
