import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import DisplaySettings from './DisplaySettings.svelte';
import { store } from '../lib/store.svelte';
import { fakeProgram, freshPage, type FakeProgram } from '../test/backend';
import { render, cleanup, type Mounted } from '../test/mount';
import type { DisplayInfo, Settings } from '../lib/types';

let p: FakeProgram;

const TWO_SCREENS: DisplayInfo = {
  monitors: [
    { name: 'DP-1', width: 2560, height: 1440, refresh_hz: 143.856 },
    { name: 'Écran 2', width: 1920, height: 1080, refresh_hz: null },
  ],
  max_refresh_hz: 143.856,
};

async function open(settings: Settings = {}, info: DisplayInfo | string = TWO_SCREENS): Promise<Mounted> {
  p = fakeProgram({ settings: { language: 'fr', ...settings } });
  p.mem.handle('display_info', () => {
    if (typeof info === 'string') throw info;
    return info;
  });
  return render(DisplaySettings);
}

const select = (m: Mounted, label: string) =>
  [...m.target.querySelectorAll('label.option')]
    .find((l) => l.querySelector('.label')!.textContent === label)!
    .querySelector<HTMLSelectElement & HTMLInputElement>('select, input')!;

beforeEach(() => freshPage());
afterEach(() => {
  cleanup();
  freshPage();
});

describe('display page', () => {
  it('lists the monitors with their rounded rate, a high rate highlighted and an unknown one said', async () => {
    const m = await open();
    const rows = m.all('.monitors li');
    expect(rows.map((r) => r.textContent!.replace(/\s+/g, ' ').trim())).toEqual([
      'DP-1 — 2560×1440 144 Hz',
      'Écran 2 — 1920×1080 Fréquence inconnue',
    ]);
    expect(rows[0].querySelector('.pill')!.classList.contains('high')).toBe(true);
    expect(rows[1].querySelector('.pill')!.classList.contains('high')).toBe(false);
  });

  it.each([
    [false, 'V-Sync ↔ 144 Hz'],
    [null, null],
    [true, null],
  ])('with V-Sync %s the high-refresh line is %s', async (vsync, line) => {
    const m = await open({ vsync });
    expect(m.q('[data-testid="high-refresh"]')?.textContent ?? null).toBe(line);
  });

  it('shows no high-refresh line below 100 Hz', async () => {
    const m = await open({ vsync: false }, { monitors: [{ name: 'A', width: 1, height: 1, refresh_hz: 60 }], max_refresh_hz: 60 });
    expect(m.q('[data-testid="high-refresh"]')).toBeNull();
  });

  it.each<[string, string, keyof Settings, unknown]>([
    ['Limite de vitesse', 'Illimitée', 'speed_limit_percent', 0],
    ['Limite de vitesse', 'Par défaut (100 %)', 'speed_limit_percent', null],
    ['Limite de vitesse', '150 %', 'speed_limit_percent', 150],
    ['V-Sync', 'Désactivée', 'vsync', false],
    ['V-Sync', 'Par défaut de l\'émulateur', 'vsync', null],
    ['Format d\'image', '4:3', 'aspect_ratio', '4:3'],
    ['Format d\'image', 'Étirer à la fenêtre', 'aspect_ratio', 'stretch'],
    ['Résolution de rendu', '1080p — Full HD (3x)', 'resolution_preset', '1080p'],
    ['Résolution de rendu', 'Auto (taille de la fenêtre)', 'resolution_preset', null],
  ])('%s: choosing "%s" stores %s', async (label, option, key, want) => {
    const m = await open({ speed_limit_percent: 75, vsync: true, aspect_ratio: '16:9', resolution_preset: 'max' });
    const list = select(m, label);
    const value = [...list.options].find((o) => o.textContent === option)!.value;
    await m.change(list, value);
    expect(p.settings[key] ?? null).toEqual(want);
  });

  it('shows the stored choices', async () => {
    const m = await open({ speed_limit_percent: 0, vsync: false, aspect_ratio: '4:3', resolution_preset: '1440p' });
    const shown = (label: string) => {
      const s = select(m, label);
      return s.options[s.selectedIndex].textContent;
    };
    expect(shown('Limite de vitesse')).toBe('Illimitée');
    expect(shown('V-Sync')).toBe('Désactivée');
    expect(shown('Format d\'image')).toBe('4:3');
    expect(shown('Résolution de rendu')).toBe('1440p — 2K (4x)');
  });

  it('shows the custom factor only for the custom preset, keeps it when another preset is chosen, sends it as typed', async () => {
    const m = await open({ resolution_preset: '720p', resolution_custom: 5 });
    expect(m.text()).not.toContain("Facteur d'échelle");
    await m.change(select(m, 'Résolution de rendu'), '"custom"');
    const factor = select(m, "Facteur d'échelle");
    expect(factor.value).toBe('5');
    await m.change(factor, '8');
    expect(p.settings.resolution_custom).toBe(8);
    await m.change(select(m, 'Résolution de rendu'), '"native"');
    expect(m.text()).not.toContain("Facteur d'échelle");
    expect(p.settings).toMatchObject({ resolution_preset: 'native', resolution_custom: 8 });
  });

  it.each([
    ['256', false],
    ['9', false],
    ['0', false],
    ['-1', false],
    ['2.5', false],
    ['', true],
  ])('a custom factor of %j (unreadable: %s) is marked and never sent; V-Sync still saves', async (typed, badInput) => {
    const m = await open({ resolution_preset: 'custom', resolution_custom: 3 });
    p.mem.handle('save_settings', ({ settings }) => {
      const v = (settings as Settings).resolution_custom;
      if (v != null && !(Number.isInteger(v) && v >= 0 && v <= 255)) throw 'invalid args `settings` for command `save_settings`';
      p.settings = settings as Settings;
    });
    const factor = select(m, "Facteur d'échelle");
    if (badInput) Object.defineProperty(factor, 'validity', { value: { badInput: true } });
    await m.change(factor, typed);
    expect(factor.getAttribute('aria-invalid')).toBe('true');
    expect(m.q('.field-error')!.textContent).toBe('Saisis un nombre entier de 1 à 8.');
    await m.change(select(m, 'V-Sync'), 'true');
    expect(p.settings).toMatchObject({ vsync: true, resolution_custom: 3 });
    expect(store.toasts).toEqual([]);
  });

  it('a refused save shows the error', async () => {
    const m = await open();
    p.mem.handle('save_settings', () => {
      throw 'invalid args settings for command save_settings';
    });
    await m.change(select(m, 'V-Sync'), 'true');
    expect(store.toasts.map((x) => [x.kind, x.message])).toEqual([
      ['error', 'invalid args settings for command save_settings'],
    ]);
  });

  it('a failed monitor query hides the monitors only', async () => {
    const m = await open({}, 'Commande indisponible : display_info');
    expect(m.q('.monitors')).toBeNull();
    expect(m.all('select')).toHaveLength(4);
    expect(m.text()).toContain('Ces réglages sont appliqués automatiquement à Dolphin');
    expect(store.toasts).toEqual([]);
  });

  it('a save keeps what was stored elsewhere since the page opened', async () => {
    const m = await open({ folders: ['/a'] });
    p.settings.folders = ['/a', '/dropped'];
    p.settings.dolphin_path = '/opt/dolphin';
    await m.change(select(m, 'V-Sync'), 'false');
    expect(p.settings).toMatchObject({ folders: ['/a', '/dropped'], dolphin_path: '/opt/dolphin', vsync: false });
  });
});
