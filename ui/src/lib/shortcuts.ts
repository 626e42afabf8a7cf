import { SHORTCUT_VIEWS } from './nav';

export type ShortcutAction =
  | { type: 'toggleShortcuts' }
  | { type: 'closeShortcuts' }
  | { type: 'closeDetail' }
  | { type: 'togglePalette' }
  | { type: 'view'; view: string };

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
}

export interface ShortcutState {
  shortcutsOpen: boolean;
  detailOpen: boolean;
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
  const mod = ev.ctrlKey || ev.metaKey;
  if (!mod) return null;
  if (ev.key === 'k' || ev.key === 'K') return { type: 'togglePalette' };
  if (/^[1-6]$/.test(ev.key)) return { type: 'view', view: SHORTCUT_VIEWS[Number(ev.key) - 1] };
  return null;
}
