// A game's card opens on a click and plays on a double click, so a click waits to see whether a
// second one follows. It waits as long as the desktop counts two clicks as one double click: the
// window hands the page GTK's setting; a browser leaves the page its own default.

export const DEFAULT_DOUBLE_CLICK_MS = 300;
/** Past this a setting is taken for a mistake: the single click would seem to do nothing. */
const LONGEST_DOUBLE_CLICK_MS = 2000;

interface Handed {
  __LUMAVRIK_DOUBLE_CLICK_MS__?: unknown;
}

export function doubleClickTime(from: Handed = globalThis as Handed): number {
  const ms = from.__LUMAVRIK_DOUBLE_CLICK_MS__;
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0 && ms <= LONGEST_DOUBLE_CLICK_MS
    ? ms
    : DEFAULT_DOUBLE_CLICK_MS;
}

export interface ClickActions {
  /** What a lone click does (open the game). */
  single: () => void;
  /** What a double click does (play it). */
  double: () => void;
  /** Takes back what `single` did (closes the game it opened). */
  undo: () => void;
}

/**
 * Tells single clicks from double clicks on one element. A second click the page hears only after
 * it gave up waiting (a busy page runs its timer first) lands on whatever the single click opened:
 * that click is taken from it, the opening undone, and the double click played.
 */
export class ClickSorter {
  private waiting: ReturnType<typeof setTimeout> | null = null;
  private stopLate: (() => void) | null = null;

  constructor(
    private readonly target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
    private readonly wait: () => number = doubleClickTime,
  ) {}

  /** A click on the element; its `detail` counts the clicks of one double click. */
  click(e: MouseEvent, actions: ClickActions): void {
    this.cancel();
    // The second click of a double click: the dblclick event that follows plays.
    if (e.detail > 1) return;
    const ms = this.wait();
    this.waiting = setTimeout(() => {
      this.waiting = null;
      actions.single();
      this.followLate(actions, ms);
    }, ms);
  }

  /** The element's double click. */
  doubleClick(actions: ClickActions): void {
    this.cancel();
    actions.double();
  }

  /** Anything that settles what the clicks meant (a context menu, the element going away). */
  cancel(): void {
    if (this.waiting !== null) clearTimeout(this.waiting);
    this.waiting = null;
    this.stopLate?.();
  }

  private followLate(actions: ClickActions, ms: number): void {
    const onClick = (e: Event) => {
      stop();
      if ((e as MouseEvent).detail < 2) return;
      e.stopPropagation();
      e.preventDefault();
      // The dblclick of the same gesture would reach what lies under the pointer once the
      // opened dialog is gone: the card, which would play a second time.
      const swallow = (d: Event) => {
        d.stopPropagation();
        d.preventDefault();
      };
      this.target.addEventListener('dblclick', swallow, { capture: true, once: true });
      setTimeout(() => this.target.removeEventListener('dblclick', swallow, { capture: true }), ms);
      actions.undo();
      actions.double();
    };
    const expire = setTimeout(() => stop(), ms);
    const stop = () => {
      clearTimeout(expire);
      this.target.removeEventListener('click', onClick, { capture: true });
      if (this.stopLate === stop) this.stopLate = null;
    };
    this.stopLate = stop;
    this.target.addEventListener('click', onClick, { capture: true });
  }
}
