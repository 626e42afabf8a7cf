import { fr, type MessageKey } from './i18n/fr';
import { en } from './i18n/en';

export type { MessageKey };
export type Params = Record<string, string | number | null | undefined>;
type Dicts = Record<string, Record<string, string>>;

export const dictionaries: Dicts = { fr, en };

/** The choices offered to the user; the labels are the languages' own names. */
export const LANGUAGES = [
  { code: 'fr', label: 'Français' },
  { code: 'en', label: 'English' },
] as const;

export const locale = $state({ current: 'fr' });

export function setLocale(lang: string): void {
  locale.current = lang;
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

/** The setting when a dictionary exists for it, else English for an English browser, else French. */
export function chooseLocale(language: string | null | undefined, browserLanguage?: string): string {
  if (language && Object.hasOwn(dictionaries, language)) return language;
  const nav = browserLanguage ?? (typeof navigator !== 'undefined' ? navigator.language : '');
  return (nav ?? '').toLowerCase().startsWith('en') ? 'en' : 'fr';
}

/** Fills "{name}" placeholders; unknown names stay as they are. */
export function fill(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    if (!Object.hasOwn(params, name)) return whole;
    const v = params[name];
    return v === undefined || v === null ? whole : String(v);
  });
}

export function translate(dicts: Dicts, lang: string, key: string, params?: Params): string {
  const text = dicts[lang]?.[key] ?? dicts.fr?.[key] ?? key;
  return fill(text, params);
}

export function t(key: MessageKey | (string & {}), params?: Params): string {
  return translate(dictionaries, locale.current, key, params);
}

/** A system's label or emulator name as the program's system table gives it, in the page's
 *  language: the table marks its experimental systems "(expérimental)". */
export function systemText(text: string): string {
  return text.replace(/\(expérimental\)/g, `(${t('systems.experimentalWord')})`);
}
