import { t, locale, type MessageKey } from './i18n.svelte';

export const DASH = '—';

export function formatDuration(secs: number | null | undefined): string {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  if (s === 0) return t('never');
  if (s < 60) return '< 1 min';
  const minutes = Math.floor(s / 60);
  if (s >= 3600) {
    const h = Math.floor(minutes / 60);
    return `${h} h ${String(minutes % 60).padStart(2, '0')}`;
  }
  return `${minutes} min`;
}

const countFormats = new Map<string, Intl.NumberFormat>();

/** A count with its digit groups ("300 000" in French, "300,000" in English), a space between groups
 *  being a narrow one, as in the sidebar's short counts. */
export function formatCount(n: number, language: string = locale.current): string {
  let format = countFormats.get(language);
  if (!format) countFormats.set(language, (format = new Intl.NumberFormat(language)));
  return format.format(n).replace(/[\u00a0 ]/g, '\u202f');
}

// Bytes are octets in French.
const UNITS: Record<string, string[]> = {
  fr: ['o', 'Ko', 'Mo', 'Go', 'To'],
  en: ['B', 'KB', 'MB', 'GB', 'TB'],
};

export function formatSize(bytes: number | null | undefined, language: string = locale.current): string {
  const units = UNITS[language] ?? UNITS.fr;
  if (bytes === null || bytes === undefined || Number.isNaN(bytes) || bytes < 0) return DASH;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const num = unit === 0 ? String(value) : value >= 100 ? value.toFixed(0) : value.toFixed(1);
  return `${num} ${units[unit]}`;
}

export function formatDate(secs: number | null | undefined, language: string): string {
  if (!secs) return DASH;
  return new Date(secs * 1000).toLocaleDateString(language, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  });
}

const REGIONS: Record<string, MessageKey> = {
  E: 'region.usa',
  P: 'region.europe',
  J: 'region.japan',
  K: 'region.korea',
  U: 'region.australia',
  D: 'region.germany',
  F: 'region.france',
  I: 'region.italy',
  S: 'region.spain',
  X: 'region.europe',
  Y: 'region.europe',
  W: 'region.taiwan',
};

/** Region from the fourth letter of a GameCube/Wii disc id. Other systems' ids (PlayStation
 *  serials, Switch title ids) carry no region there, so a game without a disc `kind` has none. */
export function regionOf(gameId: string | null | undefined, kind: string | null | undefined): string | null {
  if (!kind || !gameId || gameId.length < 4) return null;
  const region = REGIONS[gameId[3].toUpperCase()];
  return region ? t(region) : null;
}
