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
  const { ran, refusedBy } = await page.evaluate(async () => {
    // An inline script runs as it is inserted, or the page's policy reports refusing it.
    const refused = new Promise<string>((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true }),
    );
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.body.append(script);
    return { ran: (window as any).__inlineRan === true, refusedBy: await refused };
  });
  expect(ran).toBe(false);
  expect(refusedBy).toMatch(/^script-src/);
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

test('systems and settings answer through the page bridge, and saved settings read back', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);

  const systems = (await invoke(page, 'list_systems')) as { id: string; label: string; extensions: string[] }[];
  expect(systems).toHaveLength(29);
  expect(new Set(systems.map((s) => s.id)).size).toBe(29);
  expect(systems.find((s) => s.id === 'gba')).toMatchObject({ label: 'Game Boy Advance', extensions: ['gba'] });

  const first = (await invoke(page, 'get_settings')) as Record<string, unknown>;
  const changed = {
    ...first,
    language: 'en',
    theme: 'light',
    accent: '#10b981',
    folders: [join(lumavrik.home, 'games')],
    auto_scan_minutes: 15,
    engine_args: { gba: '-3' },
    igdb_client_id: 'client-7',
  };
  // Emulator paths have their own road: what the page sends for them is not taken.
  expect(await invoke(page, 'save_settings', { settings: { ...changed, engine_paths: { gba: '/tmp/x' } } })).toBeNull();
  expect(await invoke(page, 'get_settings')).toEqual(changed);

  // A record the program cannot store is refused whole; the saved one stays.
  await expect(invoke(page, 'save_settings', { settings: { ...changed, auto_scan_minutes: -1 } })).rejects.toThrow(
    /invalid args `settings` for command `save_settings`: .*auto_scan_minutes/,
  );
  expect(await invoke(page, 'get_settings')).toEqual(changed);
});

test('a scan reports progress before its answer, then the games are listed', async ({ page, lumavrik }) => {
  // Twenty game files make one progress event; a text file is no game.
  const games = join(lumavrik.home, 'games');
  mkdirSync(games);
  const names = Array.from({ length: 20 }, (_, i) => `Game ${String(i + 1).padStart(2, '0')}.gba`);
  for (const name of names) writeFileSync(join(games, name), Buffer.alloc(192));
  writeFileSync(join(games, 'notes.txt'), 'not a game');
  const gone = join(lumavrik.home, 'unplugged');

  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  const settings = (await invoke(page, 'get_settings')) as object;
  await invoke(page, 'save_settings', { settings: { ...settings, folders: [games, gone] } });

  const scan = () =>
    page.evaluate(async () => {
      const bridge = (window as any).__lumavrikBridge;
      const progress: unknown[] = [];
      const stop = await bridge.listen('scan-progress', (payload: unknown) => progress.push(payload));
      const report = await bridge.invoke('scan_library', {});
      stop();
      return { report, progress };
    });

  const first = await scan();
  expect(first.report).toEqual({
    added: 20,
    known: 0,
    skipped: 0,
    missing_files: 0,
    missing_folders: [gone],
    changed: expect.any(Array),
  });
  expect((first.report as { changed: number[] }).changed).toHaveLength(20);
  expect(first.progress).toEqual([{ count: 20, file: expect.stringMatching(/\.gba$/) }]);

  const listed = (await invoke(page, 'list_games')) as { path: string; system: string; missing: boolean }[];
  expect(listed.map((g) => g.path).sort()).toEqual(names.map((n) => join(games, n)).sort());
  expect(listed.every((g) => g.system === 'gba' && !g.missing)).toBe(true);

  const second = await scan();
  expect(second.report).toMatchObject({ added: 0, known: 20, missing_files: 0, changed: [] });
});
