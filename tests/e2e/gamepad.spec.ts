// Controllers against the headless program, with the browser's gamepad list replaced by one
// scripted controller: the whole-page navigation over the library and the controllers page.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect as baseExpect, invoke, type Lumavrik, reloadPage } from './fixtures';

// Each test starts a program under the sanitizers; on a busy machine the page's start-up can take
// longer than the default wait.
const expect = baseExpect.configure({ timeout: 15_000 });

test.use({ locale: 'fr-FR' });

const XBOX_360 = 'Xbox 360 Controller (XInput STANDARD GAMEPAD)';

// Before any page script: navigator.getGamepads() answers one standard-mapping controller that
// the test drives with window.__pad.press(button, down) and window.__pad.stick(x, y).
async function plugController(page: Page, id = XBOX_360): Promise<void> {
  await page.addInitScript((id) => {
    const pad = {
      id,
      index: 0,
      connected: true,
      mapping: 'standard',
      timestamp: 0,
      axes: [0, 0, 0, 0],
      buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
      vibrationActuator: null,
    };
    const press = (n: number, down: boolean) => {
      pad.buttons[n] = { pressed: down, touched: down, value: down ? 1 : 0 };
    };
    // A tap shows its button pressed to a given number of reads, then released: each reader of
    // the frame sees it once, however long a frame takes on a busy machine.
    let tapped: { button: number; readsLeft: number } | null = null;
    let releaseAtRead: number | null = null;
    const state = { reads: 0 };
    Object.defineProperty(Navigator.prototype, 'getGamepads', {
      configurable: true,
      value: () => {
        state.reads++;
        if (releaseAtRead !== null) {
          press(releaseAtRead, false);
          releaseAtRead = null;
        }
        if (tapped && --tapped.readsLeft === 0) {
          releaseAtRead = tapped.button;
          tapped = null;
        }
        return [pad, null, null, null];
      },
    });
    (window as any).__pad = {
      state,
      press,
      tap(n: number, reads: number) {
        press(n, true);
        tapped = { button: n, readsLeft: reads };
      },
      tapping: () => tapped !== null || releaseAtRead !== null,
      stick(x: number, y: number) {
        pad.axes = [x, y, 0, 0];
      },
    };
  }, id);
}

// One press as every reader of the controller sees it: shown pressed to one read of each reader
// (the navigation loop, the controllers page), then released, whatever the frames' pace; a press
// held across frames would repeat once a frame came 220 ms late.
async function tap(page: Page, button: number): Promise<void> {
  await page.evaluate(async (n) => {
    const pad = (window as any).__pad;
    const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
    // Every reader reads once a frame: the reads of a few frames tell how many there are.
    await frame();
    const before = pad.state.reads;
    for (let k = 0; k < 4; k++) await frame();
    const readers = Math.max(1, Math.round((pad.state.reads - before) / 4));
    pad.tap(n, readers);
    while (pad.tapping()) await frame();
    await frame();
  }, button);
}

const focusedGame = (page: Page) =>
  page.evaluate(() => (document.activeElement as HTMLElement | null)?.closest('[data-nav]')?.getAttribute('data-game-id') ?? null);

// A page with a controller plugged in, showing three Game Boy Advance games and an emulator that
// notes what it was asked to start; answers the file it notes into.
async function libraryWithEmulator(page: Page, lumavrik: Lumavrik): Promise<string> {
  await plugController(page);
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const title of ['Advance Wars', 'Golden Sun', 'Metroid Fusion']) {
    writeFileSync(join(folder, `${title}.gba`), Buffer.alloc(192));
  }
  const launched = join(lumavrik.home, 'launched.txt');
  const emulator = join(lumavrik.bin, 'mgba-qt');
  writeFileSync(emulator, `#!/bin/sh\nprintf '%s\\n' "$@" > '${launched}'\n`);
  chmodSync(emulator, 0o755);
  // Found on the PATH, as a first start finds it.
  await invoke(page, 'apply_detected_engines');
  await invoke(page, 'add_library_path', { path: folder });
  await invoke(page, 'scan_library');
  await reloadPage(page);
  return launched;
}

test('a controller moves the focus across the game cards and launches the focused one', async ({ page, lumavrik }) => {
  const launched = await libraryWithEmulator(page, lumavrik);

  const cards = page.locator('[data-nav][data-game-id]');
  await expect(cards).toHaveCount(3);
  const ids = await cards.evaluateAll((els) => els.map((el) => el.getAttribute('data-game-id')));
  // The way from the first card to the second: down in a list, right in a grid.
  const [first, second] = await cards.evaluateAll((els) => els.slice(0, 2).map((el) => el.getBoundingClientRect().toJSON()));
  const [forward, backward] = second.top > first.top + 4 && Math.abs(second.left - first.left) <= 4 ? [13, 12] : [15, 14];

  // Nothing focused: the first move focuses the first card.
  await tap(page, forward);
  await expect.poll(() => focusedGame(page)).toBe(ids[0]);
  await tap(page, forward);
  await expect.poll(() => focusedGame(page)).toBe(ids[1]);
  await tap(page, forward);
  await expect.poll(() => focusedGame(page)).toBe(ids[2]);
  // No card further on: the focus stays.
  await tap(page, forward);
  await expect.poll(() => focusedGame(page)).toBe(ids[2]);
  await tap(page, backward);
  await expect.poll(() => focusedGame(page)).toBe(ids[1]);

  // The stick: 0.675 is only 0.5 past the dead zone and does not move; fully pushed it does.
  const vertical = forward === 13;
  await page.evaluate((v) => (window as any).__pad.stick(v ? 0 : -0.675, v ? -0.675 : 0), vertical);
  // The loop reads the stick every frame: three frames on, a move would have been made.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
  expect(await focusedGame(page)).toBe(ids[1]);
  await page.evaluate((v) => (window as any).__pad.stick(v ? 0 : -1, v ? -1 : 0), vertical);
  await expect.poll(() => focusedGame(page)).toBe(ids[0]);
  await page.evaluate(() => (window as any).__pad.stick(0, 0));

  // Confirm (A on this controller) plays the focused game.
  await tap(page, 0);
  await expect.poll(() => existsSync(launched), { timeout: 10_000 }).toBe(true);
  const games = (await invoke(page, 'list_games')) as { id: number; path: string }[];
  const played = games.find((g) => String(g.id) === ids[0])!;
  expect(readFileSync(launched, 'utf8')).toContain(played.path);
});

test('back closes the open game detail and the palette', async ({ page, lumavrik }) => {
  await libraryWithEmulator(page, lumavrik);
  // The cover's corner: its middle holds the play button.
  await page.locator('[data-nav][data-game-id]').first().click({ position: { x: 8, y: 8 } });
  await expect(page.getByTestId('game-detail')).toBeVisible();
  await tap(page, 1);
  await expect(page.getByTestId('game-detail')).toBeHidden();

  await page.keyboard.press('Control+k');
  await expect(page.getByTestId('palette')).toBeVisible();
  await tap(page, 1);
  await expect(page.getByTestId('palette')).toBeHidden();
});

test('in the palette the d-pad walks the results and confirm chooses the highlighted one', async ({ page, lumavrik }) => {
  await libraryWithEmulator(page, lumavrik);
  await page.keyboard.press('Control+k');
  const palette = page.getByTestId('palette');
  const highlighted = palette.locator('[role="option"][aria-selected="true"]');
  await expect(highlighted).toContainText('Bibliothèque');
  // Down (d-pad 13) twice, up (12) once: the second result, the Game Boy Advance's page.
  await tap(page, 13);
  await tap(page, 13);
  await tap(page, 12);
  await expect(highlighted).toContainText('Game Boy Advance');
  await tap(page, 0);
  await expect(palette).toBeHidden();
  await expect(page.getByRole('navigation').getByRole('button', { name: /^Game Boy Advance/ })).toHaveAttribute(
    'aria-current',
    'page',
  );

  // A game found by typing opens its detail.
  await page.keyboard.press('Control+k');
  await page.keyboard.type('golden');
  await expect(highlighted).toContainText('Golden Sun');
  await tap(page, 0);
  await expect(page.getByTestId('game-detail')).toHaveAttribute('aria-label', 'Golden Sun');
});

test('with the detail open the controller reaches only the dialog, never the cards behind it', async ({
  page,
  lumavrik,
}) => {
  const launched = await libraryWithEmulator(page, lumavrik);
  const cards = page.locator('[data-nav][data-game-id]');
  await expect(cards).toHaveCount(3);
  const dialog = page.getByTestId('game-detail');
  const inDialog = () => dialog.evaluate((el) => el.contains(document.activeElement));
  const favourites = async () =>
    ((await invoke(page, 'list_games')) as { title: string; favorite: boolean }[]).filter((g) => g.favorite).map((g) => g.title);

  // The last card's detail, opened from the keyboard: the card behind is where the focus was.
  await cards.last().focus();
  await page.keyboard.press(' ');
  await expect(dialog).toHaveAttribute('aria-label', 'Metroid Fusion');

  // Left twice walks the dialog's own controls, not the cards to the left behind it.
  for (let i = 0; i < 2; i++) {
    await tap(page, 14);
    await expect.poll(inDialog).toBe(true);
  }
  // A card focused behind the dialog (by a script, a click through) is out of reach too: the
  // dialog takes the focus back, and X does not make the card a favourite.
  await cards.first().evaluate((el: HTMLElement) => el.focus());
  await expect.poll(inDialog).toBe(true);
  await tap(page, 2);
  // Whatever the press sent (a favourite, a launch) went to the main queue first, which answers in order.
  await invoke(page, 'running_games');
  expect(existsSync(launched)).toBe(false);
  expect(await favourites()).toEqual([]);
  await expect(dialog).toHaveAttribute('aria-label', 'Metroid Fusion');

  // Confirm presses the dialog's focused button.
  await dialog.getByRole('button', { name: 'Favori' }).focus();
  await tap(page, 0);
  await expect.poll(favourites).toEqual(['Metroid Fusion']);

  // Back closes it.
  await tap(page, 1);
  await expect(dialog).toBeHidden();
});

test('back closes the welcome as "later" does', async ({ page, lumavrik }) => {
  await plugController(page);
  await page.goto(lumavrik.address);
  await expect(page.getByTestId('welcome')).toBeVisible();
  await tap(page, 1);
  await expect(page.getByTestId('welcome')).toBeHidden();
});

test.describe('the controllers page', () => {
  test.use({ dialogs: { answers: ['~/gamecontrollerdb.txt'] } });

  test('recognises the controller, shows it live and saves its settings without reverting others', async ({
    page,
    lumavrik,
  }) => {
    await plugController(page, 'Pro Controller (STANDARD GAMEPAD Vendor: 057e Product: 2009)');
    await page.goto(lumavrik.address);
    await page.getByRole('button', { name: 'Plus tard' }).click();
    await page.keyboard.press('Control+4');

    await expect(page.getByRole('heading', { name: 'Manettes', level: 2 })).toBeVisible();
    await expect(page.getByText('1 manette(s) connectée(s)')).toBeVisible();
    const pad = page.getByTestId('pad');
    await expect(pad.getByText('Switch Pro Controller', { exact: true })).toBeVisible();
    await expect(pad.getByText('le bouton de confirmation est celui de droite')).toBeVisible();
    await expect(pad.getByRole('button', { name: 'Tester la vibration' })).toBeDisabled();

    // Nintendo labels; the badge lights while its button is held.
    const live = pad.getByRole('group', { name: 'Test en direct' });
    const zl = live.getByText('ZL', { exact: true });
    await expect(zl).not.toHaveClass(/\bon\b/);
    await page.evaluate(() => (window as any).__pad.press(6, true));
    await expect(zl).toHaveClass(/\bon\b/);
    await page.evaluate(() => (window as any).__pad.press(6, false));
    await expect(zl).not.toHaveClass(/\bon\b/);

    // A folder added elsewhere while this page is open survives its saves.
    const folder = join(lumavrik.home, 'games');
    mkdirSync(folder);
    await invoke(page, 'add_library_path', { path: folder });

    const slider = page.getByRole('slider', { name: 'Zone morte des sticks' });
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await expect(page.getByText('40 %')).toBeVisible();
    await page.getByRole('checkbox', { name: 'Inverser confirmer / retour' }).check();
    await page.getByRole('checkbox', { name: /HIDAPI/ }).uncheck();
    const mappings = page.getByRole('textbox', { name: 'Correspondances SDL supplémentaires' });
    await mappings.fill('030000005e0400008e02000010010000,Pad,a:b0,b:b1,');
    await mappings.blur();
    await page.getByRole('button', { name: 'Choisir un fichier' }).click();
    await expect(page.getByRole('textbox', { name: 'Choisir un fichier' })).toHaveValue(
      join(lumavrik.home, 'gamecontrollerdb.txt'),
    );

    await expect
      .poll(async () => {
        const s = (await invoke(page, 'get_settings')) as Record<string, unknown>;
        return [s.gamepad_deadzone, s.gamepad_swap_ab, s.disable_sdl_tweaks, s.sdl_mappings, s.sdl_mappings_file, s.folders];
      })
      .toEqual([
        0.4,
        true,
        true,
        '030000005e0400008e02000010010000,Pad,a:b0,b:b1,',
        join(lumavrik.home, 'gamecontrollerdb.txt'),
        [folder],
      ]);
  });
});
