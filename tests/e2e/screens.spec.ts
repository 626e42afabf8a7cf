// Screenshots of every view, for a person to look at: both window sizes the page is made for,
// both themes and both languages, over a library of 34 games on 16 systems with some emulators
// found and most not. Runs only when LUMAVRIK_SCREENSHOTS names the folder to write them to.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect as baseExpect, invoke, type Lumavrik } from './fixtures';

const expect = baseExpect.configure({ timeout: 20_000 });
const out = process.env.LUMAVRIK_SCREENSHOTS ?? '';

test.skip(!out, 'set LUMAVRIK_SCREENSHOTS to a folder to take the screenshots');
test.describe.configure({ timeout: 600_000 });
test.use({ locale: 'fr-FR' });

const SIZES = [
  { width: 1180, height: 760 },
  { width: 860, height: 560 },
];
const THEMES = ['dark', 'light'] as const;
const LANGUAGES = ['fr', 'en'] as const;

const GAMES = [
  'Advance Wars.gba', 'Golden Sun.gba', 'Metroid Fusion.gba', 'Minish Cap.gba',
  'Pokémon Noir.nds', 'Mario Kart DS.nds', 'Professor Layton.nds',
  'Patapon.cso', 'Lumines.cso', 'Gravity Rush.vpk', 'Persona 4 Golden.vpk',
  'Link’s Awakening.gb', 'Tetris.gb', 'Super Metroid.sfc', 'Chrono Trigger.sfc', 'Earthbound.sfc',
  'Zelda Ocarina.z64', 'Mario 64.z64', 'Sonic 2.md', 'Streets of Rage 2.md', 'Castlevania.nes',
  'Mega Man 2.nes', 'Bonk.pce', 'Pitfall.a26', 'Alex Kidd.sms', 'Shinobi.gg', 'Gunpey.ws',
  'Card Fighters.ngp', 'California Games.lnx', 'Wario Land.vb', 'Ocarina 3D.3ds', 'Pilotwings.3ds',
  'Super Mario 3D World.rpx', 'Shenmue.cdi',
];

// Found on the PATH: the Game Boy Advance, DS, PSP, Vita, PS2 and PS5 emulators.
const EMULATORS = ['mgba-qt', 'melonDS', 'PPSSPPSDL', 'Vita3K', 'pcsx2-qt', 'sharpemu'];

async function prepare(page: Page, lumavrik: Lumavrik): Promise<void> {
  for (const name of EMULATORS) {
    const path = join(lumavrik.bin, name);
    writeFileSync(path, '#!/bin/sh\nexec sleep 60\n');
    chmodSync(path, 0o755);
  }
  await invoke(page, 'apply_detected_engines');
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const file of GAMES) writeFileSync(join(folder, file), Buffer.alloc(192));
  await invoke(page, 'add_library_path', { path: folder });
  await invoke(page, 'scan_library');
  const bios = join(lumavrik.home, 'bios');
  mkdirSync(bios, { recursive: true });
  writeFileSync(join(bios, 'SCPH-39001.bin'), Buffer.alloc(16));
  await invoke(page, 'set_bios_dir', { system: 'ps2', dir: bios });
  await invoke(page, 'set_bios_dir', { system: 'dreamcast', dir: bios });
}

async function setLook(page: Page, theme: string, language: string): Promise<void> {
  const s = (await invoke(page, 'get_settings')) as Record<string, unknown>;
  await invoke(page, 'save_settings', { settings: { ...s, theme: theme === 'light' ? 'light' : null, language } });
}

async function shoot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(250);
  await page.screenshot({ path: join(out, `${name}.png`) });
}

// The emulator pages reached from the sidebar: by their entry's accessible name.
async function go(page: Page, view: string): Promise<void> {
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${view}`) }).first().click();
}

test('every view, at both sizes, in both themes and both languages', async ({ page, lumavrik }) => {
  mkdirSync(out, { recursive: true });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    // A first start: the welcome overlay over an empty library.
    await page.goto(lumavrik.address);
    await expect(page.getByTestId('welcome')).toBeVisible();
    await shoot(page, `welcome-${size.width}`);
  }
  await prepare(page, lumavrik);

  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of THEMES) {
      for (const language of LANGUAGES) {
        await setLook(page, theme, language);
        await page.goto(lumavrik.address);
        await page.reload();
        await expect(page.locator('[data-game-id]').first()).toBeVisible();
        const tag = `${size.width}-${theme}-${language}`;
        await shoot(page, `library-${tag}`);

        const systemsName = language === 'fr' ? 'Systèmes' : 'Systems';
        await go(page, systemsName);
        await shoot(page, `systems-${tag}`);
        await go(page, 'PlayStation 2');
        await expect(page.getByTestId('bios')).toBeVisible();
        await shoot(page, `ps2-${tag}`);
        await go(page, 'PlayStation 5');
        await shoot(page, `ps5-${tag}`);
        await go(page, 'Dreamcast');
        await expect(page.getByTestId('bios')).toBeVisible();
        await shoot(page, `dreamcast-${tag}`);
        await page.getByRole('button', { name: language === 'fr' ? 'Détecter automatiquement' : 'Auto-detect' }).click();
        await expect(page.getByTestId('toast')).toBeVisible();
        await shoot(page, `dreamcast-toast-${tag}`);
        await go(page, 'Android');
        await shoot(page, `android-${tag}`);
        await go(page, language === 'fr' ? 'Manettes' : 'Controllers');
        await shoot(page, `controllers-${tag}`);
        await go(page, language === 'fr' ? 'Affichage' : 'Display');
        await shoot(page, `display-${tag}`);
        await go(page, language === 'fr' ? 'Paramètres' : 'Settings');
        await expect(page.locator('[data-view="settings"] .card').first()).toBeVisible();
        await shoot(page, `settings-${tag}`);
        // A refused number, marked in the page's language.
        const minutes = page.locator('[data-view="settings"] input[type="number"]').first();
        await minutes.fill('-5');
        await minutes.press('Tab');
        await minutes.scrollIntoViewIfNeeded();
        await shoot(page, `settings-invalid-${tag}`);
        await minutes.fill('');
        await minutes.press('Tab');
        await page.locator('[data-view="settings"]').evaluate((el) => el.scrollTo(0, el.scrollHeight / 2));
        await shoot(page, `settings-mid-${tag}`);
        await page.locator('[data-view="settings"]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await shoot(page, `settings-end-${tag}`);

        await go(page, language === 'fr' ? 'Bibliothèque' : 'Library');
        await page.locator('[data-game-id]').first().click();
        await expect(page.getByTestId('game-detail')).toBeVisible();
        await shoot(page, `detail-${tag}`);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Control+k');
        await expect(page.getByTestId('palette')).toBeVisible();
        await shoot(page, `palette-${tag}`);
        await page.keyboard.press('Escape');
        await page.locator('body').press('?');
        await shoot(page, `shortcuts-${tag}`);
        await page.keyboard.press('Escape');
      }
    }
  }
});
