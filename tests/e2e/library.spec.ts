// The library view, its game grid and the game detail dialog against the headless program: cards
// of a scanned folder, the detail's edits as the program stores them, launching and stopping with a
// fake emulator, the grid's keys and the letter index reaching a card that was not drawn.
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, invoke, type Lumavrik, reloadPage } from './fixtures';
import { seriousFindings } from './axe';
import { png } from './png';
import { testWithIgdb } from './igdb';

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
  await reloadPage(page);
  await expect(page.locator('[data-game-id]').first()).toBeVisible();
}

async function stored(page: Page, title: string): Promise<Game> {
  const games = (await invoke(page, 'list_games')) as Game[];
  return games.find((g) => g.title === title)!;
}

const card = (page: Page, title: string) => page.locator('.grid-view').getByRole('button', { name: title, exact: true });
// A card with its favourite and play buttons.
const slot = (page: Page, title: string) =>
  page.locator('.grid-view .slot', { has: page.getByRole('button', { name: title, exact: true }) });
// Clicks the top left corner of a card's cover, away from the buttons over it.
const CORNER = { position: { x: 8, y: 8 } };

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
  await expect(card(page, 'Minish Cap').locator('.initial')).toHaveAttribute('data-initial', 'M');
});

test('the missing filter lets go once its chip is gone: the file came back and a scan found it', async ({ page, lumavrik }) => {
  await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba(), 'Advance Wars.gba': gba() });
  const file = join(lumavrik.home, 'games', 'Minish Cap.gba');
  rmSync(file);
  const scan = page.getByRole('button', { name: 'Scanner' });
  await scan.click();
  const missing = page.getByRole('button', { name: 'Introuvables' });
  await missing.click();
  await expect(page.locator('.grid-view .title')).toHaveText(['Minish Cap']);

  writeFileSync(file, gba());
  await expect(scan).toBeEnabled();
  await scan.click();
  await expect(missing).toBeHidden();
  await expect(page.locator('.grid-view .title')).toHaveText(['Advance Wars', 'Minish Cap']);
  await expect(page.getByText('2 jeu(x)')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Tous', exact: true })).toHaveAttribute('aria-pressed', 'true');
});

test('a scan reads again only the games it changed, and none when it changed nothing', async ({ page, lumavrik }) => {
  await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba(), 'Advance Wars.gba': gba() });
  // The list requests the page sends, from the test's mark on.
  const asked: Record<string, unknown>[] = [];
  await page.routeWebSocket(/\/bridge$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const request = JSON.parse(String(message));
      if (request.cmd === 'list_games') asked.push(request.args ?? {});
      server.send(message);
    });
    server.onMessage((message) => ws.send(message));
  });
  await reloadPage(page);
  await expect(page.locator('.grid-view .title')).toHaveText(['Advance Wars', 'Minish Cap']);
  const scan = page.getByRole('button', { name: 'Scanner' });
  await expect(scan).toBeEnabled();

  asked.length = 0;
  await scan.click();
  await expect(page.getByText('Scan terminé : 0 nouveau(x), 2 déjà connu(s), 0 introuvable(s).')).toBeVisible();
  await expect(scan).toBeEnabled();
  expect(asked).toEqual([]);

  writeFileSync(join(lumavrik.home, 'games', 'Golden Sun.gba'), gba());
  await scan.click();
  await expect(page.locator('.grid-view .title')).toHaveText(['Advance Wars', 'Golden Sun', 'Minish Cap']);
  await expect(scan).toBeEnabled();
  const afterScan = [...asked];
  expect(afterScan).toEqual([{ gameId: (await stored(page, 'Golden Sun')).id, fields: 'list' }]);
  await expect(page.getByText('3 jeu(x)')).toBeVisible();
});

test('the detail dialog edits the game as the program stores it and removes it in two clicks', async ({ page, lumavrik }) => {
  await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba(), 'Advance Wars.gba': gba() });
  await card(page, 'Minish Cap').click(CORNER);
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

  await card(page, 'The Minish Cap').click(CORNER);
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
  await card(page, 'Minish Cap').click(CORNER);
  // A single click opens the game once no second click can follow.
  await expect(page.getByRole('dialog', { name: 'Minish Cap' })).toBeVisible();
  await expect(page.getByTestId('game-detail').getByRole('combobox')).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('game-detail')).toBeHidden();

  await card(page, 'Metroid Prime').click(CORNER);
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
  await expect(slot(page, 'Minish Cap').locator('.fav')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByTestId('game-detail')).toBeHidden();
  await expect.poll(async () => (await stored(page, 'Minish Cap')).favorite).toBe(true);

  await page.keyboard.press('Space');
  await expect(page.getByTestId('game-detail')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('game-detail')).toBeHidden();
  await expect(minish).toBeFocused();

  await page.keyboard.press('Enter');
  await expect(slot(page, 'Minish Cap').locator('.badge')).toHaveText('En cours');
  await minish.click();
  const detail = page.getByTestId('game-detail');
  await detail.getByRole('button', { name: 'Arrêter' }).click();
  await expect(detail.getByRole('button', { name: 'Jouer' })).toBeVisible();
  await expect(slot(page, 'Minish Cap').locator('.badge')).toHaveCount(0);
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

function fakeEmulator(lumavrik: Lumavrik, seconds: number): void {
  const emulator = join(lumavrik.bin, 'mgba-qt');
  writeFileSync(emulator, `#!/bin/sh\nexec sleep ${seconds}\n`);
  chmodSync(emulator, 0o755);
}

test('a double click plays the game in grid and list modes, without opening it', async ({ page, lumavrik }) => {
  fakeEmulator(lumavrik, 60);
  await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba(), 'Advance Wars.gba': gba() });
  await invoke(page, 'apply_detected_engines');
  // The title of every game detail the page shows, in order.
  await page.evaluate(() => {
    const shown: string[] = [];
    (window as { shownDetails?: string[] }).shownDetails = shown;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) {
          if (!(node instanceof Element)) continue;
          for (const detail of [node, ...node.querySelectorAll('[data-testid="game-detail"]')])
            if (detail.matches('[data-testid="game-detail"]')) shown.push(detail.getAttribute('aria-label') ?? '');
        }
    }).observe(document.body, { childList: true, subtree: true });
  });
  const shownDetails = () => page.evaluate(() => (window as { shownDetails?: string[] }).shownDetails!.splice(0));
  for (const [mode, title, other] of [
    ['Grille', 'Minish Cap', 'Advance Wars'],
    ['Liste', 'Advance Wars', 'Minish Cap'],
  ]) {
    await page.getByRole('button', { name: mode, exact: true }).click();
    await card(page, title).dblclick(CORNER);
    await expect(slot(page, title).locator('.badge')).toHaveText('En cours');
    // A single click on the other game waits as long for a second click, from later on: once its
    // detail shows, an opening the double click had left waiting would have come first.
    await card(page, other).click(CORNER);
    await expect(page.getByRole('dialog', { name: other })).toBeVisible();
    expect(await shownDetails()).toEqual([other]);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('game-detail')).toBeHidden();
  }
});

test('arrow keys move between cards; the open detail holds the focus', async ({ page, lumavrik }) => {
  const files: Record<string, Buffer> = {};
  for (let i = 1; i <= 20; i++) files[`Jeu ${String(i).padStart(2, '0')}.gba`] = gba();
  await openLibrary(page, lumavrik, files);
  // The main list's cards (the library is large enough for a row of recent games above it).
  const listed = (title: string) => page.locator('.main-list').getByRole('button', { name: title, exact: true });
  const box = (title: string) => listed(title).boundingBox();

  await listed('Jeu 01').focus();
  await page.keyboard.press('ArrowRight');
  await expect(listed('Jeu 02')).toBeFocused();
  await page.keyboard.press('ArrowDown');
  const below = page.locator('.main-list [data-game-id]:focus');
  const [from, to] = [await box('Jeu 02'), await below.boundingBox()];
  expect(to!.x).toBe(from!.x);
  expect(to!.y).toBeGreaterThan(from!.y);
  await page.keyboard.press('ArrowUp');
  await expect(listed('Jeu 02')).toBeFocused();

  await page.keyboard.press('Space');
  const detail = page.getByRole('dialog', { name: 'Jeu 02' });
  await expect(detail).toBeVisible();
  const inside = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    expect(await inside(), `after ${i + 1} Tab`).toBe(true);
  }
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Shift+Tab');
    expect(await inside()).toBe(true);
  }
  await page.keyboard.press('Escape');
  await expect(detail).toBeHidden();
  await expect(listed('Jeu 02')).toBeFocused();
});


test.describe('covers chosen by hand', () => {
  test.use({ dialogs: { answers: ['~/first.png', '~/second.png'] } });

  test('a changed cover shows at once, also after the old one failed to load', async ({ page, lumavrik }) => {
    writeFileSync(join(lumavrik.home, 'first.png'), png(4, 6));
    writeFileSync(join(lumavrik.home, 'second.png'), png(9, 12));
    await openLibrary(page, lumavrik, { 'Minish Cap.gba': gba() });
    // The natural width of the picture shown there; 0 while none is.
    const shown = (scope: ReturnType<Page['locator']>) =>
      scope.evaluate((el) => {
        const img = el.querySelector('img');
        return img && img.complete ? img.naturalWidth : 0;
      });

    await card(page, 'Minish Cap').click(CORNER);
    const detail = page.getByRole('dialog', { name: 'Minish Cap' });
    await detail.getByRole('button', { name: 'Changer la jaquette' }).click();
    await expect.poll(() => shown(detail.locator('.cover'))).toBe(4);

    // The stored file turns unreadable: the page shows the initial instead.
    const games = (await invoke(page, 'list_games')) as { cover_path: string }[];
    writeFileSync(games[0].cover_path, 'pas une image');
    await page.keyboard.press('Escape');
    await reloadPage(page);
    await expect(card(page, 'Minish Cap').locator('.initial')).toHaveAttribute('data-initial', 'M');

    // A new picture under the same stored name shows at once, in the dialog and on the card.
    await card(page, 'Minish Cap').click(CORNER);
    await detail.getByRole('button', { name: 'Changer la jaquette' }).click();
    await expect.poll(() => shown(detail.locator('.cover'))).toBe(9);
    await page.keyboard.press('Escape');
    await expect.poll(() => shown(card(page, 'Minish Cap'))).toBe(9);
  });
});

// A stand-in of IGDB that knows every game, with a summary too long for its box.
const SUMMARY = Array.from({ length: 14 }, (_, i) => `Chapitre ${i + 1} : une longue aventure à travers les terres du royaume.`).join(' ');

const withIgdb = testWithIgdb(SUMMARY);

withIgdb.describe('accessibility of a full library', () => {
  // axe's script is put into the page by the test, past the page's script policy.
  withIgdb.use({ bypassCSP: true });

  withIgdb('grid, list and detail have no serious finding in either theme', async ({ page, lumavrik }) => {
    fakeEmulator(lumavrik, 60);
    const files: Record<string, Buffer> = {
      'Advance Wars.gba': gba(),
      'Minish Cap.gba': gba(),
      'Zelda.gba': gba(),
      'Metroid Prime.iso': gameCubeDisc('GM8E01'),
    };
    const folder = gamesFolder(lumavrik, files);
    await page.goto(lumavrik.address);
    await page.waitForFunction(() => '__lumavrikBridge' in window);
    const settings = (await invoke(page, 'get_settings')) as Record<string, unknown>;
    await invoke(page, 'save_settings', {
      settings: { ...settings, folders: [folder], igdb_client_id: 'e2e', igdb_client_secret: 'e2e' },
    });
    await invoke(page, 'apply_detected_engines');
    await invoke(page, 'scan_library');
    expect(await invoke(page, 'enrich_missing_metadata')).toMatchObject({ updated: 4 });
    // A missing game, a favourite with tags, a running game; GameCube has no emulator (a banner).
    rmSync(join(folder, 'Zelda.gba'));
    await invoke(page, 'scan_library');
    const games = (await invoke(page, 'list_games')) as Game[];
    const id = (title: string) => games.find((g) => g.title === title)!.id;
    await invoke(page, 'set_favorite', { gameId: id('Minish Cap'), favorite: true });
    await invoke(page, 'set_tags', { gameId: id('Minish Cap'), tags: ['à finir'] });
    await invoke(page, 'launch_game', { gameId: id('Advance Wars') });

    for (const theme of ['dark', 'light']) {
      const current = (await invoke(page, 'get_settings')) as Record<string, unknown>;
      await invoke(page, 'save_settings', { settings: { ...current, theme } });
      await reloadPage(page);
      await expect(slot(page, 'Zelda').locator('.badge')).toHaveText('Fichier introuvable');
      await expect(slot(page, 'Advance Wars').locator('.badge')).toHaveText('En cours');
      await expect(page.getByText('GameCube / Wii introuvable')).toBeVisible();
      expect(await seriousFindings(page), `grid, ${theme}`).toEqual([]);

      await page.getByRole('button', { name: 'Liste', exact: true }).click();
      await expect(page.locator('.row[data-game-id]')).toHaveCount(4);
      expect(await seriousFindings(page), `list, ${theme}`).toEqual([]);
      await page.getByRole('button', { name: 'Grille', exact: true }).click();

      await card(page, 'Minish Cap').click(CORNER);
      const detail = page.getByRole('dialog', { name: 'Minish Cap' });
      await expect(detail.getByText('Chapitre 14')).toBeAttached();
      expect(await seriousFindings(page), `detail, ${theme}`).toEqual([]);
      // The summary box scrolls by keyboard.
      const summary = detail.getByRole('region', { name: 'Détails du jeu' });
      await summary.focus();
      await page.keyboard.press('PageDown');
      await expect.poll(() => summary.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
      await page.keyboard.press('Escape');
    }
  });
});

test('a large library shows its first cards at once and the rest in place, saying it is loading meanwhile', async ({
  page,
  lumavrik,
}) => {
  const files: Record<string, Buffer> = {};
  for (let i = 1; i <= 1500; i++) files[`Jeu ${String(i).padStart(4, '0')}.gba`] = gba();
  await openLibrary(page, lumavrik, files);

  // The pieces of the whole list wait until the test lets them through.
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.routeWebSocket(/\/bridge$/, (ws) => {
    const server = ws.connectToServer();
    const pieces = new Set<number>();
    ws.onMessage((message) => {
      const request = JSON.parse(String(message));
      if (request.cmd === 'list_games' && (request.args?.every !== undefined || request.args?.fields === 'columns'))
        pieces.add(request.id);
      server.send(message);
    });
    server.onMessage((message) => {
      const id = /^\{"id":(\d+)/.exec(String(message))?.[1];
      if (id && pieces.has(Number(id))) void released.then(() => ws.send(message));
      else ws.send(message);
    });
  });
  await reloadPage(page);
  await expect(page.locator('.main-list').getByRole('button', { name: 'Jeu 0001', exact: true })).toBeVisible();
  const count = page.locator('.chips .count');
  // The program's totals: the whole library is counted before it is all in the page.
  await expect(count).toHaveText('1\u202f500 jeu(x)');
  const place = async () => (await page.locator('.main-list').boundingBox())!.y;
  const before = await place();
  // The row of recent games is the whole library's already.
  await expect(page.locator('.shelf[aria-label="Ajoutés récemment"] [data-game-id]')).toHaveCount(8);
  await expect(page.getByRole('navigation', { name: 'A–Z' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Jeu au hasard' })).toBeDisabled();

  // A game beyond the first screenful is not said to be absent.
  await page.getByPlaceholder('Rechercher un jeu…').fill('Jeu 1499');
  await expect(count).toHaveText('Chargement de la bibliothèque…');
  await expect(page.getByText('Chargement de la bibliothèque…').last()).toBeVisible();
  await expect(page.getByText('Aucun jeu ne correspond')).toHaveCount(0);

  release();
  await expect(page.locator('.main-list').getByRole('button', { name: 'Jeu 1499', exact: true })).toBeVisible();
  await expect(count).toHaveText('1 jeu(x)');
  await page.getByPlaceholder('Rechercher un jeu…').fill('');
  await expect(count).toHaveText('1\u202f500 jeu(x)');
  await expect(page.locator('.shelf[aria-label="Ajoutés récemment"] [data-game-id]')).toHaveCount(8);
  await expect(page.getByRole('navigation', { name: 'A–Z' })).toBeVisible();
  // Nothing above the list moved when the rest came.
  expect(await place()).toBe(before);
});
