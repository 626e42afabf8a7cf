// The library view, its game grid and the game detail dialog against the headless program: cards
// of a scanned folder, the detail's edits as the program stores them, launching and stopping with a
// fake emulator, the grid's keys and the letter index reaching a card that was not drawn.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, invoke, type Lumavrik } from './fixtures';

test.use({ locale: 'fr-FR' });

type Game = {
  id: number;
  title: string;
  favorite: boolean;
  rating: number;
  tags: string[] | null;
  notes: string | null;
  launch_args: string | null;
  resolution: string | null;
};

// Game Boy Advance games need a name only; a GameCube disc needs its header.
function gba(): Buffer {
  return Buffer.alloc(192);
}

function gameCubeDisc(id: string): Buffer {
  const disc = Buffer.alloc(1024);
  disc.write(id, 0, 'ascii');
  disc.writeUInt32BE(0xc2339f3d, 28);
  return disc;
}

function gamesFolder(lumavrik: Lumavrik, files: Record<string, Buffer>): string {
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), bytes);
  return folder;
}

async function openLibrary(page: Page, lumavrik: Lumavrik, files: Record<string, Buffer>): Promise<void> {
  const folder = gamesFolder(lumavrik, files);
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  await invoke(page, 'add_library_path', { path: folder });
  await invoke(page, 'scan_library');
  await page.reload();
  await expect(page.locator('[data-game-id]').first()).toBeVisible();
}

async function stored(page: Page, title: string): Promise<Game> {
  const games = (await invoke(page, 'list_games')) as Game[];
  return games.find((g) => g.title === title)!;
}

const card = (page: Page, title: string) => page.locator('.grid-view').getByRole('button', { name: title, exact: true });

test('a scanned folder shows one card per game, by title', async ({ page, lumavrik }) => {
  const folder = gamesFolder(lumavrik, { 'Minish Cap.gba': gba(), 'Advance Wars.gba': gba(), 'notes.txt': gba() });
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  await invoke(page, 'add_library_path', { path: folder });
  await page.getByRole('button', { name: 'Plus tard' }).click();
  await page.getByRole('button', { name: 'Scanner' }).click();
  await expect(page.locator('[data-game-id]')).toHaveCount(2);
  await expect(page.locator('.grid-view .title')).toHaveText(['Advance Wars', 'Minish Cap']);
  await expect(page.getByText('2 jeu(x)')).toBeVisible();
  // No cover yet: the initial stands in.
  await expect(card(page, 'Minish Cap').locator('.initial')).toHaveText('M');
});

test('the detail dialog edits the game as the program stores it and removes it in two clicks', async ({ page, lumavrik }) => {
  await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba(), 'Advance Wars.gba': gba() });
  await card(page, 'Minish Cap').click();
  const detail = page.getByRole('dialog', { name: 'Minish Cap' });
  await expect(detail).toBeVisible();

  // Escape while renaming leaves renaming and keeps the dialog.
  await detail.getByRole('button', { name: 'Renommer' }).click();
  const field = detail.getByRole('textbox', { name: 'Renommer' });
  await expect(field).toBeFocused();
  await field.fill('Autre titre');
  await field.press('Escape');
  await expect(detail).toBeVisible();
  await expect(field).toBeHidden();
  await expect(detail.getByRole('heading', { name: 'Minish Cap' })).toBeVisible();

  await detail.getByRole('button', { name: 'Renommer' }).click();
  await field.fill('The Minish Cap');
  await field.press('Enter');
  const renamed = page.getByRole('dialog', { name: 'The Minish Cap' });
  await expect(renamed.getByRole('heading', { name: 'The Minish Cap' })).toBeVisible();

  await renamed.getByRole('radio', { name: '4' }).click();
  await renamed.getByRole('textbox', { name: 'Ajouter un tag…' }).fill('à finir');
  await renamed.getByRole('textbox', { name: 'Ajouter un tag…' }).press('Enter');
  await expect(renamed.getByRole('button', { name: 'Retirer à finir' })).toBeVisible();
  await renamed.getByRole('textbox', { name: 'Notes' }).fill('Le palais des vents');
  await renamed.getByRole('textbox', { name: 'Arguments de lancement de ce jeu' }).fill('--fast');
  await renamed.getByRole('textbox', { name: 'Arguments de lancement de ce jeu' }).press('Enter');
  await renamed.getByRole('heading', { name: 'The Minish Cap' }).click(); // the notes lose the focus

  await expect
    .poll(() => stored(page, 'The Minish Cap'))
    .toMatchObject({ rating: 4, tags: ['à finir'], notes: 'Le palais des vents', launch_args: '--fast' });

  // The card follows, and the dialog closes on its background.
  await page.mouse.click(5, 5);
  await expect(renamed).toBeHidden();
  await expect(card(page, 'The Minish Cap')).toBeVisible();

  await card(page, 'The Minish Cap').click();
  await renamed.getByRole('button', { name: 'Retirer de la bibliothèque' }).click();
  await expect(renamed).toBeVisible();
  await renamed.getByRole('button', { name: 'Confirmer' }).click();
  await expect(renamed).toBeHidden();
  await expect(card(page, 'The Minish Cap')).toHaveCount(0);
  await expect(card(page, 'Advance Wars')).toBeVisible();
  expect(((await invoke(page, 'list_games')) as Game[]).map((g) => g.title)).toEqual(['Advance Wars']);
});

test('only GameCube and Wii discs offer a render resolution; the global setting sends null', async ({ page, lumavrik }) => {
  await openLibrary(page, lumavrik, { 'Metroid Prime.iso': gameCubeDisc('GM8E01'), 'Minish Cap.gba': gba() });
  await card(page, 'Minish Cap').click();
  await expect(page.getByTestId('game-detail').getByRole('combobox')).toHaveCount(0);
  await page.keyboard.press('Escape');

  await card(page, 'Metroid Prime').click();
  const detail = page.getByTestId('game-detail');
  await expect(detail.getByText('GameCube', { exact: true })).toBeVisible();
  await expect(detail.getByText('USA')).toBeVisible();
  const resolution = detail.getByRole('combobox', { name: 'Résolution pour ce jeu' });
  await resolution.selectOption('1080p');
  await expect.poll(async () => (await stored(page, 'Metroid Prime')).resolution).toBe('1080p');
  await resolution.selectOption({ label: 'Réglage global' });
  await expect.poll(async () => (await stored(page, 'Metroid Prime')).resolution).toBeNull();
});

test('the grid answers "f", Space and Enter on a focused card; the game plays and stops with its emulator', async ({ page, lumavrik }) => {
  const emulator = join(lumavrik.bin, 'mgba-qt');
  writeFileSync(emulator, '#!/bin/sh\nexec sleep 60\n');
  chmodSync(emulator, 0o755);
  await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba() });
  await invoke(page, 'apply_detected_engines');

  const minish = card(page, 'Minish Cap');
  await minish.focus();
  await page.keyboard.press('f');
  await expect(minish.locator('.fav')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByTestId('game-detail')).toBeHidden();
  await expect.poll(async () => (await stored(page, 'Minish Cap')).favorite).toBe(true);

  await page.keyboard.press('Space');
  await expect(page.getByTestId('game-detail')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('game-detail')).toBeHidden();
  await expect(minish).toBeFocused();

  await page.keyboard.press('Enter');
  await expect(minish.locator('.badge')).toHaveText('En cours');
  await minish.click();
  const detail = page.getByTestId('game-detail');
  await detail.getByRole('button', { name: 'Arrêter' }).click();
  await expect(detail.getByRole('button', { name: 'Jouer' })).toBeVisible();
  await expect(minish.locator('.badge')).toHaveCount(0);
});

test('the letter index brings a card that was not drawn into view and focuses it', async ({ page, lumavrik }) => {
  const files: Record<string, Buffer> = {};
  for (let i = 1; i <= 150; i++) files[`Alpha ${String(i).padStart(3, '0')}.gba`] = gba();
  for (let i = 1; i <= 5; i++) files[`Zulu ${i}.gba`] = gba();
  await openLibrary(page, lumavrik, files);

  await expect(page.getByText('155 jeu(x)')).toBeVisible();
  expect(await page.locator('[data-game-id]').count()).toBeLessThan(155);
  await expect(card(page, 'Zulu 1')).toHaveCount(0);
  // A row below the view is drawn already, so a gamepad move down finds its card.
  const below = await page.evaluate(() => {
    const view = document.querySelector('section.library.page')!.getBoundingClientRect();
    return [...document.querySelectorAll('.main-list [data-nav]')].filter((c) => c.getBoundingClientRect().top >= view.bottom).length;
  });
  expect(below).toBeGreaterThan(0);

  await page.getByRole('navigation', { name: 'A–Z' }).getByRole('button', { name: 'Z' }).click();
  await expect(card(page, 'Zulu 1')).toBeFocused();
  await expect(card(page, 'Zulu 1')).toBeInViewport();
});
