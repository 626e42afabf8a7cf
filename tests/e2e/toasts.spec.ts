// The toasts beside the update progress: a silent update check at start finds a newer version on a
// feed served on 127.0.0.1 and starts downloading it, the download stalls part-way, and toasts
// shown meanwhile stack above the progress box instead of covering it. Then toasts past the room
// on screen: none leaves unseen.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, expect as baseExpect, invoke, reloadPage } from './fixtures';

const expect = baseExpect.configure({ timeout: 20_000 });
const FEED_PATH = '/gh/Lumavrik/releases/latest/download/latest.json';

// A stalled download, ended by the test: the fixture can then stop the program cleanly.
let stalled: ServerResponse | null = null;

test.use({
  locale: 'fr-FR',
  viewport: { width: 860, height: 560 },
  dialogs: { answers: ['Installer'] },
  environment: async ({}, use) => {
    const keys = mkdtempSync(join(tmpdir(), 'lumavrik-keys-'));
    const pub = join(keys, 'update.pub');
    const key = join(keys, 'update.key');
    const file = join(keys, 'lumavrik-0.9.1');
    writeFileSync(file, 'new version');
    execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
    execFileSync('minisign', ['-S', '-s', key, '-m', file, '-t', 'lumavrik 0.9.1'], { stdio: 'ignore' });
    const signature = readFileSync(`${file}.minisig`).toString('base64');
    const server = createServer((request, response) => {
      if (request.url === FEED_PATH) {
        response.setHeader('Content-Type', 'application/json');
        response.end(
          JSON.stringify({
            version: '0.9.1',
            notes: '',
            platforms: { 'linux-x86_64': { url: `${origin}/lumavrik-0.9.1`, signature } },
          }),
        );
      } else if (request.url === '/lumavrik-0.9.1') {
        // A tenth of the announced size, then nothing.
        response.writeHead(200, { 'Content-Length': '100000' });
        response.write(Buffer.alloc(10_000));
        stalled = response;
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    await use({ LUMAVRIK_UPDATE_FEED: origin, LUMAVRIK_UPDATE_PUBLIC_KEY: readFileSync(pub, 'utf8') });
    stalled?.destroy();
    stalled = null;
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    rmSync(keys, { recursive: true, force: true });
  },
});

// Before the program is stopped: it waits for a download under way.
test.afterEach(() => {
  stalled?.destroy();
});

test('toasts stack above the update progress and never cover it', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  const progress = page.getByRole('status').filter({ hasText: 'Téléchargement de la mise à jour' });
  await expect(progress).toContainText('10 %');
  await page.getByRole('button', { name: 'Plus tard' }).click();

  // Four scans, four toasts.
  const scan = page.getByRole('button', { name: 'Scanner' });
  for (let i = 1; i <= 4; i++) {
    await expect(scan).toBeEnabled();
    await scan.click();
    await expect(page.getByTestId('toast')).toHaveCount(i);
  }
  const box = (await progress.boundingBox())!;
  for (const toast of await page.getByTestId('toast').all()) {
    const t = (await toast.boundingBox())!;
    expect(t.y + t.height, 'a toast ends above the progress box').toBeLessThanOrEqual(box.y);
  }
  await expect(progress).toBeInViewport({ ratio: 1 });

  // The download fails: the box goes, the program keeps running.
  stalled?.destroy();
  await expect(progress).toBeHidden();
});

test.describe('more toasts than the screen holds', () => {
  test.use({ environment: {}, dialogs: { answers: [] } });

  test('errors wait their turn instead of pushing one another out, and a success waits behind them', async ({
    page,
    lumavrik,
  }) => {
    const folder = join(lumavrik.home, 'games');
    mkdirSync(folder);
    writeFileSync(join(folder, 'Minish Cap.gba'), Buffer.alloc(192));
    await page.goto(lumavrik.address);
    await page.waitForFunction(() => '__lumavrikBridge' in window);
    await invoke(page, 'add_library_path', { path: folder });
    await invoke(page, 'scan_library');
    await reloadPage(page);
    const card = page.locator('[data-game-id]').first();
    await expect(card).toBeVisible();
    // The window is in the tray: the toasts' times wait for it to be back.
    const shown = (visible: boolean) =>
      page.evaluate((visible) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (visible ? 'visible' : 'hidden') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, visible);
    await shown(false);

    // No emulator for the game: each Enter is a failed launch.
    const toasts = page.getByTestId('toast');
    const waiting = page.getByTestId('toasts-waiting');
    await card.focus();
    for (let i = 1; i <= 4; i++) {
      await card.press('Enter');
      await expect(toasts).toHaveCount(i);
    }
    await card.press('Enter');
    await expect(waiting).toHaveText('1 autre(s) message(s) en attente, dont 1 erreur(s)');
    await expect(toasts).toHaveCount(4);

    const scan = page.getByRole('button', { name: 'Scanner' });
    await scan.click();
    await expect(scan).toHaveText(/Scanner/);
    await expect(waiting).toHaveText(/^[2-9] autre\(s\) message\(s\) en attente, dont 1 erreur\(s\)$/);
    await expect(toasts.filter({ hasText: 'Scan terminé' })).toHaveCount(0);

    // Reading an error makes room: the waiting error first, then the scan's success.
    await toasts.first().getByRole('button', { name: '×' }).click();
    await expect(waiting).toHaveText(/^\d+ autre\(s\) message\(s\) en attente$/);
    await expect(toasts).toHaveCount(4);
    await toasts.first().getByRole('button', { name: '×' }).click();
    await expect(toasts.filter({ hasText: 'Scan terminé' })).toHaveCount(1);

    // Back on screen, the times run again and everything leaves in turn.
    await shown(true);
    await expect(toasts).toHaveCount(0, { timeout: 60_000 });
    await expect(waiting).toHaveCount(0);
  });
});
