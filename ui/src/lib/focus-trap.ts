// Modal overlays hold the keyboard focus: they take it when they open, keep Tab and Shift+Tab
// inside themselves, and give it back when they close. Overlays can stack (the palette over the
// welcome); only the top one holds the focus. The top is the highest layer, not the latest: the
// welcome shown once the start-up ends stays under a palette opened before it.

/** Stacking order of the overlays, as the style sheet layers their backdrops. */
export const LAYER = { detail: 50, overlay: 60, palette: 80 } as const;

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

interface Trap {
  node: HTMLElement;
  layer: number;
  /** Where the focus goes back to when this overlay closes. */
  previous: HTMLElement | null;
}

const traps: Trap[] = [];

export function focusables(node: HTMLElement): HTMLElement[] {
  return [...node.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/** The stacking order an element is drawn at: the z-index of its nearest positioned ancestor
 *  that sets one (the overlays' backdrops do). */
function drawnLayer(el: HTMLElement): number {
  for (let p: HTMLElement | null = el; p; p = p.parentElement) {
    const z = Number.parseInt(getComputedStyle(p).zIndex, 10);
    if (Number.isFinite(z)) return z;
  }
  return 0;
}

/** The modal dialog drawn on top (the game detail, an overlay, the palette), or null: the one
 *  on the highest layer, the later one in the document on the same layer. */
export function topModal(doc: Document = document): HTMLElement | null {
  let best: HTMLElement | null = null;
  let bestLayer = -Infinity;
  for (const el of doc.querySelectorAll<HTMLElement>('[aria-modal="true"]')) {
    if (!el.isConnected) continue;
    const layer = drawnLayer(el);
    if (layer >= bestLayer) {
      best = el;
      bestLayer = layer;
    }
  }
  return best;
}

function top(): Trap | undefined {
  return traps[traps.length - 1];
}

function onKeydown(e: KeyboardEvent) {
  const trap = top();
  if (e.key !== 'Tab' || !trap) return;
  const list = focusables(trap.node);
  e.preventDefault();
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
  list[next].focus();
}

function onFocusin(e: FocusEvent) {
  const trap = top();
  const target = e.target as Node | null;
  if (!trap || !target || trap.node.contains(target)) return;
  // Something behind the overlay took the focus (a click, a script): bring it back.
  (focusables(trap.node)[0] ?? trap.node).focus();
}

function initialFocus(node: HTMLElement): HTMLElement {
  return node.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(node)[0] ?? node;
}

/** Gives the focus back to where it was, or to the current sidebar entry when it was nowhere. */
function restore(previous: HTMLElement | null) {
  const target =
    previous && previous.isConnected && previous !== document.body
      ? previous
      : document.querySelector<HTMLElement>('nav [aria-current="page"]');
  target?.focus({ preventScroll: true });
}

/** Svelte action for the box of a modal overlay; `layer` is its place in the stacking order
 *  (the style sheet's z-index of its backdrop). */
export function trapFocus(node: HTMLElement, layer = 0) {
  if (traps.length === 0) {
    document.addEventListener('keydown', onKeydown, true);
    document.addEventListener('focusin', onFocusin);
  }
  const active = document.activeElement as HTMLElement | null;
  const trap: Trap = { node, layer, previous: active && active !== document.body ? active : null };
  const at = traps.findIndex((t) => t.layer > layer);
  traps.splice(at < 0 ? traps.length : at, 0, trap);
  if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
  if (top() === trap) initialFocus(node).focus({ preventScroll: true });

  return {
    destroy() {
      const i = traps.indexOf(trap);
      if (i < 0) return;
      traps.splice(i, 1);
      if (traps.length === 0) {
        document.removeEventListener('keydown', onKeydown, true);
        document.removeEventListener('focusin', onFocusin);
      }
      if (i < traps.length) {
        // Closed under another overlay: that one now returns the focus to where this one would.
        const above = traps[i];
        if (!above.previous || node.contains(above.previous)) above.previous = trap.previous;
        return;
      }
      const below = top();
      if (below && !(trap.previous && below.node.contains(trap.previous))) restore(initialFocus(below.node));
      else restore(trap.previous);
    },
  };
}
