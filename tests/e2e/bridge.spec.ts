// The headless program as a browser sees it: the printed address, the page's security policy,
// commands and shell services through the bridge, covers through /asset/.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect, openBridge, invoke, shell } from './fixtures';

// A 1 x 1 PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

test('the printed address opens the page, and commands answer through the bridge', async ({ page, lumavrik }) => {
  // The policy must not block any of the page's own files.
  const blocked: string[] = [];
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) blocked.push(message.text());
  });
  const response = await page.goto(lumavrik.address);
  expect(response?.status()).toBe(200);
  expect(response?.headers()['content-security-policy']).toContain("script-src 'self'");
  await expect(page).toHaveTitle('Lumavrik');
  // The page mounted, took the token and dropped it from the address.
  await expect(page.locator('#app > *').first()).toBeVisible();
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  await expect.poll(() => page.url()).toBe(`${lumavrik.origin}/`);

  expect(blocked).toEqual([]);

  await expect(invoke(page, 'no_such_command')).rejects.toThrow('Command no_such_command not found');

  await openBridge(page, lumavrik.token);
  expect(await shell(page, 'app.info')).toEqual({
    version: '0.9.0',
    identifier: 'com.caldrenvoss.lumavrik',
    headless: true,
  });
  await expect(shell(page, 'app.restart')).rejects.toThrow();
});

test('the page reached under another host name is refused', async ({ page, lumavrik }) => {
  const response = await page.goto(`http://localhost:${lumavrik.port}/`);
  expect(response?.status()).toBe(403);
});

test('an inline script cannot run in the page', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  const ran = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.body.append(script);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return (window as any).__inlineRan === true;
  });
  expect(ran).toBe(false);
});

test.describe('with scripted dialog answers', () => {
  test.use({ dialogs: { answers: ['/games/Zelda (E).iso', null] } });

  test('dialogs answer from the queue, then cancel', async ({ page, lumavrik }) => {
    await page.goto(lumavrik.address);
    await openBridge(page, lumavrik.token);
    expect(await shell(page, 'dialog.open', { directory: false })).toBe('/games/Zelda (E).iso');
    expect(await shell(page, 'dialog.open', { directory: true })).toBeNull();
    expect(await shell(page, 'dialog.save', { defaultPath: 'library.json' })).toBeNull();
  });
});

test('a cover inside the data folder displays and a file elsewhere does not', async ({ page, lumavrik }) => {
  const inside = join(lumavrik.dataDir, 'covers', '12.png');
  const outside = join(lumavrik.home, 'elsewhere.png');
  mkdirSync(join(lumavrik.dataDir, 'covers'), { recursive: true });
  writeFileSync(inside, PIXEL);
  writeFileSync(outside, PIXEL);

  await page.goto(lumavrik.address);
  await openBridge(page, lumavrik.token);
  const widths = await page.evaluate(async (paths) => {
    const load = (path: string) =>
      new Promise<number>((resolve) => {
        const image = new Image();
        image.onload = () => resolve(image.naturalWidth);
        image.onerror = () => resolve(-1);
        image.src = `/asset/${encodeURIComponent(path)}`;
      });
    return Promise.all(paths.map(load));
  }, [inside, outside, `${lumavrik.dataDir}/../elsewhere.png`]);
  expect(widths).toEqual([1, -1, -1]);
});
