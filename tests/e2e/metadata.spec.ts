// Metadata through the bridge: a scanned folder enriched against a local stand-in of IGDB, its token
// endpoint, TheGamesDB and the thumbnail server; the covers then load through /asset/.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test as base, expect, invoke, type Lumavrik } from './fixtures';

// A 1 x 1 PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const DS_BOX = '/Nintendo%20-%20Nintendo%20DS/Named_Boxarts/Some%20Game%20(Europe).png';

type Received = { method: string; path: string; body: string };
type Service = { origin: string; received: Received[] };

function answer(request: IncomingMessage, body: string, response: ServerResponse): void {
  const path = (request.url ?? '').split('?')[0];
  const json = (value: unknown) =>
    response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
  const image = (type: string) => response.writeHead(200, { 'Content-Type': type }).end(PIXEL);
  if (request.method === 'POST' && path === '/oauth2/token') return json({ access_token: 'e2e-token' });
  if (request.method === 'POST' && path === '/v4/games') {
    if (!body.startsWith('search "Advance Wars (USA)";')) return json([]);
    return json([
      {
        name: 'Advance Wars',
        first_release_date: 1_000_000_000, // 2001-09-09
        cover: { image_id: 'aw' },
        genres: [{ name: 'Strategy' }, { name: 'Tactical' }],
        involved_companies: [{ developer: true, company: { name: 'Intelligent Systems' } }],
      },
    ]);
  }
  if (request.method === 'GET' && path === '/v1/Games/ByGameName') return json({ data: { count: 0, games: [] } });
  if (request.method === 'GET' && path === '/igdb/image/upload/t_cover_big/aw.jpg') return image('image/jpeg');
  if (path === DS_BOX && request.method === 'HEAD') return void response.writeHead(200, { 'Content-Type': 'image/png' }).end();
  if (path === DS_BOX && request.method === 'GET') return image('image/png');
  response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not here');
}

const test = base.extend<{ service: Service }>({
  service: async ({}, use) => {
    const received: Received[] = [];
    const server = createServer((request, response) => {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk: string) => (body += chunk));
      request.on('end', () => {
        received.push({ method: request.method ?? '', path: request.url ?? '', body });
        answer(request, body, response);
      });
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    await use({ origin, received });
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  },
  environment: async ({ service }, use) => {
    await use({
      LUMAVRIK_IGDB_TOKEN_URL: service.origin,
      LUMAVRIK_IGDB_API: service.origin,
      LUMAVRIK_IGDB_IMAGES: service.origin,
      LUMAVRIK_THEGAMESDB_API: service.origin,
      LUMAVRIK_LIBRETRO_THUMBNAILS: service.origin,
    });
  },
});

type Game = { id: number; title: string; year: number | null; cover_path: string | null; genres: string | null };

async function scannedLibrary(page: Page, lumavrik: Lumavrik, credentials: boolean): Promise<void> {
  const folder = join(lumavrik.home, 'games');
  mkdirSync(folder, { recursive: true });
  for (const file of ['Advance Wars (USA).gba', 'Some Game (Europe).nds', 'Nowhere (Japan) [b1].gba'])
    writeFileSync(join(folder, file), Buffer.alloc(192));
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
  const settings = (await invoke(page, 'get_settings')) as Record<string, unknown>;
  await invoke(page, 'save_settings', {
    settings: {
      ...settings,
      folders: [folder],
      igdb_client_id: credentials ? 'e2e-client' : null,
      igdb_client_secret: credentials ? 'e2e-secret' : null,
      thegamesdb_api_key: credentials ? 'e2e-key' : null,
    },
  });
  expect(await invoke(page, 'scan_library')).toMatchObject({ added: 3 });
}

// Collects the program's "metadata-progress" events in the page.
async function recordProgress(page: Page): Promise<() => Promise<unknown[]>> {
  await page.evaluate(async () => {
    const w = window as any;
    w.__progress = [];
    await w.__lumavrikBridge.listen('metadata-progress', (payload: unknown) => w.__progress.push(payload));
  });
  return () => page.evaluate(() => (window as any).__progress);
}

// The natural width of a cover shown through /asset/ (0 when it does not load).
function coverWidth(page: Page, path: string): Promise<number> {
  return page.evaluate(
    (path) =>
      new Promise<number>((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(0);
        img.src = `/asset/${encodeURIComponent(path)}`;
      }),
    path,
  );
}

test('an enrichment after a scan fills titles, years and covers that the page can show', async ({
  page,
  lumavrik,
  service,
}) => {
  await scannedLibrary(page, lumavrik, true);
  const progress = await recordProgress(page);

  expect(await invoke(page, 'enrich_missing_metadata')).toEqual({ updated: 2, not_found: 1, failed: 0 });
  await expect.poll(progress).toContainEqual({ done: 3, total: 3, title: '' });
  expect((await progress()).slice(0, 3)).toEqual([
    { done: 0, total: 3, title: 'Advance Wars' },
    { done: 1, total: 3, title: 'Nowhere' },
    { done: 2, total: 3, title: 'Some Game' },
  ]);

  const games = (await invoke(page, 'list_games')) as Game[];
  const covers = join(lumavrik.dataDir, 'covers');
  expect(games.map(({ title, year, genres }) => ({ title, year, genres }))).toEqual([
    { title: 'Advance Wars', year: 2001, genres: 'Strategy, Tactical' },
    { title: 'Nowhere', year: null, genres: null },
    { title: 'Some Game', year: null, genres: null },
  ]);
  expect(games[0].cover_path).toBe(join(covers, `${games[0].id}.jpg`));
  expect(games[1].cover_path).toBeNull();
  expect(games[2].cover_path).toBe(join(covers, `${games[2].id}.png`));
  expect(await coverWidth(page, games[0].cover_path!)).toBe(1);
  expect(await coverWidth(page, games[2].cover_path!)).toBe(1);

  // The secret went only into the token request's body, the key only into TheGamesDB's query.
  const token = service.received.filter((r) => r.path === '/oauth2/token');
  expect(token).toHaveLength(1);
  expect(token[0].body).toBe('client_id=e2e-client&client_secret=e2e-secret&grant_type=client_credentials');
  expect(service.received.filter((r) => r.path !== '/oauth2/token' && JSON.stringify(r).includes('e2e-secret'))).toEqual([]);

  // A second run finds nothing left to do.
  expect(await invoke(page, 'enrich_missing_metadata')).toEqual({ updated: 0, not_found: 0, failed: 0 });
});

test('without credentials only the thumbnail server is asked; covers are chosen, cleared and reset', async ({
  page,
  lumavrik,
  service,
}) => {
  await scannedLibrary(page, lumavrik, false);
  expect(await invoke(page, 'enrich_missing_metadata')).toEqual({ updated: 1, not_found: 2, failed: 0 });
  expect(service.received.length).toBeGreaterThan(0);
  for (const request of service.received) expect(request.path).not.toMatch(/^\/(oauth2|v4|v1)\//);

  const [game] = (await invoke(page, 'list_games')) as Game[];
  const picture = join(lumavrik.home, 'Front.PNG');
  writeFileSync(picture, PIXEL);
  const cover = (await invoke(page, 'set_game_cover', { gameId: game.id, path: picture })) as string;
  expect(cover).toBe(join(lumavrik.dataDir, 'covers', `${game.id}-custom.png`));
  expect(await coverWidth(page, cover)).toBe(1);
  await expect(invoke(page, 'set_game_cover', { gameId: game.id, path: join(lumavrik.home, 'x.bmp') })).rejects.toThrow(
    "Format d'image non supporté (png, jpg, webp, gif)",
  );

  // Clearing the cover makes the game a candidate again; a reset makes every game one.
  expect(await invoke(page, 'set_game_cover', { gameId: game.id, path: null })).toBeNull();
  expect(((await invoke(page, 'list_games')) as Game[])[0].cover_path).toBeNull();
  expect(await invoke(page, 'enrich_missing_metadata')).toEqual({ updated: 0, not_found: 1, failed: 0 });
  expect(await invoke(page, 'reset_metadata', { gameId: null })).toBeNull();
  expect(await invoke(page, 'enrich_missing_metadata')).toEqual({ updated: 1, not_found: 2, failed: 0 });
});
