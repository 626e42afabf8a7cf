// Emulator installs, updates, BIOS and backup commands through the page's bridge, against a local
// release service that stands in for the code-hosting service.
import { createHash } from 'node:crypto';
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { test as base, expect, invoke } from './fixtures';

type Asset = { name: string; content: string };

class ReleaseService {
  private releases = new Map<string, { tag: string; assets: Asset[] }>();
  constructor(
    readonly server: Server,
    readonly origin: string,
  ) {}

  publish(repository: string, tag: string, assets: Asset[]): void {
    this.releases.set(repository, { tag, assets });
  }

  answer(path: string): { status: number; body: string } {
    const release = /^\/repos\/(.+)\/releases\/latest$/.exec(path);
    if (release) {
      const found = this.releases.get(release[1]);
      if (!found) return { status: 404, body: '{"message":"Not Found"}' };
      const assets = found.assets.map((asset, i) => ({
        name: asset.name,
        browser_download_url: `${this.origin}/assets/${encodeURIComponent(release[1])}/${i}`,
        digest: `sha256:${createHash('sha256').update(asset.content).digest('hex')}`,
      }));
      return { status: 200, body: JSON.stringify({ tag_name: found.tag, assets }) };
    }
    const asset = /^\/assets\/([^/]+)\/(\d+)$/.exec(path);
    const content = asset && this.releases.get(decodeURIComponent(asset[1]))?.assets[Number(asset[2])]?.content;
    return content === undefined || content === null ? { status: 404, body: '' } : { status: 200, body: content };
  }
}

const test = base.extend<{ releases: ReleaseService }>({
  releases: async ({}, use) => {
    let service: ReleaseService | undefined;
    const server = createServer((request, response) => {
      const { status, body } = service!.answer(request.url ?? '');
      response.writeHead(status).end(body);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    service = new ReleaseService(server, `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
    await use(service);
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  },
  environment: async ({ releases }, use) => {
    await use({ LUMAVRIK_GITHUB_API: releases.origin });
  },
});

const PROGRAM = '#!/bin/sh\nexit 0\n';

test('an emulator installs, sees its update, and installing all reports on install-progress', async ({
  page,
  lumavrik,
  releases,
}) => {
  releases.publish('PCSX2/pcsx2', 'v2.2.0', [
    { name: 'pcsx2-v2.2.0-windows-x64-Qt.zip', content: 'not for this platform' },
    { name: 'pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage', content: PROGRAM },
  ]);
  releases.publish('mgba-emu/mgba', '0.10.5', [{ name: 'mGBA-0.10.5-appimage-x64.appimage', content: PROGRAM }]);
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);

  expect(await invoke(page, 'engine_status', { system: 'ps2' })).toBe(false);
  expect(await invoke(page, 'install_engine', { system: 'ps2' })).toBeNull();
  expect(await invoke(page, 'engine_status', { system: 'ps2' })).toBe(true);
  const settings = (await invoke(page, 'get_settings')) as { engine_paths: Record<string, string> };
  const installed = `${lumavrik.dataDir}/engines/ps2/pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage`;
  expect(settings.engine_paths.ps2).toBe(installed);
  expect(statSync(installed).mode & 0o777).toBe(0o755);

  expect(await invoke(page, 'check_engine_update', { system: 'ps2' })).toEqual({
    installed: 'v2.2.0',
    latest: 'v2.2.0',
    update_available: false,
  });
  releases.publish('PCSX2/pcsx2', 'v2.3.0', [{ name: 'pcsx2-v2.3.0-x64.AppImage', content: PROGRAM }]);
  expect(await invoke(page, 'check_engine_update', { system: 'ps2' })).toEqual({
    installed: 'v2.2.0',
    latest: 'v2.3.0',
    update_available: true,
  });
  expect(await invoke(page, 'update_engine', { system: 'ps2' })).toBeNull();
  expect(await invoke(page, 'check_engine_update', { system: 'ps2' })).toMatchObject({
    installed: 'v2.3.0',
    update_available: false,
  });
  await expect(invoke(page, 'install_engine', { system: 'saturn64' })).rejects.toThrow('Système inconnu');
  await expect(invoke(page, 'check_engine_update', { system: 'genesis' })).rejects.toThrow(
    'Pas de vérification de mise à jour pour cet émulateur',
  );

  await page.evaluate(async () => {
    const w = window as any;
    w.__progress = [];
    await w.__lumavrikBridge.listen('install-progress', (payload: unknown) => w.__progress.push(payload));
  });
  type Outcome = { system: string; status: string; message: string };
  const outcomes = (await invoke(page, 'install_all_engines')) as Outcome[];
  const of = (system: string) => outcomes.find((o) => o.system === system);
  expect(outcomes).toHaveLength(29);
  expect(of('ps2')).toEqual({ system: 'ps2', status: 'skipped', message: 'déjà installé' });
  expect(of('gba')).toEqual({ system: 'gba', status: 'ok', message: 'mGBA' });
  expect(of('gb')).toEqual({ system: 'gb', status: 'skipped', message: 'déjà installé' });
  expect(of('ps5')?.message).toBe('installation manuelle : https://github.com/');

  // The events of the run arrive before its answer.
  const progress = (await page.evaluate(() => (window as any).__progress)) as { system: string; status: string }[];
  expect(progress.filter((p) => p.system === 'gba').map((p) => p.status)).toEqual(['start', 'ok']);
  expect(progress.filter((p) => p.status !== 'start')).toHaveLength(29);
});

test('BIOS, Switch keys and backups answer through the bridge', async ({ page, lumavrik }) => {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);

  expect(await invoke(page, 'set_bios_dir', { system: 'dreamcast', dir: `  ${lumavrik.home}/bios  ` })).toBeNull();
  expect(await invoke(page, 'bios_status', { system: 'dreamcast' })).toEqual({
    required: ['dc_boot', 'dc_flash'],
    dir: `${lumavrik.home}/bios`,
    found: [],
    missing: ['dc_boot', 'dc_flash'],
    found_files: [],
  });
  // A hint found names the file that satisfies it, as the folder spells it.
  mkdirSync(join(lumavrik.home, 'bios'));
  writeFileSync(join(lumavrik.home, 'bios', 'DC_BOOT.BIN'), '');
  expect(await invoke(page, 'bios_status', { system: 'dreamcast' })).toMatchObject({
    found: ['dc_boot'],
    missing: ['dc_flash'],
    found_files: ['DC_BOOT.BIN'],
  });
  expect(await invoke(page, 'switch_keys_status')).toEqual({ found: false, path: null });

  expect(await invoke(page, 'list_backups')).toEqual([]);
  await expect(invoke(page, 'create_backup')).rejects.toThrow('Aucune sauvegarde de jeu trouvée');
  await expect(invoke(page, 'restore_backup', { name: '../settings.zip' })).rejects.toThrow(
    'Nom de sauvegarde invalide',
  );
  await expect(invoke(page, 'delete_backup', { name: 'none.zip' })).rejects.toThrow('No such file or directory');
});
