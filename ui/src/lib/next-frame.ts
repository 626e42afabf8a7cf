// On an engine just started, building a large part of the page and drawing it hold the page's
// thread together; split across frames, the window keeps answering. A hidden window draws no
// frames: the wait then ends after a moment all the same.

/** How long a wait for a frame lasts at most. */
export const FRAME_WAIT_MS = 100;

/** Resolves once a frame has been drawn (in the task after it), or after FRAME_WAIT_MS. */
export function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}
