// Every number field of the pages, as the user meets it: the range its arrows offer is the range
// its message states and the only one it sends.
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import type { Component } from 'svelte';
import SettingsPage from '../views/SettingsPage.svelte';
import DisplaySettings from '../views/DisplaySettings.svelte';
import { store } from './store.svelte';
import { NUMBER_FIELDS, type NumberKey } from './number-field';
import { fakeProgram, freshPage, type FakeProgram } from '../test/backend';
import { render, cleanup, type Mounted } from '../test/mount';
import type { Settings } from './types';

let p: FakeProgram;

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  freshPage();
});

type Row = [NumberKey, Component, string, number, number, string];
const FIELDS: Row[] = [
  ['auto_scan_minutes', SettingsPage, 'Rescan automatique', 0, 1440, 'Saisis un nombre entier de 0 à 1\u202f440.'],
  ['backup_keep', SettingsPage, 'Sauvegardes conservées', 1, 100, 'Saisis un nombre entier de 1 à 100.'],
  ['resolution_custom', DisplaySettings, "Facteur d'échelle", 1, 8, 'Saisis un nombre entier de 1 à 8.'],
];

function field(m: Mounted, label: string): HTMLInputElement {
  return [...m.target.querySelectorAll('label')]
    .find((l) => l.textContent!.includes(label))!
    .querySelector<HTMLInputElement>('input[type="number"]')!;
}

describe('number fields', () => {
  it('are all in the table', () => {
    expect(FIELDS.map(([key]) => key).sort()).toEqual(Object.keys(NUMBER_FIELDS).sort());
  });

  it.each(FIELDS)('%s offers, states and sends only its range', async (key, view, label, min, max, message) => {
    const stored = { resolution_preset: 'custom', [key]: min + 1 } as Settings;
    p = fakeProgram({ settings: { folders: [], language: 'fr', ...stored } });
    p.mem.handle('display_info', () => ({ monitors: [], max_refresh_hz: null }));
    const m = await render(view);
    const input = field(m, label);
    expect([input.min, input.max]).toEqual([String(min), String(max)]);

    for (const outside of [min - 1, max + 1]) {
      await m.change(input, String(outside));
      expect(input.getAttribute('aria-invalid'), String(outside)).toBe('true');
      expect(m.q(`#${input.getAttribute('aria-describedby')}`)!.textContent).toBe(message);
      expect(p.settings[key]).toBe(min + 1);
    }
    for (const edge of [min, max]) {
      await m.change(input, String(edge));
      expect(input.getAttribute('aria-invalid')).toBeNull();
      expect(p.settings[key]).toBe(edge);
    }
    expect(store.toasts).toEqual([]);
  });
});
