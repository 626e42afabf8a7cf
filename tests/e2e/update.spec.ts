// The self-update from end to end: the page's silent check at start finds a newer version in a
// feed served on 127.0.0.1, the confirmation is answered "Installer", the program downloads the
// signed package, checks it with a key made by Debian's minisign, replaces a copy of itself in a
// temporary folder and starts it again; the "new version" is a script that notes how it was run.
import { test, expect } from '@playwright/test';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const FEED_PATH = '/gh/Lumavrik/releases/latest/download/latest.json';

// The confirmation is answered by its button's label, which follows the page's language.
test.use({ locale: 'fr-FR' });
const ADDRESS_LINE = /^Lumavrik: (http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64})$/m;

test('a signed update is downloaded, checked, installed and started', async ({ page }) => {
  const binary = process.env.LUMAVRIK_BINARY;
  if (!binary) throw new Error('LUMAVRIK_BINARY must name the built lumavrik program');
  const root = mkdtempSync(join(tmpdir(), 'lumavrik-update-'));
  try {
    for (const dir of ['data', 'config', 'home', 'app', 'keys']) mkdirSync(join(root, dir));
    const program = join(root, 'app', 'lumavrik');
    copyFileSync(binary, program);
    chmodSync(program, 0o755);

    // The "new version": a script that writes down its arguments and ends.
    const marker = join(root, 'restarted-with');
    const next = join(root, 'keys', 'lumavrik-0.9.1');
    writeFileSync(next, `#!/bin/sh\necho "$@" > '${marker}'\n`);
    const pub = join(root, 'keys', 'update.pub');
    const key = join(root, 'keys', 'update.key');
    execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
    execFileSync('minisign', ['-S', '-s', key, '-m', next, '-t', 'lumavrik 0.9.1'], { stdio: 'ignore' });
    const signature = Buffer.from(readFileSync(`${next}.minisig`)).toString('base64');

    const requests: string[] = [];
    const server = createServer((request, response) => {
      requests.push(request.url ?? '');
      if (request.url === FEED_PATH) {
        response.setHeader('Content-Type', 'application/json');
        response.end(
          JSON.stringify({
            version: '0.9.1',
            notes: 'Corrections.',
            pub_date: '2025-01-02T00:00:00Z',
            platforms: { 'linux-x86_64': { url: `${origin}/lumavrik-0.9.1`, signature } },
          }),
        );
      } else if (request.url === '/lumavrik-0.9.1') {
        response.end(readFileSync(next));
      } else {
        response.writeHead(404).end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

    const dialogs = join(root, 'dialogs.json');
    writeFileSync(dialogs, JSON.stringify(['Installer']));
    const child = spawn(program, ['--headless'], {
      env: {
        ...process.env,
        HOME: join(root, 'home'),
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CONFIG_HOME: join(root, 'config'),
        LUMAVRIK_TEST_DIALOGS: dialogs,
        LUMAVRIK_SECRET_STORE: 'none',
        LUMAVRIK_UPDATE_FEED: origin,
        LUMAVRIK_UPDATE_PUBLIC_KEY: readFileSync(pub, 'utf8'),
        LUMAVRIK_GITHUB_API: origin,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout!.on('data', (chunk) => (out += chunk));
    child.stderr!.on('data', (chunk) => (err += chunk));
    const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
    try {
      await expect.poll(() => ADDRESS_LINE.test(out), { timeout: 30_000, message: err }).toBe(true);
      await page.goto(ADDRESS_LINE.exec(out)![1]);

      // The page checked at start, was told "Installer", and the program started again as the
      // new version, with the arguments of its first start.
      await expect.poll(() => existsSync(marker), { timeout: 60_000, message: err }).toBe(true);
      expect(readFileSync(marker, 'utf8')).toBe('--headless\n');
      expect(await exited).toBe(0);
      expect(readFileSync(program)).toEqual(readFileSync(next));
      expect(requests).toEqual([FEED_PATH, '/lumavrik-0.9.1']);
      const log = readFileSync(join(root, 'data', 'com.caldrenvoss.lumavrik', 'lumavrik.log'), 'utf8');
      expect(log).toContain('Mise à jour 0.9.1 installée');
    } finally {
      if (child.exitCode === null) child.kill('SIGTERM');
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
