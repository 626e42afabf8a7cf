// The display page's choices. In a list, the empty choice stands for "no value": it stores null,
// which leaves the emulator's own setting.
import type { MessageKey, Params } from './i18n.svelte';
import type { Settings } from './types';

export const HIGH_REFRESH_HZ = 100;

export interface Choice {
  /** The option's value in the list: the setting's JSON text, empty for none. */
  value: string;
  key?: MessageKey;
  params?: Params;
  text?: string;
}

export interface ChoiceRow {
  key: keyof Settings & string;
  label: MessageKey;
  choices: Choice[];
}

const speed = (n: number): Choice => ({ value: String(n), key: 'common.percent', params: { n } });

export const DISPLAY_CHOICES: ChoiceRow[] = [
  {
    key: 'resolution_preset',
    label: 'display.resolution',
    choices: [
      { value: '', key: 'display.auto' },
      { value: '"native"', key: 'display.native' },
      { value: '"720p"', text: '720p (2x)' },
      { value: '"1080p"', text: '1080p — Full HD (3x)' },
      { value: '"1440p"', text: '1440p — 2K (4x)' },
      { value: '"2160p"', text: '2160p — 4K (6x)' },
      { value: '"max"', key: 'display.max' },
      { value: '"custom"', key: 'display.custom' },
    ],
  },
  {
    key: 'vsync',
    label: 'display.vsync',
    choices: [
      { value: '', key: 'display.vsyncDefault' },
      { value: 'true', key: 'display.vsyncOn' },
      { value: 'false', key: 'display.vsyncOff' },
    ],
  },
  {
    key: 'speed_limit_percent',
    label: 'display.speed',
    choices: [
      { value: '', key: 'display.speedDefault' },
      ...[50, 75, 100, 150, 200, 300].map(speed),
      { value: '0', key: 'display.speedUnlimited' },
    ],
  },
  {
    key: 'aspect_ratio',
    label: 'display.aspect',
    choices: [
      { value: '', key: 'display.aspectAuto' },
      { value: '"16:9"', text: '16:9' },
      { value: '"4:3"', text: '4:3' },
      { value: '"stretch"', key: 'display.aspectStretch' },
    ],
  },
];

/** The list value that shows a setting. */
export function choiceKey(v: unknown): string {
  if (v === null || v === undefined || v === '') return '';
  return JSON.stringify(v);
}

/** The setting a list value stores. */
export function choiceValue(raw: string): Settings[string] {
  return raw === '' ? null : JSON.parse(raw);
}
