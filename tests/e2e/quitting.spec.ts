// Quitting ends the program within seconds whatever its commands were doing: the tools they started
// end with their process groups, transfers are aborted, and the next start finds the data folder
// free at once. The emulators the user started keep running. A second program on a data folder
// that is in use refuses to start.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname, join } from 'node:path';
import type { Page } from '@playwright/test';
import { test as base, expect, invoke, type Lumavrik } from './fixtures';

// Under the sanitizers, on two processors shared with other tests, the program takes up to about 3 s
// to end; a hung tool (300 s) or the download's time-out (900 s) would take minutes.
const QUIT_LIMIT_MS = 10_000;

// A stand-in for the release service whose asset downloads start and then stall.
type StallingReleases = { origin: string; stalled: () => boolean };

const test = base.extend<{ releases: StallingReleases }>({
  releases: async ({}, use) => {
    const held: ServerResponse[] = [];
    let origin = '';
    const server: Server = createServer((request, response) => {
      if (request.url === '/repos/PCSX2/pcsx2/releases/latest') {
        const asset = { name: 'pcsx2-v2.2.0-linux-appimage-x64-Qt.AppImage', browser_download_url: `${origin}/asset` };
        response.writeHead(200, { 'Content-Type': 'application/json' }).end(
          JSON.stringify({ tag_name: 'v2.2.0', assets: [asset] }),
        );
      } else if (request.url === '/asset') {
        response.writeHead(200, { 'Content-Length': String(200 * 1024 * 1024) });
        response.write(Buffer.alloc(64 * 1024));
        held.push(response);
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    await use({ origin, stalled: () => held.length > 0 });
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  },
  environment: async ({ releases }, use) => {
    await use({ LUMAVRIK_GITHUB_API: releases.origin });
  },
});

function script(file: string, body: string): string {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, `#!/bin/sh\n${body}`);
  chmodSync(file, 0o755);
  return file;
}

// Gone, or a zombie waiting for whoever adopted it.
function gone(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

function pidIn(file: string): number {
  return Number(readFileSync(file, 'utf8').trim());
}

async function openPage(page: Page, lumavrik: Lumavrik): Promise<void> {
  await page.goto(lumavrik.address);
  await page.waitForFunction(() => '__lumavrikBridge' in window);
}

// A command whose answer never comes: the program ends first.
function unanswered(page: Page, command: string, args: object = {}): void {
  invoke(page, command, args).catch(() => undefined);
}

test('quitting during a hung SDK tool ends it with its group and leaves the emulators running', async ({
  page,
  lumavrik,
}) => {
  const marks = join(lumavrik.home, 'marks');
  mkdirSync(marks);
  const sdk = join(lumavrik.home, 'sdk');
  // avdmanager hangs, deaf to SIGTERM, with a helper of its own.
  script(
    join(sdk, 'cmdline-tools/latest/bin/avdmanager'),
    `trap '' TERM\nsleep 300 &\necho $! > '${marks}/helper'\necho $$ > '${marks}/tool'\nwait\n`,
  );
  script(join(sdk, 'emulator/emulator'), `echo $$ > '${marks}/avd'\nexec sleep 300\n`);
  const engine = script(join(lumavrik.home, 'engines', 'pcsx2'), `echo $$ > '${marks}/engine'\nexec sleep 300\n`);
  writeFileSync(
    join(lumavrik.dataDir, 'settings.json'),
    JSON.stringify({ android_sdk_path: sdk, engine_paths: { ps2: engine } }),
  );
  await openPage(page, lumavrik);

  expect(await invoke(page, 'launch_avd', { name: 'Pixel_7' })).toBeNull();
  expect(await invoke(page, 'launch_engine', { system: 'ps2' })).toBeNull();
  unanswered(page, 'list_avds');
  await expect.poll(() => ['tool', 'helper', 'avd', 'engine'].every((m) => existsSync(join(marks, m)))).toBe(true);
  const [tool, helper, avd, emulator] = ['tool', 'helper', 'avd', 'engine'].map((m) => pidIn(join(marks, m)));

  try {
    expect(await lumavrik.quit()).toBeLessThan(QUIT_LIMIT_MS);
    await expect.poll(() => gone(tool) && gone(helper), { timeout: QUIT_LIMIT_MS }).toBe(true);
    expect(gone(avd), 'the virtual device keeps running').toBe(false);
    expect(gone(emulator), 'the emulator keeps running').toBe(false);
    await lumavrik.start();
  } finally {
    for (const pid of [tool, helper, avd, emulator]) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
  }
});

test('quitting during a stalled emulator download ends the program within seconds', async ({
  page,
  lumavrik,
  releases,
}) => {
  await openPage(page, lumavrik);
  unanswered(page, 'install_engine', { system: 'ps2' });
  await expect.poll(releases.stalled).toBe(true);
  expect(await lumavrik.quit()).toBeLessThan(QUIT_LIMIT_MS);
  await lumavrik.start();
});

test('a second program on a data folder in use says so and ends', async ({ lumavrik }) => {
  const second = spawn(process.env.LUMAVRIK_BINARY!, ['--headless'], {
    env: lumavrik.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  second.stdout!.on('data', (chunk) => (out += chunk));
  second.stderr!.on('data', (chunk) => (err += chunk));
  const status = await new Promise<number | null>((resolve) => second.once('exit', (code) => resolve(code)));
  expect(status, err).not.toBe(0);
  expect(out).toBe('');
  expect(err).toContain('Lumavrik est déjà lancé sur ce dossier de données');
  expect(err).toContain(lumavrik.dataDir);
});
