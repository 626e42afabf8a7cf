// Work that the page can do without, deferred past its start-up: until the library is whole and
// the user has not typed for a moment, a long task would hold back the keys typed meanwhile. The
// start-up's own end counts as a key: the landing's last work and the first keys after it come then.

/** How long after the last key, or the start-up's end, the page counts as quiet. */
export const QUIET_AFTER_KEY_MS = 1000;

let startup: Promise<unknown> | null = null;
let lastKey = -Infinity;
let listening = false;

/** The start-up under way: deferred work waits for its end, whether it succeeds or fails. */
export function noteStartup(whole: Promise<unknown>): void {
  const settled = whole.then(
    () => {},
    () => {},
  );
  startup = settled;
  void settled.then(() => {
    if (startup !== settled) return;
    startup = null;
    lastKey = Math.max(lastKey, performance.now());
  });
  if (!listening && typeof document !== 'undefined') {
    listening = true;
    const note = () => void (lastKey = performance.now());
    document.addEventListener('keydown', note, { capture: true, passive: true });
    document.addEventListener('input', note, { capture: true, passive: true });
  }
}

// Resolves in a task of its own: a message to itself, as timers are throttled when nested. One
// channel serves every wait.
let tasks: { channel: MessageChannel; waiting: (() => void)[] } | null = null;
export function nextTask(): Promise<void> {
  if (!tasks) {
    const t = { channel: new MessageChannel(), waiting: [] as (() => void)[] };
    t.channel.port1.onmessage = () => t.waiting.shift()?.();
    tasks = t;
  }
  const t = tasks;
  return new Promise((resolve) => {
    t.waiting.push(resolve);
    t.channel.port2.postMessage(null);
  });
}

/** Runs `run` at the page's next idle moment (or `timeout` ms later); answers its cancel. */
function whenIdle(run: () => void, timeout = 2000): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(run, { timeout });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 0);
  return () => clearTimeout(id);
}

/**
 * Runs `run` once the start-up has ended, neither a key nor that end came in the last
 * QUIET_AFTER_KEY_MS, and the page has an idle moment (or `idleTimeout` ms later); answers a
 * function that cancels it.
 */
export function afterStart(run: () => void, idleTimeout = 2000): () => void {
  let cancelled = false;
  let cancelStep = () => {};
  const step = () => {
    if (cancelled) return;
    if (startup) {
      const waited = startup;
      void waited.then(step);
      return;
    }
    const quietIn = lastKey + QUIET_AFTER_KEY_MS - performance.now();
    if (quietIn > 0) {
      const id = setTimeout(step, quietIn);
      cancelStep = () => clearTimeout(id);
      return;
    }
    cancelStep = whenIdle(run, idleTimeout);
  };
  step();
  return () => {
    cancelled = true;
    cancelStep();
  };
}

/** Forgets the start-up and the keys (tests). */
export function resetAfterStart(): void {
  startup = null;
  lastKey = -Infinity;
}
