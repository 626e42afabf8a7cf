// The settings, display and emulator pages against the headless program: every control of the
// settings page round-trips to get_settings, the library tools go through the scripted dialogs,
// and an emulator page drives a fake emulator found on the PATH.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, invoke, type Lumavrik, reloadPage } from './fixtures';

test.use({ locale: 'fr-FR' });

type Settings = Record<string, unknown>;

async function settings(page: Page): Promise<Settings> {
  return (await invoke(page, 'get_settings')) as Settings;
}

// Opens the page of a new user past the welcome overlay and shows one view through its shortcut.
async function openView(page: Page, lumavrik: Lumavrik, digit: number): Promise<void> {
  await page.goto(lumavrik.address);
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await page.keyboard.press(`Control+${digit}`);
}

function fakeProgram(path: string, script: string): void {
  writeFileSync(path, `#!/bin/sh\n${script}\n`);
  chmodSync(path, 0o755);
}

test.describe('settings page', () => {
  test.use({ dialogs: { answers: ['~/games', '~/more'] } });

  test('every control is stored at once and read back', async ({ page, lumavrik }) => {
    mkdirSync(join(lumavrik.home, 'games'));
    mkdirSync(join(lumavrik.home, 'more'));
    await openView(page, lumavrik, 6);
    await expect(page.getByRole('heading', { name: 'Paramètres', level: 2 })).toBeVisible();

    const boxes: [string, string, unknown][] = [
      ['Surveiller les dossiers', 'disable_watch', true],
      ['Vérifier les mises à jour automatiquement', 'auto_update', false],
      ['Fermer dans la barre système', 'close_to_tray', true],
      ['Lancer les jeux en plein écran', 'fullscreen', true],
      ['Scanner la bibliothèque au démarrage', 'auto_scan', true],
      ['Android : cold boot (-no-snapshot)', 'android_cold_boot', true],
    ];
    for (const [label, key, want] of boxes) {
      await page.getByLabel(label).click();
      await expect.poll(async () => (await settings(page))[key], key).toBe(want);
    }
    await expect(page.getByText('Enregistré').first()).toBeVisible();

    await page.getByLabel('Rescan automatique').fill('45');
    await page.getByLabel('Rescan automatique').press('Tab');
    await expect.poll(async () => (await settings(page)).auto_scan_minutes).toBe(45);
    await page.getByLabel('Sauvegardes conservées').fill('3');
    await page.getByLabel('Sauvegardes conservées').press('Tab');
    await expect.poll(async () => (await settings(page)).backup_keep).toBe(3);

    // A fraction never reaches the program: the field is marked and the stored value stays.
    await page.getByLabel('Sauvegardes conservées').fill('2.5');
    await page.getByLabel('Sauvegardes conservées').press('Tab');
    await expect(page.getByLabel('Sauvegardes conservées')).toHaveAttribute('aria-invalid', 'true');
    expect((await settings(page)).backup_keep).toBe(3);
    await page.getByLabel('Sauvegardes conservées').fill('3');
    await page.getByLabel('Sauvegardes conservées').press('Tab');
    await expect(page.getByLabel('Sauvegardes conservées')).not.toHaveAttribute('aria-invalid');

    await page.getByRole('radio', { name: '#10b981' }).click();
    await expect.poll(async () => (await settings(page)).accent).toBe('#10b981');
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent'))).toBe('#10b981');

    await page.getByRole('combobox', { name: 'Apparence' }).selectOption('light');
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    await expect.poll(async () => (await settings(page)).theme).toBe('light');

    await page.getByLabel('IGDB Client ID').fill('client-1');
    await page.getByLabel('TheGamesDB API Key').fill('tgdb-1');
    await expect(page.getByLabel('IGDB Client ID')).toHaveAttribute('type', 'password');
    await page.getByRole('button', { name: 'Afficher', exact: true }).click();
    await expect(page.getByLabel('IGDB Client ID')).toHaveAttribute('type', 'text');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await expect.poll(async () => (await settings(page)).thegamesdb_api_key).toBe('tgdb-1');
    expect((await settings(page)).igdb_client_id).toBe('client-1');

    // Folders: two added through the folder dialog, one removed.
    const games = join(lumavrik.home, 'games');
    const more = join(lumavrik.home, 'more');
    await page.getByRole('button', { name: 'Ajouter un dossier' }).click();
    await expect(page.getByText(games, { exact: true })).toBeVisible();
    await page.getByRole('button', { name: 'Ajouter un dossier' }).click();
    await expect(page.getByText(more, { exact: true })).toBeVisible();
    await expect.poll(async () => (await settings(page)).folders).toEqual([games, more]);
    await page.locator('.folders li', { hasText: games }).getByRole('button', { name: 'Retirer' }).click();
    await expect.poll(async () => (await settings(page)).folders).toEqual([more]);

    // Everything still there after a reload of the page.
    await reloadPage(page);
    await page.keyboard.press('Control+6');
    await expect(page.getByLabel('Surveiller les dossiers')).not.toBeChecked();
    await expect(page.getByLabel('Lancer les jeux en plein écran')).toBeChecked();
    await expect(page.getByLabel('Rescan automatique')).toHaveValue('45');
    await expect(page.getByRole('radio', { name: '#10b981' })).toHaveAttribute('aria-checked', 'true');
    await expect(page.getByText(more, { exact: true })).toBeVisible();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');

    // Switching the language changes the page at once and is stored.
    await page.getByRole('combobox', { name: 'Langue' }).selectOption('en');
    await expect(page.getByRole('heading', { name: 'Settings', level: 2 })).toBeVisible();
    await expect(page.getByText('Game folders')).toBeVisible();
    await expect.poll(async () => (await settings(page)).language).toBe('en');
  });

  test('a number its field does not offer is marked in the page language and blocks no later change', async ({
    page,
    lumavrik,
  }) => {
    await openView(page, lumavrik, 6);
    const minutes = page.getByLabel('Rescan automatique');
    await minutes.fill('15');
    await minutes.press('Tab');
    await expect.poll(async () => (await settings(page)).auto_scan_minutes).toBe(15);

    const message = 'Saisis un nombre entier de 0 à 1\u202f440.';
    for (const typed of ['-5', '2.5', '1441', '99999999999']) {
      await minutes.fill(typed);
      await minutes.press('Tab');
      await expect(minutes).toHaveAttribute('aria-invalid', 'true');
      await expect(minutes).toHaveAccessibleDescription(message);
    }
    // Text the number field cannot read: Chromium reports it empty and says it is bad input.
    await minutes.fill('');
    await minutes.pressSequentially('1e');
    await minutes.press('Tab');
    await expect(minutes).toHaveAttribute('aria-invalid', 'true');

    // Every later change on the page is stored, and no raw error reaches the user.
    await page.getByLabel('Lancer les jeux en plein écran').check();
    await page.getByRole('combobox', { name: 'Apparence' }).selectOption('light');
    await expect.poll(async () => {
      const s = await settings(page);
      return [s.fullscreen, s.theme, s.auto_scan_minutes];
    }).toEqual([true, 'light', 15]);
    await page.getByRole('combobox', { name: 'Langue' }).selectOption('en');
    await expect(page.getByLabel('Automatic rescan', { exact: false })).toHaveAccessibleDescription(
      'Enter a whole number from 0 to 1,440.',
    );
    await expect(page.getByTestId('toast').filter({ hasText: 'invalid' })).toHaveCount(0);

    // An emptied field puts the default back.
    const minutesEn = page.getByLabel('Automatic rescan', { exact: false });
    await minutesEn.fill('');
    await minutesEn.press('Tab');
    await expect(minutesEn).not.toHaveAttribute('aria-invalid');
    await expect.poll(async () => (await settings(page)).auto_scan_minutes).toBeNull();

    // The display page's custom factor: 1 to 8 times the console's resolution.
    await page.keyboard.press('Control+5');
    await page.getByLabel('Render resolution').selectOption('"custom"');
    const factor = page.getByLabel('Scale factor', { exact: false });
    for (const typed of ['0', '9']) {
      await factor.fill(typed);
      await factor.press('Tab');
      await expect(factor).toHaveAttribute('aria-invalid', 'true');
      await expect(page.getByText('Enter a whole number from 1 to 8.')).toBeVisible();
    }
    await page.getByLabel('V-Sync').selectOption('true');
    await expect.poll(async () => (await settings(page)).vsync).toBe(true);
    expect((await settings(page)).resolution_custom ?? null).toBeNull();
  });

  test('a save does not put back an emulator path or a folder stored elsewhere meanwhile', async ({ page, lumavrik }) => {
    mkdirSync(join(lumavrik.home, 'games'));
    const dropped = join(lumavrik.home, 'dropped');
    mkdirSync(dropped);
    fakeProgram(join(lumavrik.bin, 'mgba-qt'), 'exit 0');
    await openView(page, lumavrik, 6);
    await expect(page.getByText('Aucun dossier configuré.')).toBeVisible();

    // Behind the page's back: a detection stores an emulator path, a drop adds a folder.
    await invoke(page, 'apply_detected_engines');
    await invoke(page, 'add_library_path', { path: dropped });

    await page.getByLabel('Lancer les jeux en plein écran').click();
    await expect.poll(async () => (await settings(page)).fullscreen).toBe(true);
    await page.getByRole('button', { name: 'Ajouter un dossier' }).click();
    await expect.poll(async () => (await settings(page)).folders).toEqual([dropped, join(lumavrik.home, 'games')]);
    const stored = await settings(page);
    expect(stored.engine_paths).toMatchObject({ gba: join(lumavrik.bin, 'mgba-qt') });
  });
});

test.describe('library tools', () => {
  test.use({ dialogs: { answers: ['~/library.json', '~/library.csv', '~/library.json'] } });

  test('export, CSV export and import go through the file dialogs', async ({ page, lumavrik }) => {
    const folder = join(lumavrik.home, 'games');
    mkdirSync(folder);
    writeFileSync(join(folder, 'Minish Cap.gba'), Buffer.alloc(192));
    await page.goto(lumavrik.address);
    await page.waitForFunction(() => '__lumavrikBridge' in window);
    await invoke(page, 'add_library_path', { path: folder });
    await invoke(page, 'scan_library');
    await reloadPage(page);
    await page.keyboard.press('Control+6');
    await expect(page.getByText('1 jeux · 0 favoris')).toBeVisible();

    const toast = page.getByTestId('toast');
    await page.getByRole('button', { name: 'Exporter la bibliothèque (JSON)' }).click();
    await expect(toast.filter({ hasText: '1 jeu(x) exporté(s).' })).toBeVisible();
    expect(readFileSync(join(lumavrik.home, 'library.json'), 'utf8')).toContain('Minish Cap');

    await page.getByRole('button', { name: 'Exporter en CSV' }).click();
    await expect(toast.filter({ hasText: '1 jeu(x) exporté(s).' })).toHaveCount(2);
    expect(readFileSync(join(lumavrik.home, 'library.csv'), 'utf8')).toContain('Minish Cap');

    await page.getByRole('button', { name: 'Importer une bibliothèque (JSON)' }).click();
    await expect(toast.filter({ hasText: '1 jeu(x) importé(s).' })).toBeVisible();

    // The dialogs' queue is empty now: a cancelled dialog does nothing.
    await page.getByRole('button', { name: 'Exporter la bibliothèque (JSON)' }).click();
    await page.getByRole('button', { name: 'Chercher les doublons' }).click();
    await expect(page.getByText('Aucun doublon trouvé.')).toBeVisible();
    await expect(toast.filter({ hasText: 'exporté' })).toHaveCount(2);
  });
});

test('the log shows the program log and can be cleared', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  await invoke(page, 'log_client_error', { message: 'e2e trace line' });
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await page.keyboard.press('Control+6');
  await expect(page.getByTestId('log')).toContainText('e2e trace line');
  await page.getByRole('button', { name: 'Effacer' }).click();
  await expect(page.getByText('Le journal est vide.')).toBeVisible();
  expect(await invoke(page, 'get_log', { lines: 300 })).toBe('');
});

test('display options are stored at once', async ({ page, lumavrik }) => {
  await openView(page, lumavrik, 5);
  await expect(page.getByRole('heading', { name: 'Affichage', level: 2 })).toBeVisible();
  await page.getByLabel('Limite de vitesse').selectOption({ label: 'Illimitée' });
  await expect.poll(async () => (await settings(page)).speed_limit_percent).toBe(0);
  await page.getByLabel('Limite de vitesse').selectOption({ label: 'Par défaut (100 %)' });
  await expect.poll(async () => (await settings(page)).speed_limit_percent).toBeNull();
  await page.getByLabel('V-Sync').selectOption({ label: 'Désactivée' });
  await expect.poll(async () => (await settings(page)).vsync).toBe(false);
  await page.getByLabel("Format d'image").selectOption('"4:3"');
  await expect.poll(async () => (await settings(page)).aspect_ratio).toBe('4:3');

  await page.getByLabel('Résolution de rendu').selectOption({ label: 'Personnalisée' });
  await page.getByLabel("Facteur d'échelle").fill('4');
  await page.getByLabel("Facteur d'échelle").press('Tab');
  await expect.poll(async () => (await settings(page)).resolution_custom).toBe(4);
  await page.getByLabel('Résolution de rendu').selectOption({ label: '1080p — Full HD (3x)' });
  await expect(page.getByLabel("Facteur d'échelle")).toHaveCount(0);
  await expect.poll(async () => (await settings(page)).resolution_preset).toBe('1080p');
  expect((await settings(page)).resolution_custom).toBe(4);
});

test.describe('emulator page', () => {
  test.use({ dialogs: { answers: ['~/emulators/mgba-custom'] } });

  test('detects a fake emulator, saves its arguments, opens it and takes a chosen executable', async ({
    page,
    lumavrik,
  }) => {
    const marker = join(lumavrik.home, 'opened.txt');
    const mgba = join(lumavrik.bin, 'mgba-qt');
    fakeProgram(mgba, `echo "$@" > '${marker}'`);
    const custom = join(lumavrik.home, 'emulators', 'mgba-custom');
    mkdirSync(join(lumavrik.home, 'emulators'));
    fakeProgram(custom, 'exit 0');
    // And one in the folder that stands for /usr/games.
    const stella = join(lumavrik.system, 'usr', 'games', 'stella');
    mkdirSync(dirname(stella), { recursive: true });
    fakeProgram(stella, 'exit 0');

    await openView(page, lumavrik, 2);
    await expect(page.locator('.card')).toHaveCount(29);
    await page.locator('.card', { hasText: 'Game Boy Advance' }).click();
    await expect(page.getByRole('heading', { name: /Game Boy Advance/, level: 2 })).toContainText('— mGBA');

    const path = page.locator('input.path');
    await expect(path).toHaveValue('Non configuré');
    await expect(page.getByRole('button', { name: 'Page de téléchargement' })).toBeVisible();
    await expect(page.getByRole('button', { name: "Ouvrir l'émulateur" })).toBeDisabled();

    await page.getByRole('button', { name: 'Détecter automatiquement' }).click();
    await expect(page.getByTestId('toast').filter({ hasText: '3 émulateur(s) détecté(s) et configuré(s).' })).toBeVisible();
    await expect(path).toHaveValue(mgba);
    expect(((await settings(page)).engine_paths as Settings).atari2600).toBe(stella);
    await expect(page.locator('.pill.state')).toHaveText('Installé');
    await expect(page.getByRole('button', { name: 'Page de téléchargement' })).toHaveCount(0);

    const args = page.getByLabel('Arguments supplémentaires');
    await args.fill('  -f --scale 3 ');
    await args.press('Enter');
    await expect(page.getByText('Enregistré')).toBeVisible();
    await expect.poll(async () => ((await settings(page)).engine_args as Settings)?.gba).toBe('-f --scale 3');
    await expect(args).toHaveValue('-f --scale 3');

    // The emulator alone, without a game and without the extra arguments.
    await page.getByRole('button', { name: "Ouvrir l'émulateur" }).click();
    await expect.poll(() => existsSync(marker)).toBe(true);
    expect(readFileSync(marker, 'utf8')).toBe('\n');

    await page.getByRole('button', { name: "Choisir l'exécutable" }).click();
    await expect(path).toHaveValue(custom);
    expect(((await settings(page)).engine_paths as Settings).gba).toBe(custom);
    // The arguments stayed.
    expect(((await settings(page)).engine_args as Settings).gba).toBe('-f --scale 3');
  });
});
