// Starts `lumavrik --headless` with temporary home folders for each test, reads the address it
// prints, and checks that it ends cleanly on SIGTERM. Every network service points at a local
// server that answers 404, so no test reaches the outside world.
import { test as base, expect, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, isAbsolute, join } from 'node:path';

export type Lumavrik = {
  address: string; // http://127.0.0.1:PORT/#TOKEN
  origin: string; // http://127.0.0.1:PORT
  port: number;
  token: string;
  home: string;
  dataDir: string; // the application data folder
  bin: string; // first folder of the program's PATH, empty at start (fake emulators go here)
  system: string; // stands for / in emulator detection (/usr/games, /opt, /Applications); empty at start
  // Ends the program (SIGTERM, expecting a clean exit) and starts it again on the same home: the
  // port stays, the token is new (address and token change). `between` runs while it is down.
  restart(between?: () => Promise<unknown>): Promise<void>;
  // The running program's process id.
  pid(): number;
  // The environment the program runs with (its private home, the local services).
  env: NodeJS.ProcessEnv;
  // SIGTERM, expecting a clean exit; answers how long the program took to end, in milliseconds.
  quit(): Promise<number>;
  // Starts the program again after quit(), as restart() does.
  start(): Promise<void>;
};

// Answers for LUMAVRIK_TEST_DIALOGS (an object: Playwright reads a bare array option as [value, options]).
// An answer starting with "~/" is a path inside the test's temporary home.
// `environment`: further variables for the program (a spec's own local service, say), set last.
type Options = { dialogs: { answers: (string | null)[] }; environment: Record<string, string> };

const SERVICE_VARIABLES = [
  'LUMAVRIK_GITHUB_API',
  'LUMAVRIK_IGDB_TOKEN_URL',
  'LUMAVRIK_IGDB_API',
  'LUMAVRIK_IGDB_IMAGES',
  'LUMAVRIK_THEGAMESDB_API',
  'LUMAVRIK_LIBRETRO_THUMBNAILS',
  'LUMAVRIK_UPDATE_FEED',
];

// The machine's programs the fake emulators and SDK tools run. The program's PATH holds only these
// (linked into a folder of the test's own) and `bin`: an emulator installed on the machine, in
// /usr/bin say, is never detected.
const TOOLS = ['sleep', 'cat', 'rm'];

function linkTools(folder: string): void {
  mkdirSync(folder);
  const path = (process.env.PATH ?? '').split(delimiter).filter((entry) => isAbsolute(entry));
  for (const tool of TOOLS) {
    const found = path.map((entry) => join(entry, tool)).find((file) => existsSync(file));
    if (!found) throw new Error(`${tool} is not on the PATH`);
    symlinkSync(found, join(folder, tool));
  }
}

async function deadEndServer(): Promise<{ server: Server; origin: string }> {
  const server = createServer((_request, response) => response.writeHead(404).end());
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
}

const ADDRESS_LINE = /^Lumavrik: (http:\/\/127\.0\.0\.1:(\d+))\/#([0-9a-f]{64})$/;

function firstLine(child: ChildProcess, errors: () => string): Promise<string> {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no address line within 30 s\n${errors()}`)), 30_000);
    child.stdout!.setEncoding('utf8');
    child.stdout!.on('data', (chunk: string) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, end));
      }
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`lumavrik ended before printing its address (${code ?? signal})\n${errors()}`));
    });
  });
}

export const test = base.extend<Options & { lumavrik: Lumavrik }>({
  dialogs: [{ answers: [] }, { option: true }],
  environment: [{}, { option: true }],

  lumavrik: async ({ dialogs, environment }, use, testInfo) => {
    const binary = process.env.LUMAVRIK_BINARY;
    if (!binary) throw new Error('LUMAVRIK_BINARY must name the built lumavrik program');
    const home = mkdtempSync(join(tmpdir(), 'lumavrik-e2e-'));
    const dataHome = join(home, 'data');
    mkdirSync(dataHome);
    mkdirSync(join(home, 'config'));
    const bin = join(home, 'bin');
    mkdirSync(bin);
    const tools = join(home, 'tools');
    linkTools(tools);
    const system = join(home, 'system');
    mkdirSync(system);
    const queue = join(home, 'dialogs.json');
    const answers = dialogs.answers.map((a) => (a?.startsWith('~/') ? join(home, a.slice(2)) : a));
    writeFileSync(queue, JSON.stringify(answers));
    const services = await deadEndServer();

    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(home, 'config'),
      PATH: [bin, tools].join(delimiter),
      LUMAVRIK_DETECTION_ROOT: system,
      LUMAVRIK_TEST_DIALOGS: queue,
      LUMAVRIK_SECRET_STORE: 'none',
      ...Object.fromEntries(SERVICE_VARIABLES.map((name) => [name, services.origin])),
      ...environment,
    };
    let stderr = '';
    let child!: ChildProcess;
    let exited!: Promise<number | string>;
    const launch = async (): Promise<RegExpExecArray> => {
      child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      child.stderr!.setEncoding('utf8');
      child.stderr!.on('data', (chunk: string) => (stderr += chunk));
      const running = child;
      exited = new Promise((resolve) => running.once('exit', (code, signal) => resolve(code ?? signal ?? 'unknown')));
      const line = await firstLine(child, () => stderr);
      const match = ADDRESS_LINE.exec(line);
      expect(match, `printed line: ${line}`).not.toBeNull();
      return match!;
    };
    const stop = async (): Promise<number> => {
      const asked = Date.now();
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const status = await exited;
      const took = Date.now() - asked;
      expect(status, `lumavrik exit status\n${stderr}`).toBe(0);
      return took;
    };

    try {
      const [, origin, port, token] = await launch();
      const lumavrik: Lumavrik = {
        address: `${origin}/#${token}`,
        origin,
        port: Number(port),
        token,
        home,
        dataDir: join(dataHome, 'com.caldrenvoss.lumavrik'),
        bin,
        system,
        async restart(between) {
          await stop();
          await between?.();
          await lumavrik.start();
        },
        pid: () => child.pid!,
        env,
        quit: stop,
        async start() {
          const [, origin, , token] = await launch();
          expect(origin, 'the port is kept across runs').toBe(lumavrik.origin);
          lumavrik.token = token;
          lumavrik.address = `${origin}/#${token}`;
        },
      };
      await use(lumavrik);
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const status = await exited;
      services.server.closeAllConnections();
      await new Promise((resolve) => services.server.close(resolve));
      if (stderr) await testInfo.attach('lumavrik stderr', { body: stderr });
      rmSync(home, { recursive: true, force: true });
      expect(status, `lumavrik exit status\n${stderr}`).toBe(0);
    }
  },
});

export { expect };

/** Loads the page again and waits until it is built: keys pressed before that reach nothing. */
export async function reloadPage(page: Page): Promise<void> {
  await page.reload();
  await page.waitForFunction(() => '__lumavrikBridge' in window);
}

// A second bridge opened from the page with the address's token, for the shell services that the
// page's module does not put on window: the request still goes through the browser, a session
// cookie and the WebSocket.
export async function openBridge(page: Page, token: string): Promise<void> {
  await page.evaluate(async (token) => {
    const w = window as any;
    if (w.__e2eBridge) return;
    const session = await fetch('/session', {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
      credentials: 'same-origin',
    });
    if (session.status !== 204) throw new Error(`POST /session answered ${session.status}`);
    const socket = new WebSocket(`ws://${location.host}/bridge`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new Error('bridge refused'));
    });
    const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
    let next = 1;
    socket.onmessage = (message) => {
      const frame = JSON.parse(message.data);
      if ('event' in frame) return;
      const waiting = pending.get(frame.id);
      pending.delete(frame.id);
      if (!waiting) return;
      if ('err' in frame) waiting.reject(new Error(frame.err));
      else waiting.resolve(frame.ok);
    };
    const send = (kind: 'cmd' | 'shell', name: string, args: unknown) =>
      new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        socket.send(JSON.stringify({ id, [kind]: name, args }));
      });
    w.__e2eBridge = {
      shell: (name: string, args: unknown = {}) => send('shell', name, args),
    };
  }, token);
}

// A program command through the page's own bridge module (window.__lumavrikBridge).
export async function invoke(page: Page, cmd: string, args: object = {}): Promise<unknown> {
  return page.evaluate(
    ([cmd, args]) => {
      const w = window as any;
      return w.__lumavrikBridge.invoke(cmd, args);
    },
    [cmd, args] as const,
  );
}

// A shell service (dialogs, app.info ...) over the bridge.
export async function shell(page: Page, name: string, args: object = {}): Promise<unknown> {
  return page.evaluate(([name, args]) => (window as any).__e2eBridge.shell(name, args), [name, args] as const);
}
