// The Android page against the headless program and a fake SDK (fake-sdk.ts).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page, WebSocketRoute } from '@playwright/test';
import { test, expect, invoke } from './fixtures';
import { fakeSdk } from './fake-sdk';

test.use({ locale: 'fr-FR', dialogs: { answers: ['~/sdk'] } });

// Every refresh runs four fake tools one after the other; a loaded machine makes that slow.
const tools = expect.configure({ timeout: 20_000 });

// The page's bridge, passed through, with a way to send it what the window sends on a file drop.
async function bridgeWithDrops(page: Page): Promise<() => WebSocketRoute | undefined> {
  let route: WebSocketRoute | undefined;
  await page.routeWebSocket(/\/bridge$/, (ws) => {
    ws.connectToServer();
    route = ws;
  });
  return () => route;
}

test('the SDK folder brings the devices, which start, take a dropped package and stop', async ({
  page,
  lumavrik,
}) => {
  test.setTimeout(120_000);
  const { sdk, state } = fakeSdk(lumavrik);
  const bridge = await bridgeWithDrops(page);
  await page.goto(lumavrik.address);
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await page.keyboard.press('Control+3');

  await page.getByRole('button', { name: 'Choisir le dossier du SDK' }).click();
  await tools(page.getByRole('textbox', { name: 'SDK Android' })).toHaveValue(sdk);
  // A library folder added elsewhere while the page is open survives its "Enregistrer".
  const games = join(lumavrik.home, 'jeux');
  mkdirSync(games);
  const stored = (await invoke(page, 'get_settings')) as Record<string, unknown>;
  await invoke(page, 'save_settings', { settings: { ...stored, folders: [games] } });
  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await tools(page.getByRole('img', { name: 'Enregistré' })).toBeVisible();
  expect(await invoke(page, 'get_settings')).toMatchObject({ folders: [games], android_sdk_path: sdk });

  const pixel = page.locator('[data-avd="Pixel_7"]');
  await tools(pixel).toContainText('Google Play (Google Inc.)');
  await tools(page.locator('[data-avd="Tablet"]')).toContainText('Nexus 10 (Google)');
  await expect(page.locator('[data-avd]')).toHaveCount(2);
  await expect(page.getByRole('combobox', { name: 'Appareil' }).getByRole('option')).toHaveText([
    'Appareil',
    'Pixel 7',
    'Nexus 10',
    '4" WVGA (Nexus S)',
  ]);
  await expect(page.getByRole('combobox', { name: 'Image système' }).getByRole('option')).toHaveText([
    'Image système',
    '★ Google Play Intel x86_64 Atom System Image (API 34, google_apis_playstore)',
    'Google APIs ARM 64 v8a System Image (API 34, google_apis) (non installée) (incompatible avec ce PC)',
  ]);

  // A device id with parentheses, as avdmanager lists them, goes to it whole.
  await page.getByRole('textbox', { name: 'Nom' }).fill('Nexus_S');
  await page.getByRole('combobox', { name: 'Appareil' }).selectOption('4in WVGA (Nexus S)');
  await page
    .getByRole('combobox', { name: 'Image système' })
    .selectOption('system-images;android-34;google_apis_playstore;x86_64');
  await page.getByRole('button', { name: 'Créer' }).click();
  await tools(page.getByRole('textbox', { name: 'Nom' })).toHaveValue('');
  await expect(page.locator('.banner-error')).toHaveCount(0);
  expect(readFileSync(join(state, 'created'), 'utf8')).toBe(
    'create|avd|-n|Nexus_S|-k|system-images;android-34;google_apis_playstore;x86_64|-d|4in WVGA (Nexus S)|',
  );

  await page.getByRole('button', { name: 'Lancer Pixel_7' }).click();
  await tools(page.getByRole('button', { name: 'Arrêter Pixel_7' })).toBeEnabled();
  expect(readFileSync(join(state, 'running'), 'utf8')).toBe('Pixel_7\n');

  writeFileSync(join(lumavrik.home, 'Jeu.APK'), 'PK\x03\x04');
  bridge()!.send(
    JSON.stringify({
      event: 'shell.drag-drop',
      payload: { type: 'drop', paths: [join(lumavrik.home, 'Jeu.APK')] },
    }),
  );
  await tools(page.getByTestId('toast').filter({ hasText: 'APK installé sur Pixel_7.' })).toBeVisible();
  expect(readFileSync(join(state, 'installed'), 'utf8')).toBe(`${join(lumavrik.home, 'Jeu.APK')}\n`);
  // A package is no library folder.
  expect(((await invoke(page, 'get_settings')) as { folders: string[] }).folders).toEqual([games]);

  await page.getByRole('button', { name: 'Arrêter Pixel_7' }).click();
  await tools(page.getByRole('button', { name: 'Lancer Pixel_7' })).toBeEnabled();
  expect(existsSync(join(state, 'running'))).toBe(false);
  await expect(page.locator('.banner-error')).toHaveCount(0);
});
