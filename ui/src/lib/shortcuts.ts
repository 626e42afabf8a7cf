import { SHORTCUT_VIEWS } from './nav';

export type ShortcutAction =
  | { type: 'toggleShortcuts' }
  | { type: 'closeShortcuts' }
  | { type: 'closeDetail' }
  | { type: 'closeWelcome' }
  | { type: 'togglePalette' }
  | { type: 'view'; view: string };

export interface KeyInput {
  key: string;
  /** The physical key ("Digit1", "Numpad1"...), when the event gives it. */
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

export interface ShortcutState {
  shortcutsOpen: boolean;
  detailOpen: boolean;
  /** The welcome overlay shows: Escape (a controller's back) closes it as "later" does. */
  welcomeOpen?: boolean;
}

function isTextEntry(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

/** What a key press anywhere in the document does; null leaves it to the browser. */
export function shortcutFor(ev: KeyInput, state: ShortcutState): ShortcutAction | null {
  if (ev.key === '?' && !isTextEntry(ev.target)) return { type: 'toggleShortcuts' };
  if (ev.key === 'Escape' && state.shortcutsOpen) return { type: 'closeShortcuts' };
  if (ev.key === 'Escape' && state.detailOpen) return { type: 'closeDetail' };
  if (ev.key === 'Escape' && state.welcomeOpen) return { type: 'closeWelcome' };
  const mod = ev.ctrlKey || ev.metaKey;
  if (!mod) return null;
  if (ev.key === 'k' || ev.key === 'K') return { type: 'togglePalette' };
  const digit = shortcutDigit(ev);
  if (digit >= 1 && digit <= SHORTCUT_VIEWS.length) return { type: 'view', view: SHORTCUT_VIEWS[digit - 1] };
  return null;
}

/** The digit of a key press: by its character, else by its physical key, so that Ctrl with the
 *  1 key works on layouts where that key types "&" (AZERTY). 0 when it is no digit. */
function shortcutDigit(ev: KeyInput): number {
  if (/^[0-9]$/.test(ev.key)) return Number(ev.key);
  const m = /^(?:Digit|Numpad)([0-9])$/.exec(ev.code ?? '');
  return m ? Number(m[1]) : 0;
}
