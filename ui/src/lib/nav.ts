import { systemText } from './i18n.svelte';
import { gamesBySystem } from './library/change-tracking';
import type { Game, SystemId, SystemInfo } from './types';

export type IconName =
  | 'library' | 'dolphin' | 'melonds' | 'switch' | 'android' | 'settings' | 'grid' | 'list'
  | 'play' | 'stop' | 'trash' | 'check' | 'console' | 'gamepad' | 'monitor' | 'star'
  | 'star-fill' | 'search' | 'shuffle' | 'folder' | 'edit' | 'image' | 'x' | 'alert'
  | 'clock' | 'refresh';

export interface NavEntry {
  id: string;
  label: string;
  /** What the narrow sidebar shows in place of a long label; the label stays the entry's name. */
  short?: string;
  icon: IconName;
  count?: number;
}

/** Views reached with Ctrl+1 to Ctrl+6, in that order. */
export const SHORTCUT_VIEWS = ['library', 'systems', 'android', 'controllers', 'display', 'settings'] as const;

// The names the systems go by where room is short: the full labels cut at the sidebar's width
// all read "PlayStation…" for six systems.
export const SHORT_LABELS: Record<SystemId, string> = {
  gamecube_wii: 'GC / Wii',
  ds: 'DS',
  switch: 'Switch',
  ps1: 'PS1',
  ps2: 'PS2',
  psp: 'PSP',
  ps3: 'PS3',
  ps4: 'PS4',
  ps5: 'PS5',
  '3ds': '3DS',
  wiiu: 'Wii U',
  gba: 'GBA',
  gb: 'GB / GBC',
  nes: 'NES',
  snes: 'SNES',
  n64: 'N64',
  genesis: 'Mega Drive',
  dreamcast: 'Dreamcast',
  xbox: 'Xbox',
  saturn: 'Saturn',
  pcengine: 'PC Engine',
  psvita: 'PS Vita',
  mastersystem: 'SMS',
  gamegear: 'Game Gear',
  wonderswan: 'WonderSwan',
  ngp: 'NGP',
  lynx: 'Lynx',
  virtualboy: 'Virtual Boy',
  atari2600: 'Atari 2600',
};

export function systemIcon(system: SystemId): IconName {
  if (system === 'gamecube_wii') return 'dolphin';
  if (system === 'ds') return 'melonds';
  if (system === 'switch') return 'switch';
  return 'console';
}

type Translate = (key: string) => string;

/** The sidebar entries above the settings entry: a system appears once it has a game or an
 *  installed emulator. */
export function sidebarEntries(
  games: Game[],
  systems: SystemInfo[],
  engines: Record<SystemId, boolean>,
  t: Translate,
): NavEntry[] {
  const counts = gamesBySystem(games);
  const entries: NavEntry[] = [{ id: 'library', label: t('nav.library'), icon: 'library', count: games.length }];
  for (const s of systems) {
    const n = counts.get(s.id) ?? 0;
    if (n > 0 || engines[s.id] === true) {
      entries.push({ id: 'system:' + s.id, label: systemText(s.label), short: SHORT_LABELS[s.id], icon: systemIcon(s.id), count: n });
    }
  }
  entries.push(
    { id: 'systems', label: t('nav.systems'), icon: 'console' },
    { id: 'android', label: 'Android', icon: 'android' },
    { id: 'controllers', label: t('nav.controllers'), icon: 'gamepad' },
    { id: 'display', label: t('nav.display'), icon: 'monitor' },
  );
  return entries;
}

export function settingsEntry(t: Translate): NavEntry {
  return { id: 'settings', label: t('nav.settings'), icon: 'settings' };
}

export interface WelcomeInputs {
  ready: boolean;
  settings: { folders?: string[] | null } | null;
  welcomeDismissed: boolean;
  games: unknown[];
}

export function welcomeVisible(s: WelcomeInputs): boolean {
  return (
    s.ready &&
    s.settings !== null &&
    !s.welcomeDismissed &&
    (s.settings.folders?.length ?? 0) === 0 &&
    s.games.length === 0
  );
}
