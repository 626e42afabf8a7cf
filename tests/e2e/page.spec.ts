// The page's own behaviour against the headless program: welcome, language, palette, library
// folders and scans, error toasts and the reporting of page script errors.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, invoke, type Lumavrik, reloadPage } from './fixtures';

// The texts below are the French ones: the page falls back on the browser's language when the
// settings hold none.
test.use({ locale: 'fr-FR' });

const WELCOME = 'Bienvenue dans Lumavrik';

// A folder of the test's home holding empty game files (a name is all a Game Boy Advance game needs).
function gamesFolder(lumavrik: Lumavrik, ...files: string[]): string {
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const file of files) writeFileSync(join(folder, file), Buffer.alloc(192));
  return folder;
}

async function openPage(page: Page, lumavrik: Lumavrik): Promise<void> {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
}

test('a first start shows the welcome overlay until dismissed, and again at the next start', async ({
  page,
  lumavrik,
}) => {
  await page.goto(lumavrik.address);
  const welcome = page.getByRole('dialog', { name: WELCOME });
  await expect(welcome).toBeVisible();
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await expect(welcome).toBeHidden();

  await reloadPage(page);
  await expect(welcome).toBeVisible();
});

test('the welcome start takes the emulators found on the machine and opens the settings', async ({ page, lumavrik }) => {
  const mgba = join(lumavrik.bin, 'mgba-qt');
  writeFileSync(mgba, '#!/bin/sh\nexit 0\n');
  chmodSync(mgba, 0o755);

  await page.goto(lumavrik.address);
  await page.getByRole('button', { name: 'Commencer' }).click();
  await expect(page.getByRole('dialog', { name: WELCOME })).toBeHidden();
  await expect(page.getByRole('heading', { name: 'Paramètres', level: 2 })).toBeVisible();
  // mGBA serves both Game Boy systems: each gets a sidebar entry once its emulator is known.
  await expect(page.getByRole('navigation').getByRole('button', { name: 'Game Boy Advance' })).toBeVisible();
  await expect(page.getByRole('navigation').getByRole('button', { name: 'Game Boy / Color' })).toBeVisible();
  const settings = (await invoke(page, 'get_settings')) as { engine_paths: Record<string, string> };
  expect(settings.engine_paths).toMatchObject({ gba: mgba, gb: mgba });
  await expect(page.getByTestId('toast')).toHaveCount(0);
});

test('switching the language changes the texts at once and persists after a reload', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await page.keyboard.press('Control+6');
  await page.getByRole('combobox', { name: 'Langue' }).selectOption('en');
  await expect(page.getByRole('button', { name: 'Library', exact: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Bibliothèque' })).toHaveCount(0);
  await expect.poll(async () => ((await invoke(page, 'get_settings')) as { language?: string }).language).toBe('en');

  await reloadPage(page);
  await expect(page.getByRole('button', { name: 'Library' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Settings' })).toBeVisible();
  await expect(page.getByRole('dialog', { name: 'Welcome to Lumavrik' })).toBeVisible();
});

test('Ctrl+K opens the palette and finds a page', async ({ page, lumavrik }) => {
  await openPage(page, lumavrik);
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Aller à… ou lancer un jeu' });
  const query = palette.getByPlaceholder('Aller à… ou lancer un jeu');
  await expect(query).toBeFocused();
  // No game and no emulator yet: the pages only, settings last.
  await expect(palette.getByRole('option')).toHaveText([
    /Bibliothèque/,
    /Systèmes/,
    /Android/,
    /Manettes/,
    /Affichage/,
    /Paramètres/,
  ]);
  await query.fill('par');
  await expect(palette.getByRole('option')).toHaveText([/Paramètres/]);
  await page.keyboard.press('Enter');
  await expect(palette).toBeHidden();
  await expect(page.getByRole('heading', { name: 'Paramètres', level: 2 })).toBeVisible();
});

test.describe('with the games folder picked in the folder dialog', () => {
  test.use({ dialogs: { answers: ['~/games'] } });

  // Adds the folder through the settings page and waits until the program has saved it (and so
  // restarted its folder watcher): commands of that kind run one at a time, in arrival order.
  async function addFolderInSettings(page: Page, folder: string): Promise<void> {
    await page.getByRole('button', { name: 'Plus tard' }).click();
    await page.keyboard.press('Control+6');
    await page.getByRole('button', { name: 'Ajouter un dossier' }).click();
    await expect(page.getByText(folder, { exact: true })).toBeVisible();
    await expect.poll(async () => ((await invoke(page, 'get_settings')) as { folders: string[] }).folders).toEqual([
      folder,
    ]);
    await page.keyboard.press('Control+1');
  }

  test('a folder added in the settings and scanned from the library lists its game', async ({ page, lumavrik }) => {
    const folder = gamesFolder(lumavrik, 'Minish Cap.gba', 'readme.txt');
    await page.goto(lumavrik.address);
    await addFolderInSettings(page, folder);

    await page.getByRole('button', { name: 'Scanner' }).click();
    await expect(
      page.getByTestId('toast').filter({ hasText: 'Scan terminé : 1 nouveau(x), 0 déjà connu(s), 0 introuvable(s).' }),
    ).toBeVisible();
    await expect(page.getByRole('button', { name: 'Minish Cap' })).toBeVisible();
    await expect(page.getByRole('navigation').getByRole('button', { name: /^Game Boy Advance/ })).toContainText('1');
  });

  test('a game put into a watched folder appears in the library by itself', async ({ page, lumavrik }) => {
    const folder = gamesFolder(lumavrik);
    await page.goto(lumavrik.address);
    await addFolderInSettings(page, folder);
    await expect(page.getByText('0 jeu(x)')).toBeVisible();

    writeFileSync(join(folder, 'Minish Cap.gba'), Buffer.alloc(192));
    // The watcher waits for three quiet seconds before it tells the page, which then scans.
    await expect(page.getByRole('button', { name: 'Minish Cap' })).toBeVisible({ timeout: 20_000 });
  });
});

test('a game that cannot be launched shows the back end’s reason as a toast', async ({ page, lumavrik }) => {
  const folder = gamesFolder(lumavrik, 'Minish Cap.gba');
  await openPage(page, lumavrik);
  await invoke(page, 'add_library_path', { path: folder });
  await invoke(page, 'scan_library');
  await reloadPage(page);

  // No emulator is configured for the game's system.
  await page.getByRole('button', { name: 'Jouer' }).click();
  const toast = page.getByTestId('toast');
  await expect(toast).toHaveCount(1);
  await expect(toast).toHaveText("Configure le chemin de l'émulateur dans sa page (ou lance la détection automatique)");
});

test('a library that cannot be opened at start-up shows the error as a toast', async ({ page, lumavrik }) => {
  // A folder where the library database belongs.
  mkdirSync(join(lumavrik.dataDir, 'library.db'), { recursive: true });
  await page.goto(lumavrik.address);
  await expect(page.getByTestId('toast')).toHaveCount(1);
  // SQLite's own words, unchanged.
  await expect(page.getByTestId('toast')).toHaveText('unable to open database file');
});

const SCRIPT_ERRORS = [
  {
    name: 'an uncaught error',
    provoke: () => {
      setTimeout(() => {
        throw new Error('e2e boom');
      });
    },
    line: /\[UI-ERROR\] .*e2e boom @ /,
  },
  {
    name: 'a rejected promise nobody handles',
    provoke: () => {
      void Promise.reject(new Error('e2e nobody'));
    },
    line: /\[UI-ERROR\] Promesse rejetée : Error: e2e nobody/,
  },
];

for (const { name, provoke, line } of SCRIPT_ERRORS) {
  test(`${name} in the page reaches the log as a UI-ERROR line`, async ({ page, lumavrik }) => {
    await openPage(page, lumavrik);
    await page.evaluate(provoke);
    await expect.poll(async () => (await invoke(page, 'get_log', { lines: 50 })) as string).toMatch(line);
  });
}
