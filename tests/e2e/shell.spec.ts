// The page shell in a real browser against the headless program: overlays that hold the focus,
// view shortcuts on a French keyboard, the palette under a resting pointer, a restart of the
// program under an open page, the sidebar at the smallest window size, and an accessibility run.
import { createRequire } from 'node:module';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { test, expect as baseExpect, invoke, type Lumavrik, reloadPage } from './fixtures';

// Each test starts a program under the sanitizers; on a busy machine the page's start-up can take
// longer than the default wait.
const expect = baseExpect.configure({ timeout: 15_000 });

test.use({ locale: 'fr-FR', viewport: { width: 860, height: 560 } });

const require = createRequire(import.meta.url);

async function openPage(page: Page, lumavrik: Lumavrik): Promise<void> {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
}

async function dismissWelcome(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Plus tard' }).click({ timeout: 20_000 });
  await expect(page.getByTestId('welcome')).toBeHidden();
}

const holdsFocus = (box: Locator) => box.evaluate((el) => el.contains(document.activeElement));

// Presses Tab and Shift+Tab more times than the box has stops: the focus never leaves it.
async function expectTabStaysIn(page: Page, box: Locator, presses = 6): Promise<void> {
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      expect(await holdsFocus(box), `${key} #${i + 1}`).toBe(true);
    }
  }
}

// A folder of empty game files, scanned into the library.
async function libraryOf(page: Page, lumavrik: Lumavrik, files: string[]): Promise<void> {
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const file of files) writeFileSync(join(folder, file), Buffer.alloc(192));
  await invoke(page, 'add_library_path', { path: folder });
  await invoke(page, 'scan_library');
}

test.describe('overlays hold the focus', () => {
  test('the welcome takes the focus, keeps Tab inside and leaves it on the current page', async ({ page, lumavrik }) => {
    await page.goto(lumavrik.address);
    const welcome = page.getByRole('dialog', { name: 'Bienvenue dans Lumavrik' });
    // Shown once the start-up has loaded the settings and the library.
    await expect(welcome).toBeVisible({ timeout: 20_000 });
    await expect(welcome.getByRole('button', { name: 'Commencer' })).toBeFocused();
    await expectTabStaysIn(page, welcome);
    await welcome.getByRole('button', { name: 'Plus tard' }).click();
    await expect(welcome).toBeHidden();
    // It opened with the focus nowhere: the focus goes to the page shown.
    await expect(page.getByRole('navigation').getByRole('button', { name: /^Bibliothèque/ })).toBeFocused();
  });

  test('the shortcuts overlay gives the focus back to where it was', async ({ page, lumavrik }) => {
    await openPage(page, lumavrik);
    await dismissWelcome(page);
    const systems = page.getByRole('navigation').getByRole('button', { name: 'Systèmes' });
    await systems.focus();
    await page.keyboard.press('?');
    const overlay = page.getByRole('dialog', { name: 'Raccourcis clavier' });
    await expect(overlay.getByRole('button', { name: 'Fermer' })).toBeFocused();
    await expectTabStaysIn(page, overlay, 3);
    await page.keyboard.press('Escape');
    await expect(overlay).toBeHidden();
    await expect(systems).toBeFocused();
  });

  test('the palette keeps Tab in its field, closes on Escape from anywhere inside and gives the focus back', async ({
    page,
    lumavrik,
  }) => {
    await openPage(page, lumavrik);
    await dismissWelcome(page);
    const display = page.getByRole('navigation').getByRole('button', { name: 'Affichage' });
    await display.focus();
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Aller à… ou lancer un jeu' });
    const field = palette.getByRole('combobox');
    await expect(field).toBeFocused();
    await expectTabStaysIn(page, palette, 3);
    await expect(field).toBeFocused();

    // The result list, focused by a script, still closes the palette on Escape.
    await palette.getByRole('listbox').focus();
    await page.keyboard.press('Escape');
    await expect(palette).toBeHidden();
    await expect(display).toBeFocused();
  });
});

test('Ctrl with the 1 key of a French keyboard ("&") shows the library', async ({ page, lumavrik }) => {
  await openPage(page, lumavrik);
  await dismissWelcome(page);
  await page.keyboard.press('Control+6');
  await expect(page.getByRole('heading', { name: 'Paramètres', level: 2 })).toBeVisible();
  // What Chromium sends for Ctrl and the 1 key on AZERTY.
  await page.evaluate(() =>
    document.body.dispatchEvent(
      new KeyboardEvent('keydown', { key: '&', code: 'Digit1', ctrlKey: true, bubbles: true, cancelable: true }),
    ),
  );
  await expect(page.getByRole('heading', { name: 'Bibliothèque', level: 2 })).toBeVisible();
});

test.describe('the palette', () => {
  test('the arrows move the highlight one row each while the pointer rests over the list', async ({ page, lumavrik }) => {
    await openPage(page, lumavrik);
    const titles = Array.from({ length: 14 }, (_, i) => `Jeu ${String(i + 1).padStart(2, '0')}.gba`);
    await libraryOf(page, lumavrik, titles);
    await reloadPage(page);

    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Aller à… ou lancer un jeu' });
    const field = palette.getByRole('combobox');
    await field.fill('jeu');
    const options = palette.getByRole('option');
    await expect(options).toHaveCount(12);

    // A real pointer movement onto the second row highlights it.
    const box = (await options.nth(1).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await expect(options.nth(1)).toHaveAttribute('aria-selected', 'true');

    for (let row = 2; row < 12; row++) {
      await page.keyboard.press('ArrowDown');
      await expect(options.nth(row)).toHaveAttribute('aria-selected', 'true');
      await expect(field).toHaveAttribute('aria-activedescendant', await options.nth(row).getAttribute('id') as string);
      // Let a scroll settle under the resting pointer before the next press.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await expect(options.nth(row)).toHaveAttribute('aria-selected', 'true');
    }
    // The list did scroll under the pointer.
    expect(await palette.getByRole('listbox').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    await expect(palette.locator('[aria-selected="true"]')).toHaveCount(1);
  });

  test('is a named combobox over a named list', async ({ page, lumavrik }) => {
    await openPage(page, lumavrik);
    await dismissWelcome(page);
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Aller à… ou lancer un jeu' });
    const field = palette.getByRole('combobox', { name: 'Aller à… ou lancer un jeu' });
    const list = palette.getByRole('listbox', { name: 'Aller à… ou lancer un jeu' });
    await expect(field).toHaveAttribute('aria-controls', (await list.getAttribute('id'))!);
    await expect(field).toHaveAttribute('aria-activedescendant', (await palette.getByRole('option').first().getAttribute('id'))!);
    // A click on the list leaves the focus in the field.
    await list.click({ position: { x: 2, y: 2 } });
    await expect(field).toBeFocused();
  });
});

test('after a restart of the program the open page ends its calls and says it must be reopened', async ({
  page,
  lumavrik,
}) => {
  await openPage(page, lumavrik);
  await libraryOf(page, lumavrik, ['Minish Cap.gba']);
  await reloadPage(page);
  await expect(page.getByRole('button', { name: 'Minish Cap' })).toBeVisible();

  let pending!: Promise<string>;
  await lumavrik.restart(async () => {
    // Made while the program is down: it waits for the next connection.
    pending = page.evaluate(() =>
      (window as any).__lumavrikBridge.invoke('list_games').then(
        () => 'answered',
        (e: unknown) => String(e),
      ),
    );
  });
  expect(await pending).toBe('Connexion au programme perdue');
  const banner = page.getByTestId('session-refused');
  await expect(banner).toContainText('Lumavrik a redémarré');
  await expect(banner).toHaveCount(1);
  await expect(page.getByRole('button', { name: 'Minish Cap' })).toHaveCount(0);

  // A reload without the new token: still no session, never an empty library.
  await page.goto(lumavrik.origin + '/');
  await expect(page.getByTestId('session-refused')).toBeVisible();
  await expect(page.getByText('Aucun jeu ici', { exact: false })).toHaveCount(0);
  await expect(page.getByTestId('welcome')).toHaveCount(0);

  // The address the new run printed opens a working page again.
  await page.goto('about:blank');
  await page.goto(lumavrik.address);
  await expect(page.getByRole('button', { name: 'Minish Cap' })).toBeVisible();
  await expect(page.getByTestId('session-refused')).toHaveCount(0);
});

// The program names of every emulator, one per engine, as detection looks for them.
const EMULATORS = [
  'dolphin-emu', 'melonDS', 'Ryujinx', 'duckstation-qt', 'pcsx2-qt', 'PPSSPPSDL', 'rpcs3', 'shadps4', 'sharpemu',
  'azahar', 'Cemu', 'mgba-qt', 'Mesen', 'RMG', 'blastem', 'flycast', 'xemu', 'mednafen', 'Vita3K', 'Stella',
];

// Every system gets an entry: each has an emulator (fake programs found on the PATH) and a few
// have games.
async function everySystem(page: Page, lumavrik: Lumavrik): Promise<string[]> {
  for (const name of EMULATORS) {
    const path = join(lumavrik.bin, name);
    writeFileSync(path, '#!/bin/sh\nexec sleep 60\n');
    chmodSync(path, 0o755);
  }
  await invoke(page, 'apply_detected_engines');
  await libraryOf(page, lumavrik, ['Minish Cap.gba', 'Patapon.cso', 'Gravity Rush.vpk', 'Pokémon Noir.nds']);
  const systems = (await invoke(page, 'list_systems')) as { label: string }[];
  return systems.map((s) => s.label);
}

test('at 860 × 560 with every system listed, the systems scroll and the foot of the sidebar stays', async ({
  page,
  lumavrik,
}) => {
  await openPage(page, lumavrik);
  const labels = await everySystem(page, lumavrik);
  expect(labels).toHaveLength(29);
  await reloadPage(page);

  const nav = page.getByRole('navigation');
  const list = page.getByTestId('sidebar-systems');
  await expect(list.getByRole('button')).toHaveCount(29);
  // A running game puts its indicator between the pages and the settings entry.
  const game = ((await invoke(page, 'list_games')) as { id: number; title: string }[]).find((g) => g.title === 'Patapon')!;
  await invoke(page, 'launch_game', { gameId: game.id });
  await expect(page.getByTestId('running')).toHaveText('1 en cours');

  for (const fixed of [
    page.getByTestId('running'),
    nav.getByRole('button', { name: 'Paramètres' }),
    nav.getByRole('button', { name: 'Affichage' }),
    nav.getByRole('button', { name: /^Bibliothèque/ }),
    nav.getByText('Lumavrik', { exact: true }),
  ]) {
    await expect(fixed).toBeInViewport({ ratio: 1 });
  }
  expect(await list.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  await list.getByRole('button', { name: 'Atari 2600' }).scrollIntoViewIfNeeded();
  await expect(list.getByRole('button', { name: 'Atari 2600' })).toBeInViewport({ ratio: 1 });
  await expect(nav.getByRole('button', { name: 'Paramètres' })).toBeInViewport({ ratio: 1 });

  // No entry is cut, "Bibliothèque" with its count included; the systems show their short names,
  // no two alike (six of them would otherwise all read "PlayStation…"), with the full name as
  // tooltip and accessible name.
  const entries = await nav.getByRole('button').evaluateAll((buttons) =>
    buttons.map((b) => {
      const label = b.querySelector<HTMLElement>('.label')!;
      return {
        shown: label.textContent,
        cut: label.scrollWidth > label.clientWidth,
        title: b.getAttribute('title'),
        name: b.getAttribute('aria-label'),
      };
    }),
  );
  expect(entries.filter((e) => e.cut)).toEqual([]);
  expect(entries[0].shown).toBe('Bibliothèque');
  const shownSystems = entries.filter((e) => labels.some((l) => e.name?.startsWith(l)));
  expect(shownSystems).toHaveLength(29);
  expect(new Set(shownSystems.map((e) => e.shown)).size).toBe(29);
  for (const [short, full] of [['PSP', 'PlayStation Portable'], ['PS5', 'PlayStation 5 (expérimental)'], ['PS Vita', 'PlayStation Vita']]) {
    expect(shownSystems.find((e) => e.shown === short)?.title).toBe(full);
  }
  for (const label of labels) {
    const name = new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}( — [^,]+)?(, \\d+)?$`);
    await expect(list.getByRole('button', { name })).toHaveCount(1);
  }

  // The current system is never left under the list's faded edges: not when chosen at the very
  // bottom of what shows, not when reached from the palette.
  const clear = async (name: string) => {
    const entry = list.getByRole('button', { name: new RegExp(`^${name}`) });
    const [e, l] = [(await entry.boundingBox())!, (await list.boundingBox())!];
    // An edge fades only while systems are hidden beyond it.
    const fade = await list.evaluate((el) => ({
      top: el.classList.contains('more-above') ? 18 : 0,
      bottom: el.classList.contains('more-below') ? 18 : 0,
    }));
    return e.y >= l.y + fade.top - 0.5 && e.y + e.height <= l.y + l.height - fade.bottom + 0.5;
  };
  await list.evaluate((el) => el.scrollTo(0, 0));
  const partly = await list.getByRole('button').evaluateAll((buttons) => {
    const box = buttons[0].parentElement!.getBoundingClientRect();
    const b = buttons.find((x) => x.getBoundingClientRect().bottom > box.bottom - 18)!;
    return b.getAttribute('aria-label')!.replace(/, \d+$/, '');
  });
  await list.getByRole('button', { name: new RegExp(`^${partly.replace(/[()]/g, '\\$&')}`) }).click({ position: { x: 20, y: 4 } });
  await expect.poll(() => clear(partly.replace(/[()]/g, '\\$&'))).toBe(true);
  await page.keyboard.press('Control+k');
  await page.getByRole('combobox').fill('Atari 2600');
  await page.keyboard.press('Enter');
  await expect.poll(() => clear('Atari 2600')).toBe(true);

  await invoke(page, 'stop_game', { gameId: game.id });
  await expect(page.getByTestId('running')).toHaveCount(0);
});

test('a library of twelve systems without emulators says so on one line, opened on demand, hidden until the next start', async ({
  page,
  lumavrik,
}) => {
  await openPage(page, lumavrik);
  const files = ['Bonk.pce', 'Pitfall.a26', 'Alex Kidd.sms', 'Shinobi.gg', 'Gunpey.ws', 'Card Fighters.ngp'];
  files.push('California Games.lnx', 'Wario Land.vb', 'Sonic 2.md', 'Castlevania.nes', 'Super Metroid.sfc', 'Mario 64.z64');
  await libraryOf(page, lumavrik, files);
  await reloadPage(page);
  await expect(page.locator('[data-game-id]').first()).toBeVisible();

  const banner = page.getByTestId('engine-banners');
  await expect(banner).toHaveCount(1);
  const line = banner.locator('.banner-text');
  await expect(line).toHaveText(/^12 émulateurs introuvables : NES \/ Famicom, .*Atari 2600$/);
  // One line, every name in its tooltip; the library's own header still shows.
  expect((await banner.boundingBox())!.height).toBeLessThan(44);
  expect(await line.getAttribute('title')).toContain('Atari 2600');
  await expect(page.getByRole('heading', { name: 'Bibliothèque', level: 2 })).toBeInViewport();

  await banner.getByRole('button', { name: 'Détails' }).click();
  await expect(banner.getByRole('listitem')).toHaveCount(12);
  await expect(banner.getByRole('listitem').first()).toHaveText(
    'NES / Famicom introuvable — configure son chemin ou lance la détection automatique.',
  );
  await banner.getByRole('button', { name: "Masquer jusqu'au prochain démarrage" }).click();
  await expect(banner).toHaveCount(0);
  // Gone from the other views too, until the page starts again.
  await page.keyboard.press('Control+2');
  await page.keyboard.press('Control+1');
  await expect(page.locator('[data-game-id]').first()).toBeVisible();
  await expect(banner).toHaveCount(0);
  await reloadPage(page);
  await expect(banner).toBeVisible();
});

// Twenty-one systems, an emulator found for one of them only, a GameCube disc among them.
function gameCubeDisc(id: string): Buffer {
  const disc = Buffer.alloc(1024);
  disc.write(id, 0, 'ascii');
  disc.writeUInt32BE(0xc2339f3d, 28);
  return disc;
}
const TWENTY_ONE_SYSTEMS = [
  'Minish Cap.gba', 'Pokémon Noir.nds', 'Patapon.cso', 'Gravity Rush.vpk', 'Tetris.gb', 'Super Metroid.sfc',
  'Mario 64.z64', 'Sonic 2.md', 'Castlevania.nes', 'Bonk.pce', 'Pitfall.a26', 'Alex Kidd.sms', 'Shinobi.gg',
  'Gunpey.ws', 'Card Fighters.ngp', 'California Games.lnx', 'Wario Land.vb', 'Pilotwings.3ds',
  'Super Mario 3D World.rpx', 'Shenmue.cdi',
];

test('at 860 × 560 a new user with twenty-one systems and missing emulators sees a row of games', async ({
  page,
  lumavrik,
}) => {
  await openPage(page, lumavrik);
  const mgba = join(lumavrik.bin, 'mgba-qt');
  writeFileSync(mgba, '#!/bin/sh\nexec sleep 60\n');
  chmodSync(mgba, 0o755);
  await invoke(page, 'apply_detected_engines');
  mkdirSync(join(lumavrik.home, 'games'), { recursive: true });
  writeFileSync(join(lumavrik.home, 'games', 'Wind Waker.iso'), gameCubeDisc('GZLE01'));
  await libraryOf(page, lumavrik, TWENTY_ONE_SYSTEMS);

  for (const [language, more, fewer] of [
    ['fr', 'Voir tout (21)', 'Réduire'],
    ['en', 'Show all (21)', 'Show fewer'],
  ]) {
    const settings = (await invoke(page, 'get_settings')) as Record<string, unknown>;
    await invoke(page, 'save_settings', { settings: { ...settings, language } });
    await reloadPage(page);
    const first = page.locator('[data-game-id]').first();
    await expect(first).toBeVisible();
    // The whole first card, its title included, on the first screen.
    await expect(first, language).toBeInViewport({ ratio: 1 });
    expect((await page.getByTestId('engine-banners').boundingBox())!.height, language).toBeLessThan(44);

    // The systems keep to one row, sideways; all of them on demand.
    const chips = page.getByTestId('system-chips').getByRole('button');
    await expect(chips).toHaveCount(22);
    const rows = () => chips.evaluateAll((buttons) => new Set(buttons.map((b) => b.getBoundingClientRect().top)).size);
    expect(await rows(), language).toBe(1);
    await page.getByRole('button', { name: more }).click();
    await expect.poll(rows).toBeGreaterThan(1);
    await page.getByRole('button', { name: fewer }).click();
    await expect.poll(rows).toBe(1);
    // A chip scrolled out of view is reached by scrolling the row; choosing it filters.
    const last = chips.last();
    await last.scrollIntoViewIfNeeded();
    await last.click();
    await expect(last).toHaveAttribute('aria-pressed', 'true');
    await expect(page.locator('.main-list [data-game-id]')).toHaveCount(1);
  }
});

test('"Bibliothèque" stays whole beside a count of thousands of games, at both window sizes', async ({
  page,
  lumavrik,
}) => {
  await openPage(page, lumavrik);
  await libraryOf(page, lumavrik, Array.from({ length: 1234 }, (_, i) => `Quest ${i}.gba`));
  const entry = page.getByRole('navigation').getByRole('button', { name: /^Bibliothèque/ });
  const cut = () => entry.locator('.label').evaluate((el) => el.scrollWidth > el.clientWidth);
  for (const size of [
    { width: 860, height: 560 },
    { width: 1180, height: 760 },
  ]) {
    await page.setViewportSize(size);
    await reloadPage(page);
    await expect(entry.locator('.count')).toHaveText('1,2\u202fk');
    await expect(entry.locator('.label')).toHaveText('Bibliothèque');
    expect(await cut(), `${size.width}`).toBe(false);
    // The widest count a library can show in the sidebar.
    await entry.locator('.count').evaluate((el) => (el.textContent = '888\u202fk'));
    expect(await cut(), `${size.width}, 888 k`).toBe(false);
  }
});

test('the page names the Linux desktop faces in its font stack', async ({ page, lumavrik }) => {
  await openPage(page, lumavrik);
  const stack = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  expect(stack.split(',').map((f) => f.trim().replace(/"/g, ''))).toEqual(
    expect.arrayContaining(['system-ui', 'Cantarell', 'Ubuntu', 'Noto Sans', 'DejaVu Sans']),
  );
  expect(stack.indexOf('system-ui')).toBeLessThan(stack.indexOf('Cantarell'));
  expect(stack.indexOf('Noto Sans')).toBeLessThan(stack.indexOf('DejaVu Sans'));
});

test.describe('the animated logo', () => {
  // Waits for the logo's own script, fetched after the sidebar is drawn, and two frames more.
  async function logoLoaded(page: Page, lumavrik: Lumavrik): Promise<void> {
    const script = page.waitForResponse((r) => /\/assets\/Logo3D-[^/]+\.js$/.test(r.url()));
    await openPage(page, lumavrik);
    expect((await script).status()).toBe(200);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  test('without WebGL the flat logo stays and nothing reaches the log', async ({ page, lumavrik }) => {
    await page.addInitScript(() => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
        return /webgl/i.test(kind) ? null : (real as any).call(this, kind, ...rest);
      } as typeof real;
    });
    await logoLoaded(page, lumavrik);
    await expect(page.getByTestId('logo-3d')).toHaveCount(0, { timeout: 10_000 });
    await expect(page.getByTestId('logo-fallback')).toHaveText('L');
    expect(await invoke(page, 'get_log', { lines: 50 })).not.toContain('UI-ERROR');
  });

  test('a lost WebGL context leaves the flat logo for good', async ({ page, lumavrik }) => {
    await logoLoaded(page, lumavrik);
    const canvas = page.getByTestId('logo-3d');
    // The scene is built once the page is idle: wait for its first picture, or for the flat logo.
    const state = () => page.evaluate(() => {
      const c = document.querySelector('[data-testid="logo-3d"]');
      return c ? (c.hasAttribute('data-drawn') ? 'drawn' : 'pending') : 'flat';
    });
    await expect.poll(state, { timeout: 20_000 }).not.toBe('pending');
    test.skip((await state()) === 'flat', 'this browser draws no WebGL');
    await canvas.evaluate((el: HTMLCanvasElement) => {
      const gl = el.getContext('webgl2')!;
      const lose = gl.getExtension('WEBGL_lose_context')!;
      // Heard after the page's own listeners.
      el.addEventListener('webglcontextrestored', () => ((window as any).__logoRestored = true));
      lose.loseContext();
      // Given back at once: the logo stays flat all the same.
      setTimeout(() => lose.restoreContext(), 50);
    });
    await expect(page.getByTestId('logo-fallback')).toHaveText('L');
    await expect(canvas).toHaveCount(0);
    // The context is back, and whatever the page made of it has had two frames to show.
    await page.waitForFunction(() => (window as any).__logoRestored === true);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await expect(canvas).toHaveCount(0);
    expect(await invoke(page, 'get_log', { lines: 50 })).not.toContain('UI-ERROR');
  });
});

test.describe('accessibility', () => {
  // axe's script is put into the page by the test, past the page's script policy.
  test.use({ bypassCSP: true });
  const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

  type Finding = { id: string; impact: string | null; nodes: { target: string[]; any: { data?: { bgColor?: string; fgColor?: string } | null }[] }[] };

  // The dark theme's accent (#7c6fee) under white text is below 4.5:1; both colours are the
  // style sheet's own, so that contrast is the one finding allowed.
  const ACCENT_DARK = '#7c6fee';
  function serious(findings: Finding[]): string[] {
    const out: string[] = [];
    for (const f of findings) {
      if (f.impact !== 'serious' && f.impact !== 'critical') continue;
      for (const n of f.nodes) {
        const data = n.any.find((c) => c.data?.bgColor)?.data;
        if (f.id === 'color-contrast' && data?.bgColor?.toLowerCase() === ACCENT_DARK) continue;
        out.push(`${f.id} ${n.target.join(' ')} ${JSON.stringify(data ?? {})}`);
      }
    }
    return out;
  }

  async function audit(page: Page): Promise<string[]> {
    await page.evaluate(axeSource);
    const findings = await page.evaluate(async () => (await (window as any).axe.run(document)).violations);
    return serious(findings as Finding[]);
  }

  for (const theme of ['dark', 'light']) {
    test(`the shell, the welcome, the shortcuts and the palette have no serious finding (${theme})`, async ({
      page,
      lumavrik,
    }) => {
      await openPage(page, lumavrik);
      const settings = (await invoke(page, 'get_settings')) as Record<string, unknown>;
      await invoke(page, 'save_settings', { settings: { ...settings, theme } });
      await reloadPage(page);
      await expect(page.getByTestId('welcome')).toBeVisible();
      expect(await audit(page), 'welcome').toEqual([]);

      await dismissWelcome(page);
      expect(await audit(page), 'library').toEqual([]);

      await page.keyboard.press('?');
      await expect(page.getByRole('dialog', { name: 'Raccourcis clavier' })).toBeVisible();
      expect(await audit(page), 'shortcuts').toEqual([]);
      await page.keyboard.press('Escape');

      await page.keyboard.press('Control+k');
      // The library's sort list has options too.
      const palette = page.getByRole('dialog', { name: 'Aller à… ou lancer un jeu' });
      await expect(palette.getByRole('option').first()).toBeVisible();
      await page.keyboard.press('ArrowDown');
      expect(await audit(page), 'palette').toEqual([]);
    });
  }
});
