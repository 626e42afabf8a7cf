// The page's own behaviour against the headless program: welcome, language, palette, error
// toasts and the reporting of page script errors.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, invoke } from './fixtures';

// The texts below are the French ones: the page falls back on the browser's language when the
// settings hold none.
test.use({ locale: 'fr-FR' });

// These need the settings and log commands wired into the dispatcher.
const NEEDS_COMMANDS = 'get_settings, save_settings, list_games, log_client_error and get_log are not served yet';

test('a first start shows the welcome overlay', async ({ page, lumavrik }) => {
  test.fixme(true, NEEDS_COMMANDS);
  await page.goto(lumavrik.address);
  await expect(page.getByRole('dialog', { name: 'Bienvenue dans Lumavrik' })).toBeVisible();
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await expect(page.getByRole('dialog', { name: 'Bienvenue dans Lumavrik' })).toBeHidden();
});

test('switching the language changes the texts at once and persists after a reload', async ({ page, lumavrik }) => {
  test.fixme(true, NEEDS_COMMANDS);
  await page.goto(lumavrik.address);
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await page.keyboard.press('Control+6');
  await page.getByRole('combobox', { name: 'Langue' }).selectOption('en');
  await expect(page.getByRole('button', { name: 'Library' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Bibliothèque' })).toHaveCount(0);
  await expect.poll(async () => ((await invoke(page, 'get_settings')) as { language?: string }).language).toBe('en');

  await page.reload();
  await expect(page.getByRole('button', { name: 'Library' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Settings' })).toBeVisible();
});

test('Ctrl+K opens the palette and finds a page', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  await page.keyboard.press('Control+k');
  const query = page.getByPlaceholder('Aller à… ou lancer un jeu');
  await expect(query).toBeFocused();
  await query.fill('par');
  await expect(page.getByRole('option')).toHaveText([/Paramètres/]);
  await page.keyboard.press('Enter');
  await expect(page.getByRole('option')).toHaveCount(0);
  await expect(page.getByRole('heading', { name: 'Paramètres' })).toBeVisible();
});

test('a back-end error appears as a toast', async ({ page, lumavrik }) => {
  // A folder where the library database belongs: the start-up's library commands fail.
  mkdirSync(join(lumavrik.dataDir, 'library.db'), { recursive: true });
  await page.goto(lumavrik.address);
  await expect(page.getByTestId('toast').first()).toBeVisible();
  await expect(page.getByTestId('toast').first()).not.toBeEmpty();
});

test('a page script error reaches the log as a UI-ERROR line', async ({ page, lumavrik }) => {
  test.fixme(true, NEEDS_COMMANDS);
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error('e2e boom');
    });
  });
  await expect
    .poll(async () => (await invoke(page, 'get_log', { lines: 50 })) as string)
    .toMatch(/\[UI-ERROR\] .*e2e boom @ /);
});
