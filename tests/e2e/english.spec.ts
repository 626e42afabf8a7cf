// The page in English, view by view and dialog by dialog, against the headless program: no word
// that only the French dictionary uses may show (text, options, placeholders, tooltips and
// accessible names). The program's own error messages and log stay French; no error is set off
// here, and the settings page's log is left out.
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect as baseExpect, invoke, reloadPage } from './fixtures';
import { fakeSdk } from './fake-sdk';
import { fr } from '../../ui/src/lib/i18n/fr';
import { en } from '../../ui/src/lib/i18n/en';

const expect = baseExpect.configure({ timeout: 20_000 });

test.use({ locale: 'en-US', dialogs: { answers: ['~/sdk'] } });

function words(texts: Iterable<string>): Set<string> {
  const out = new Set<string>();
  for (const text of texts) {
    for (const w of text.replace(/\{\w+\}/g, ' ').toLowerCase().match(/\p{L}{3,}/gu) ?? []) out.add(w);
  }
  return out;
}

const english = words(Object.values(en));
const FRENCH_ONLY = new Set([...words(Object.values(fr))].filter((w) => !english.has(w)));

/** The words of the page that only the French dictionary uses. */
async function frenchOn(page: Page): Promise<string[]> {
  const text = await page.evaluate(() => {
    // The program's own log is shown as it is written.
    const log = document.querySelector<HTMLElement>('[data-testid="log"]');
    const parts = [log ? document.body.innerText.replace(log.innerText, '') : document.body.innerText];
    for (const el of document.querySelectorAll('[placeholder], [title], [aria-label]')) {
      for (const name of ['placeholder', 'title', 'aria-label']) parts.push(el.getAttribute(name) ?? '');
    }
    for (const option of document.querySelectorAll('option')) parts.push(option.textContent ?? '');
    for (const input of document.querySelectorAll<HTMLInputElement>('input[readonly]')) parts.push(input.value);
    return parts.join('\n');
  });
  return [...words([text])].filter((w) => FRENCH_ONLY.has(w)).sort();
}

async function noFrench(page: Page, where: string): Promise<void> {
  expect(await frenchOn(page), where).toEqual([]);
}

// A DualShock 4 through Sony's USB adapter, whose name the page gives.
async function plugController(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const pad = {
      id: '054c-0ba0-Sony Interactive Entertainment',
      index: 0,
      connected: true,
      mapping: 'standard',
      timestamp: 0,
      axes: [0, 0, 0, 0],
      buttons: Array.from({ length: 18 }, () => ({ pressed: false, touched: false, value: 0 })),
      vibrationActuator: null,
    };
    Object.defineProperty(Navigator.prototype, 'getGamepads', { configurable: true, value: () => [pad, null, null, null] });
  });
}

function gameCubeDisc(id: string): Buffer {
  const disc = Buffer.alloc(1024);
  disc.write(id, 0, 'ascii');
  disc.writeUInt32BE(0xc2339f3d, 28);
  return disc;
}

test('every view and dialog speaks English when the page is in English', async ({ page, lumavrik }) => {
  test.setTimeout(180_000);
  await plugController(page);
  await page.goto(lumavrik.address);

  // A first start, in the browser's language.
  await expect(page.getByTestId('welcome')).toContainText('Welcome to Lumavrik');
  await noFrench(page, 'welcome');

  // Emulators for some systems, none for others; a GameCube disc with a region; a game whose file
  // went missing.
  const mgba = join(lumavrik.bin, 'mgba-qt');
  writeFileSync(mgba, '#!/bin/sh\nexec sleep 60\n');
  chmodSync(mgba, 0o755);
  await invoke(page, 'apply_detected_engines');
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const file of ['Advance Wars.gba', 'Golden Sun.gba', 'Mario Kart DS.nds', 'Patapon.cso', 'Tetris.gb']) {
    writeFileSync(join(folder, file), Buffer.alloc(192));
  }
  writeFileSync(join(folder, 'Wind Waker.iso'), gameCubeDisc('GZLE01'));
  await invoke(page, 'add_library_path', { path: folder });
  await invoke(page, 'scan_library');
  rmSync(join(folder, 'Tetris.gb'));
  await invoke(page, 'scan_library');
  fakeSdk(lumavrik);
  await invoke(page, 'pick_path', { field: 'android_sdk_path' });
  const settings = (await invoke(page, 'get_settings')) as Record<string, unknown>;
  await invoke(page, 'save_settings', { settings: { ...settings, language: 'en' } });
  await reloadPage(page);

  // The library, its emulator line opened, the missing games.
  await expect(page.locator('[data-game-id]').first()).toBeVisible();
  const details = page.getByTestId('engine-banners').getByRole('button', { name: 'Details' });
  await details.click();
  await expect(page.locator('.banner-list li').first()).toBeVisible();
  await noFrench(page, 'library');
  await page.getByRole('button', { name: 'Missing', exact: true }).click();
  await expect(page.locator('.badge').first()).toHaveText('File not found');
  await noFrench(page, 'library, missing games');
  await page.getByRole('button', { name: 'Missing', exact: true }).click();

  // A game's detail: the disc's region, facts, tags, sessions.
  await page.getByRole('button', { name: 'Wind Waker', exact: true }).first().focus();
  await page.keyboard.press(' ');
  const detail = page.getByTestId('game-detail');
  await expect(detail).toContainText('USA');
  await noFrench(page, 'game detail');
  await page.keyboard.press('Escape');
  await expect(detail).toBeHidden();

  await page.keyboard.press('Control+k');
  await page.getByTestId('palette').getByRole('combobox').fill('a');
  await expect(page.getByTestId('palette').getByRole('option').first()).toBeVisible();
  await noFrench(page, 'command palette');
  await page.keyboard.press('Escape');

  await page.locator('body').press('?');
  await expect(page.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeVisible();
  await noFrench(page, 'shortcuts');
  await page.keyboard.press('Escape');

  await page.keyboard.press('Control+2');
  const ps5 = page.locator('[data-system="ps5"]');
  await expect(ps5).toContainText('PlayStation 5 (experimental)');
  await noFrench(page, 'systems hub');
  await ps5.click();
  await expect(page.getByText(/^PlayStation 5: emulation is highly experimental/)).toBeVisible();
  await noFrench(page, 'emulator page of an experimental system');

  await page.keyboard.press('Control+3');
  await expect(page.locator('[data-avd]')).toHaveCount(2);
  await noFrench(page, 'Android');
  const image = page.getByRole('combobox', { name: 'System image' });
  await expect(image.getByRole('option')).toHaveCount(3);
  await image.selectOption('system-images;android-34;google_apis;arm64-v8a');
  await expect(page.getByRole('button', { name: 'Install the image first' })).toBeVisible();
  await noFrench(page, 'Android, an image not installed and not for this computer');

  await page.keyboard.press('Control+4');
  await expect(page.getByTestId('pad')).toContainText('DualShock 4 (USB adapter)');
  await noFrench(page, 'controllers');

  await page.keyboard.press('Control+5');
  await page.getByRole('combobox', { name: 'Render resolution' }).selectOption('"custom"');
  const factor = page.getByRole('spinbutton');
  await factor.fill('0');
  await factor.press('Tab');
  await expect(page.getByText('Enter a whole number from 1 to 8.')).toBeVisible();
  await noFrench(page, 'display');

  await page.keyboard.press('Control+6');
  await expect(page.getByText(/Total size: \d/)).toBeVisible();
  await noFrench(page, 'settings');

  await page.keyboard.press('Control+1');
  await page.getByRole('button', { name: 'Scan', exact: true }).click();
  await expect(page.getByTestId('toast').first()).toContainText('Scan done');
  await noFrench(page, 'toasts');
});
