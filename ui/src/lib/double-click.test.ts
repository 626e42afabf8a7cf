import { describe, it, expect, afterEach } from 'vitest';
import { doubleClickTime } from './double-click';

describe('the double-click time', () => {
  afterEach(() => {
    delete (globalThis as { __LUMAVRIK_DOUBLE_CLICK_MS__?: unknown }).__LUMAVRIK_DOUBLE_CLICK_MS__;
  });

  it.each<[string, unknown, number]>([
    ['nothing handed (a browser)', undefined, 300],
    ["GTK's default", 400, 400],
    ['a slow hand', 750, 750],
    ['zero', 0, 300],
    ['a negative time', -400, 300],
    ['not a number', '400', 300],
    ['NaN', Number.NaN, 300],
    ['an endless wait', 60_000, 300],
  ])('%s gives %s → %i ms', (_, handed, ms) => {
    expect(doubleClickTime({ __LUMAVRIK_DOUBLE_CLICK_MS__: handed })).toBe(ms);
  });

  it('is read from the page by default', () => {
    (globalThis as { __LUMAVRIK_DOUBLE_CLICK_MS__?: unknown }).__LUMAVRIK_DOUBLE_CLICK_MS__ = 500;
    expect(doubleClickTime()).toBe(500);
  });
});
