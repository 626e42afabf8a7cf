import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { afterStart, noteStartup, resetAfterStart, QUIET_AFTER_KEY_MS } from './after-start';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<void>((y, n) => ([resolve, reject] = [y, n]));
  return { promise, resolve, reject };
}

let idle: (() => void)[] = [];
const runIdle = () => {
  for (const f of idle.splice(0)) f();
};

beforeEach(() => {
  vi.useFakeTimers();
  resetAfterStart();
  idle = [];
  vi.stubGlobal('requestIdleCallback', (f: () => void) => idle.push(f));
  vi.stubGlobal('cancelIdleCallback', (id: number) => (idle[id - 1] = () => {}));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  resetAfterStart();
});

// Not yet just short of a quiet moment from the last key, then at the idle moment after it.
async function expectRunAfterQuiet(run: () => void) {
  await vi.advanceTimersByTimeAsync(QUIET_AFTER_KEY_MS - 10);
  runIdle();
  expect(run).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(20);
  runIdle();
  expect(run).toHaveBeenCalledTimes(1);
}

describe('afterStart', () => {
  it('runs at the first idle moment when no start-up is under way', () => {
    const run = vi.fn();
    afterStart(run);
    runIdle();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['succeeds', (r: { resolve: () => void; reject: (e: Error) => void }) => r.resolve()],
    ['fails', (r: { resolve: () => void; reject: (e: Error) => void }) => r.reject(new Error('busy'))],
  ])('waits for the start-up until it %s, then a quiet moment', async (_, end) => {
    const whole = deferred();
    noteStartup(whole.promise);
    const run = vi.fn();
    afterStart(run);
    await vi.advanceTimersByTimeAsync(5000);
    runIdle();
    expect(run).not.toHaveBeenCalled();
    end(whole);
    // The end itself counts as a key: the landing's last work and the first keys come then.
    await expectRunAfterQuiet(run);
  });

  it('waits until no key has been typed for a moment, keys typed during the start-up included', async () => {
    const whole = deferred();
    noteStartup(whole.promise);
    const run = vi.fn();
    afterStart(run);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    whole.resolve();
    await vi.advanceTimersByTimeAsync(QUIET_AFTER_KEY_MS / 2);
    document.dispatchEvent(new Event('input'));
    await expectRunAfterQuiet(run);
  });

  it('never runs once cancelled, whatever it was waiting for', async () => {
    const whole = deferred();
    noteStartup(whole.promise);
    const early = vi.fn();
    afterStart(early)();
    const late = vi.fn();
    const cancelLate = afterStart(late);
    whole.resolve();
    await vi.advanceTimersByTimeAsync(QUIET_AFTER_KEY_MS);
    cancelLate();
    runIdle();
    expect(early).not.toHaveBeenCalled();
    expect(late).not.toHaveBeenCalled();
  });
});
