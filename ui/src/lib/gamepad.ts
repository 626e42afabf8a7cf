// Game controllers: what a controller is, what its buttons are called, and the whole-page
// navigation that moves the focus between the game cards with a controller.
//
// Navigation candidates are the elements carrying NAV_ATTRIBUTE (the game cards and rows); while a
// modal dialog is open, only what can take the focus inside it, and in the command palette the
// highlight of its list.
import { focusables, topModal } from './focus-trap';
import { t, type MessageKey } from './i18n.svelte';

export type PadFamily = 'playstation' | 'xbox' | 'nintendo' | 'generic';

export interface PadIdentity {
  family: PadFamily;
  label: string;
}

/** The attribute that marks an element as a stop of the controller navigation. */
export const NAV_ATTRIBUTE = 'data-nav';
export const NAV_SELECTOR = `[${NAV_ATTRIBUTE}]`;

export const DEFAULT_DEADZONE = 0.35;
/** A held direction moves again after this long. */
export const REPEAT_MS = 220;
/** A stick component counts as a step beyond this, after the dead zone. */
const STEP_THRESHOLD = 0.5;
/** Candidates this close (or behind) in the direction of a move are not "in" that direction. */
const MIN_ALONG_PX = 4;
/** Weight of the offset across the move: a card on the same row beats a diagonal one. */
const ACROSS_WEIGHT = 3;

// ---------------------------------------------------------------------------------------------
// Identity

/** Vendor and product numbers from a gamepad id: "Vendor: 054c Product: 09cc" (Chromium) or
 *  "054c-09cc-..." (Firefox); empty texts when neither form fits. */
export function vendorProduct(id: string): { vendor: string; product: string } {
  const v = /Vendor:\s*([0-9a-f]{4})/i.exec(id);
  const p = /Product:\s*([0-9a-f]{4})/i.exec(id);
  if (v && p) return { vendor: v[1].toLowerCase(), product: p[1].toLowerCase() };
  const lead = /^([0-9a-f]{4})-([0-9a-f]{4})/i.exec(id);
  if (lead) return { vendor: lead[1].toLowerCase(), product: lead[2].toLowerCase() };
  return { vendor: '', product: '' };
}

// A product's or a button's own name, or the key of a name said in the page's language.
type ProductName = string | { key: MessageKey };

const PLAYSTATION_PRODUCTS: Record<string, ProductName> = {
  '05c4': 'DualShock 4',
  '09cc': 'DualShock 4',
  '0ba0': { key: 'pad.ds4Adapter' },
  '0ce6': 'DualSense',
  '0df2': 'DualSense Edge',
  '0268': 'DualShock 3',
};

const NINTENDO_PRODUCTS: Record<string, ProductName> = {
  '2009': 'Switch Pro Controller',
  '2006': { key: 'pad.joyConLeft' },
  '2007': { key: 'pad.joyConRight' },
  '2017': 'SNES NSO',
  '0337': { key: 'pad.gameCubeAdapter' },
};

function productName(name: ProductName | undefined): string | undefined {
  return typeof name === 'object' ? t(name.key) : name;
}

interface IdentityRule {
  vendor: string;
  words: string[];
  identify: (lowerId: string, product: string) => PadIdentity;
}

// The first rule that holds decides. Vendor numbers are tried before words: Microsoft's own
// "Xbox Wireless Controller" would otherwise pass for a PlayStation one.
const IDENTITY_RULES: IdentityRule[] = [
  {
    vendor: '054c',
    words: ['dualshock', 'dualsense', 'playstation', 'wireless controller'],
    identify: (id, product) => ({
      family: 'playstation',
      label:
        productName(PLAYSTATION_PRODUCTS[product]) ?? (id.includes('dualsense') ? 'DualSense' : t('pad.playstation')),
    }),
  },
  {
    vendor: '045e',
    words: ['xbox', 'x-box', 'xinput'],
    identify: (id) => ({
      family: 'xbox',
      label: id.includes('elite') ? 'Xbox Elite' : id.includes('360') ? 'Xbox 360' : t('pad.xbox'),
    }),
  },
  {
    vendor: '057e',
    words: ['pro controller', 'joy-con', 'nintendo'],
    identify: (_id, product) => ({
      family: 'nintendo',
      label: productName(NINTENDO_PRODUCTS[product]) ?? t('pad.nintendo'),
    }),
  },
  { vendor: '2dc8', words: ['8bitdo'], identify: () => ({ family: 'xbox', label: '8BitDo' }) },
  { vendor: '28de', words: ['steam'], identify: () => ({ family: 'xbox', label: 'Steam Controller / Deck' }) },
  { vendor: '046d', words: ['logitech'], identify: () => ({ family: 'xbox', label: 'Logitech' }) },
];

export function identifyPad(id: string): PadIdentity {
  const lower = id.toLowerCase();
  const { vendor, product } = vendorProduct(id);
  const rule =
    IDENTITY_RULES.find((r) => r.vendor === vendor) ??
    IDENTITY_RULES.find((r) => r.words.some((w) => lower.includes(w)));
  if (rule) return rule.identify(lower, product);
  return { family: 'generic', label: t('pad.generic') };
}

const BUTTON_LABELS: Record<PadFamily, ProductName[]> = {
  playstation: ['✕', '○', '□', '△', 'L1', 'R1', 'L2', 'R2', 'Share', 'Options', 'L3', 'R3', '↑', '↓', '←', '→', 'PS', { key: 'pad.touchpad' }],
  xbox: ['A', 'B', 'X', 'Y', 'LB', 'RB', 'LT', 'RT', 'View', 'Menu', 'LS', 'RS', '↑', '↓', '←', '→', 'Xbox'],
  nintendo: ['B', 'A', 'Y', 'X', 'L', 'R', 'ZL', 'ZR', '−', '+', 'LS', 'RS', '↑', '↓', '←', '→', 'Home', 'Capture'],
  generic: ['1', '2', '3', '4', 'L1', 'R1', 'L2', 'R2', 'Select', 'Start', 'L3', 'R3', '↑', '↓', '←', '→', 'Guide'],
};

/** The label of a standard-mapping button number. */
export function buttonLabel(family: PadFamily, n: number): string {
  return productName(BUTTON_LABELS[family][n]) ?? '#' + n;
}

// ---------------------------------------------------------------------------------------------
// Sticks and intents

/** Radial dead zone: inside the circle the stick rests; outside, the direction stays and the
 *  magnitude is rescaled from the circle's edge, so a small push past it is a small value. */
export function radialDeadzone(x: number, y: number, deadzone: number): [number, number] {
  const r = Math.hypot(x, y);
  if (!(r > deadzone)) return [0, 0];
  const k = Math.min(1, (r - deadzone) / (1 - deadzone));
  return [(x / r) * k, (y / r) * k];
}

/** What the navigation reads of a controller: the browser's Gamepad has these. */
export interface PadState {
  id: string;
  buttons: ReadonlyArray<{ pressed: boolean }>;
  axes: ReadonlyArray<number>;
}

export interface NavConfig {
  deadzone: number;
  swap: boolean;
}

export interface Intent {
  x: -1 | 0 | 1;
  y: -1 | 0 | 1;
  confirm: boolean;
  back: boolean;
  extra: boolean;
}

const NO_INTENT: Intent = { x: 0, y: 0, confirm: false, back: false, extra: false };

// Rounding must not turn a value of exactly the threshold (0.675 past a 0.35 dead zone is
// 0.5000000000000001) into a step.
const STEP_EPSILON = 1e-9;

function stepOf(v: number): -1 | 0 | 1 {
  if (Math.abs(v) <= STEP_THRESHOLD + STEP_EPSILON) return 0;
  return v > 0 ? 1 : -1;
}

export function intentOf(pad: PadState, config: NavConfig, family: PadFamily = identifyPad(pad.id).family): Intent {
  const pressed = (n: number) => pad.buttons[n]?.pressed === true;
  const bit = (n: number) => (pressed(n) ? 1 : 0);
  const [sx, sy] = radialDeadzone(pad.axes[0] ?? 0, pad.axes[1] ?? 0, config.deadzone);
  const dpadX = bit(15) - bit(14);
  const dpadY = bit(13) - bit(12);
  // Nintendo controllers confirm with the right-hand face button, which is number 1.
  const swap = family === 'nintendo' ? !config.swap : config.swap;
  return {
    x: dpadX !== 0 ? (dpadX as -1 | 1) : stepOf(sx),
    y: dpadY !== 0 ? (dpadY as -1 | 1) : stepOf(sy),
    confirm: pressed(swap ? 1 : 0),
    back: pressed(swap ? 0 : 1),
    extra: pressed(2) || pressed(3),
  };
}

/** Several controllers drive one focus: the first one pushing a direction wins that axis. */
export function combineIntents(intents: Intent[]): Intent {
  const out = { ...NO_INTENT };
  for (const i of intents) {
    if (out.x === 0) out.x = i.x;
    if (out.y === 0) out.y = i.y;
    out.confirm ||= i.confirm;
    out.back ||= i.back;
    out.extra ||= i.extra;
  }
  return out;
}

export type NavAction =
  | { type: 'move'; x: -1 | 0 | 1; y: -1 | 0 | 1 }
  | { type: 'confirm' }
  | { type: 'back' }
  | { type: 'extra' };

/** The loop's memory between frames: turns intents into moves (repeated while held) and
 *  button presses (once per press). */
export class NavMemory {
  private x = 0;
  private y = 0;
  private confirm = false;
  private back = false;
  private extra = false;
  private lastMove = -Infinity;

  step(now: number, intent: Intent): NavAction[] {
    const actions: NavAction[] = [];
    if (intent.x !== 0 || intent.y !== 0) {
      if (intent.x !== this.x || intent.y !== this.y || now - this.lastMove > REPEAT_MS) {
        actions.push({ type: 'move', x: intent.x, y: intent.y });
        this.lastMove = now;
      }
    }
    if (intent.confirm && !this.confirm) actions.push({ type: 'confirm' });
    if (intent.back && !this.back) actions.push({ type: 'back' });
    if (intent.extra && !this.extra) actions.push({ type: 'extra' });
    this.x = intent.x;
    this.y = intent.y;
    this.confirm = intent.confirm;
    this.back = intent.back;
    this.extra = intent.extra;
    return actions;
  }
}

// ---------------------------------------------------------------------------------------------
// Nearest card

export interface Point {
  x: number;
  y: number;
}

/** Index of the candidate a move lands on, or -1. Positions are top-left corners. */
export function nearestIndex(from: Point, candidates: Point[], dx: number, dy: number): number {
  const horizontal = dx !== 0;
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((c, i) => {
    const offX = c.x - from.x;
    const offY = c.y - from.y;
    const along = horizontal ? offX * dx : offY * dy;
    if (along <= MIN_ALONG_PX) return;
    const score = along + ACROSS_WEIGHT * Math.abs(horizontal ? offY : offX);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

// ---------------------------------------------------------------------------------------------
// Navigation over the page

export const navConfig: NavConfig = { deadzone: DEFAULT_DEADZONE, swap: false };

export function configureNavigation(config: NavConfig): void {
  navConfig.deadzone = config.deadzone;
  navConfig.swap = config.swap;
}

/** The controllers plugged in now, in index order. */
export function connectedPads(nav: Pick<Navigator, 'getGamepads'> = navigator): Gamepad[] {
  let list: ReadonlyArray<Gamepad | null> = [];
  try {
    list = nav.getGamepads?.() ?? [];
  } catch {
    // Refused by a permissions policy: no controllers.
  }
  return list.filter((p): p is Gamepad => !!p && p.connected !== false);
}

function candidates(doc: Document): HTMLElement[] {
  // Nothing behind an open dialog is reachable: the cards there are hidden from the user.
  const modal = topModal(doc);
  if (modal) return focusables(modal);
  // An element without boxes (hidden, or unmounted between frames) cannot take the focus.
  return [...doc.querySelectorAll<HTMLElement>(NAV_SELECTOR)].filter((el) => el.getClientRects().length > 0);
}

function corner(el: Element): Point {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top };
}

function focusInView(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

/** The nearest ancestor that scrolls along the move's axis. */
function scroller(el: HTMLElement, horizontal: boolean): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    const overflow = horizontal ? style.overflowX : style.overflowY;
    const room = horizontal ? p.scrollWidth > p.clientWidth : p.scrollHeight > p.clientHeight;
    if (room && (overflow === 'auto' || overflow === 'scroll')) return p;
  }
  return null;
}

/** Moves the focus one card in the direction. Returns whether the focus moved. */
export function moveFocus(doc: Document, dx: number, dy: number): boolean {
  const all = candidates(doc);
  if (all.length === 0) return false;
  const current = doc.activeElement as HTMLElement | null;
  if (!current || !all.includes(current)) {
    focusInView(all[0]);
    return true;
  }
  const others = all.filter((el) => el !== current);
  const i = nearestIndex(corner(current), others.map(corner), dx, dy);
  if (i < 0) return false;
  focusInView(others[i]);
  return true;
}

/** A move that found nothing: a long list may not have drawn its next cards yet, so scroll
 *  one card's length that way and try again once they are drawn. */
function moveOrReveal(win: Window, dx: number, dy: number): void {
  const doc = win.document;
  if (moveFocus(doc, dx, dy)) return;
  const current = doc.activeElement as HTMLElement | null;
  if (!current || !current.matches(NAV_SELECTOR) || topModal(doc)) return;
  const horizontal = dx !== 0;
  const box = scroller(current, horizontal);
  if (!box) return;
  const rect = current.getBoundingClientRect();
  const before = horizontal ? box.scrollLeft : box.scrollTop;
  box.scrollBy({
    left: horizontal ? rect.width * dx : 0,
    top: horizontal ? 0 : rect.height * dy,
    behavior: 'instant',
  });
  if ((horizontal ? box.scrollLeft : box.scrollTop) === before) return;
  // Two frames: one for the list to hear the scroll, one for it to draw.
  win.requestAnimationFrame(() => win.requestAnimationFrame(() => void moveFocus(doc, dx, dy)));
}

function sendKey(target: EventTarget, key: string): void {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

// Controls that a confirm press activates as a click does; other fields hear an Enter key.
const CLICKED = 'button, a[href], summary, input[type="checkbox"], input[type="radio"]';
const LIST_FIELD = '[role="combobox"]';

export function runAction(win: Window, action: NavAction): void {
  const doc = win.document;
  const modal = topModal(doc);
  const active = doc.activeElement;
  // With a dialog open, the focus counts only inside it: a card left focused behind it is out
  // of reach of every button.
  const focused = active instanceof HTMLElement && (!modal || modal.contains(active)) ? active : null;
  const card = focused?.matches(NAV_SELECTOR) ? focused : null;
  switch (action.type) {
    case 'move':
      // A field that moves a highlight through its own list (the palette's) is walked as the
      // arrow keys walk it: moving the focus away would leave the highlight where it was.
      if (action.x === 0 && focused?.matches(LIST_FIELD)) sendKey(focused, action.y > 0 ? 'ArrowDown' : 'ArrowUp');
      else moveOrReveal(win, action.x, action.y);
      break;
    case 'confirm':
      if (card) sendKey(card, 'Enter');
      else if (modal && focused && focused !== modal) {
        if (focused.matches(CLICKED)) focused.click();
        else sendKey(focused, 'Enter');
      }
      break;
    case 'back':
      // From the focused element, as a key press goes, so that it also reaches the palette,
      // which closes on Escape from inside; the document hears it either way.
      sendKey(focused && focused !== doc.body ? focused : (modal ?? doc), 'Escape');
      break;
    case 'extra':
      if (card) sendKey(card, 'f');
      break;
  }
}

/** One frame of the loop over the given controllers. */
export function navigationFrame(win: Window, memory: NavMemory, now: number, pads: PadState[]): void {
  if (pads.length === 0) return;
  const intent = combineIntents(pads.map((p) => intentOf(p, navConfig)));
  for (const action of memory.step(now, intent)) runAction(win, action);
}

let frame: number | null = null;

export function startNavigation(win: Window = window): void {
  if (frame !== null) return;
  const memory = new NavMemory();
  let reported = false;
  const tick = (now: number) => {
    frame = win.requestAnimationFrame(tick);
    try {
      navigationFrame(win, memory, now, connectedPads(win.navigator));
    } catch (e) {
      // Reported once to the page's error hook, not sixty times a second.
      if (!reported) {
        reported = true;
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  };
  frame = win.requestAnimationFrame(tick);
}

export function stopNavigation(win: Window = window): void {
  if (frame !== null) win.cancelAnimationFrame(frame);
  frame = null;
}

export function navigationRunning(): boolean {
  return frame !== null;
}
