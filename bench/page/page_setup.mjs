// What the page's benchmark and its screenshots share: a private home with a generated library (a
// cover of its own for every game), the program's environment in it, an X server and the program's
// own window (bench/page/page_window.cpp) driven over its standard streams.
import { spawn, execFileSync } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  symlinkSync,
  writeFileSync,
  writevSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, isAbsolute, join } from 'node:path';
import { createInterface } from 'node:readline';
import { deflateSync } from 'node:zlib';

// ---------------------------------------------------------------------------------------------
// Pictures

// Covers at the size of those the program fetches from IGDB (its "cover_big" pictures, 264 × 374),
// one per game as in a library whose covers were looked up: each is a picture of its own to fetch,
// decode and scale. They share their pixels (a fading, grained picture, compressed once) and each
// has a palette of its own, so that a hundred thousand are written in seconds.
const COVER_W = 264;
const COVER_H = 374;
let coverPixels = null;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// The file's parts, written as they are.
export function coverPng(index) {
  if (!coverPixels) {
    const raw = Buffer.alloc((COVER_W + 1) * COVER_H);
    let grain = 1;
    for (let y = 0; y < COVER_H; y++) {
      const row = y * (COVER_W + 1);
      for (let x = 0; x < COVER_W; x++) {
        grain = (grain * 1103515245 + 12345) >>> 0;
        raw[row + 1 + x] = Math.floor((254 * y) / COVER_H) + ((grain >>> 16) & 1);
      }
    }
    coverPixels = chunk('IDAT', deflateSync(raw));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(COVER_W, 0);
  header.writeUInt32BE(COVER_H, 4);
  header.set([8, 3, 0, 0, 0], 8);
  const [r, g, b] = hsl((index * 47) % 360, 0.3 + 0.4 * ((index >> 3) % 64) / 64, 0.45);
  const palette = Buffer.alloc(256 * 3);
  for (let i = 0; i < 256; i++) {
    const shade = 1 - (0.6 * i) / 255;
    palette[i * 3] = r * shade;
    palette[i * 3 + 1] = g * shade;
    palette[i * 3 + 2] = b * shade;
  }
  return [PNG_SIGNATURE, chunk('IHDR', header), chunk('PLTE', palette), coverPixels, PNG_END];
}

function hsl(h, s, l) {
  const k = (n) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [f(0) * 255, f(8) * 255, f(4) * 255];
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function chunk(type, data) {
  const out = Buffer.allocUnsafe(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  let crc = 0xffffffff;
  for (let i = 4; i < 8 + data.length; i++) crc = CRC_TABLE[(crc ^ out[i]) & 0xff] ^ (crc >>> 8);
  out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}

const PNG_END = chunk('IEND', Buffer.alloc(0));

// ---------------------------------------------------------------------------------------------
// A private home with a generated library

const SERVICE_VARIABLES = [
  'LUMAVRIK_GITHUB_API',
  'LUMAVRIK_IGDB_TOKEN_URL',
  'LUMAVRIK_IGDB_API',
  'LUMAVRIK_IGDB_IMAGES',
  'LUMAVRIK_THEGAMESDB_API',
  'LUMAVRIK_LIBRETRO_THUMBNAILS',
  'LUMAVRIK_UPDATE_FEED',
];

export async function deadEndServer() {
  const server = createServer((_request, response) => response.writeHead(404).end());
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The library: `games` generated games whose (empty) files exist, so that a scan finds them all
// present, plus one playable game in a watched library folder; every emulator is a script that ends
// after a moment.
export function makeLibraryHome(games, generator) {
  const home = mkdtempSync(join(tmpdir(), 'lumavrik-page-bench-'));
  const dataDir = join(home, 'data', 'com.caldrenvoss.lumavrik');
  const folder = join(home, 'games');
  mkdirSync(join(dataDir, 'covers'), { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  mkdirSync(folder);
  for (let i = 0; i < games; i++) {
    const file = openSync(join(dataDir, 'covers', `cover-${i}.png`), 'w');
    writevSync(file, coverPng(i));
    closeSync(file);
  }
  const playable = join(folder, "Zz Banc d'essai.gba");
  writeFileSync(playable, Buffer.alloc(192));
  const emulator = join(home, 'emulator');
  writeFileSync(emulator, '#!/bin/sh\nsleep 0.3\nexit 0\n');
  chmodSync(emulator, 0o755);
  const generated = execFileSync(
    generator,
    ['--data', dataDir, '--games', String(games), '--covers', String(games), '--playable', playable, '--files', join(home, 'files')],
    { encoding: 'utf8' },
  );
  const playableId = Number(/playable game (\d+)/.exec(generated)[1]);
  // Every system's emulator "installed" (the script), as for a user who plays them: no banner
  // stands between the toolbar and the cards.
  const systems = /^systems: (.*)$/m.exec(generated)[1].split(' ');
  const DEDICATED = { gamecube_wii: 'dolphin_path', ds: 'melonds_path', switch: 'switch_path' };
  const settings = { folders: [folder], engine_paths: {}, language: 'fr', auto_update: false };
  for (const id of systems) {
    if (DEDICATED[id]) settings[DEDICATED[id]] = emulator;
    else settings.engine_paths[id] = emulator;
  }
  writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(settings));
  return { home, folder, playableId, total: games + 1 };
}

// The machine's programs that the program's environment runs: the session bus around the window,
// the keyboard, the emulator script's sleep. The program's PATH holds only these (linked into the
// home), and emulator detection looks for the system's folders in an empty one: an emulator
// installed on the machine is never found.
const TOOLS = ['dbus-run-session', 'dbus-daemon', 'xdotool', 'sleep'];

function linkTools(folder) {
  mkdirSync(folder, { recursive: true });
  const path = (process.env.PATH ?? '').split(delimiter).filter((entry) => isAbsolute(entry));
  for (const tool of TOOLS) {
    const found = path.map((entry) => join(entry, tool)).find((file) => existsSync(file));
    if (found && !existsSync(join(folder, tool))) symlinkSync(found, join(folder, tool));
  }
}

export function programEnvironment(home, services) {
  const tools = join(home, 'tools');
  linkTools(tools);
  mkdirSync(join(home, 'system'), { recursive: true });
  return {
    ...process.env,
    PATH: tools,
    LUMAVRIK_DETECTION_ROOT: join(home, 'system'),
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'data'),
    LUMAVRIK_SECRET_STORE: 'none',
    ...Object.fromEntries(SERVICE_VARIABLES.map((v) => [v, services])),
  };
}

export async function startWindow(env, scriptFile, { program, trace = false }) {
  // The window paints as the program does: without GL compositing when GL runs on the processor, as
  // under Xvfb. With --trace, JavaScriptCore logs each garbage collection of the page's process
  // (which inherits the window's environment): its kind, the heap before and after, its pauses and
  // its whole cycle.
  const child = spawn('dbus-run-session', ['--', program, '--init-script', scriptFile], {
    env: trace ? { ...env, JSC_logGC: '1' } : env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const collections = [];
  const collecting = new Map();
  // The private session bus talks about itself; the window's own words go through, the collector's
  // are kept.
  createInterface({ input: child.stderr }).on('line', (line) => {
    const gc = /^\[GC<(\w+)>: (?:START M (\d+)kb => (\w+)|.*=> (\d+)kb, p=([\d.]+)ms \(max [\d.]+\), cycle ([\d.]+)ms END)/.exec(line);
    if (gc) {
      const [, heap, before, kind, after, pauses, cycle] = gc;
      if (kind) collecting.set(heap, { kind, before: Number(before) });
      else if (collecting.has(heap)) {
        const end = Date.now();
        collections.push({ ...collecting.get(heap), after: Number(after), pauses: Number(pauses), start: end - Number(cycle), end });
        collecting.delete(heap);
      }
      return;
    }
    if (/^\[GC<|^GC END!|^Requesting GC/.test(line)) return;
    if (!line.startsWith('dbus-daemon')) console.error(line);
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = new Map();
  let ready;
  const started = new Promise((r) => (ready = r));
  lines.on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.ready) return ready(msg);
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if ('err' in msg) w.reject(new Error(msg.err));
    else w.resolve(msg.ok);
  });
  const exited = new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`page_window ended (${code})`))));
  exited.catch(() => {});
  const { window: xid } = await Promise.race([started, exited]);
  // Real keys: XTEST events from one xdotool that reads its commands as they come, as a keyboard's
  // reach the X server; the window takes the X focus first (Xvfb has no window manager).
  let keyboard = null;
  const keys = () => {
    if (!keyboard) {
      keyboard = spawn('xdotool', ['-'], { env, stdio: ['pipe', 'ignore', 'inherit'] });
      keyboard.stdin.on('error', () => {});
    }
    return keyboard.stdin;
  };
  let nextId = 1;
  const request = (body) =>
    Promise.race([
      new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, ...body }) + '\n');
      }),
      exited,
    ]);
  return {
    name: 'webkit',
    load: () => request({ load: true }),
    run: (expression) => request({ script: expression }),
    // The window loads the page when the program starts: the first load is the start itself.
    firstLoadIsStart: true,
    collections,
    focusKeys: async () => {
      keys().write(`windowfocus --sync ${xid}\nmousemove --window ${xid} 600 400\n`);
      await new Promise((r) => setTimeout(r, 300));
    },
    key: (name) => keys().write(`key ${name}\n`),
    // Any xdotool commands, one a line, sent as the keys are.
    xdotool: (commands) => keys().write(commands),
    xid,
    // What the screen shows of the window, as a PNG file; the window's size.
    screenshot: (file) => request({ screenshot: file }),
    resize: (width, height) => request({ resize: [width, height] }),
    // The page's web process: its resident memory, MiB.
    memory: () => webProcessMemory(child.pid),

    close: async () => {
      keyboard?.stdin.end();
      child.stdin.end();
      await new Promise((r) => {
        child.once('exit', r);
        setTimeout(() => child.kill('SIGTERM'), 5000);
      });
    },
  };
}

// The resident memory (MiB) of the web processes under a process: WebKitGTK's page runs in one.
export function webProcessMemory(rootPid) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const under = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === rootPid) return true;
    return false;
  };
  let kib = 0;
  for (const [pid, name] of names) {
    if (!name.startsWith('WebKitWebProces') || !under(pid)) continue;
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  return kib ? kib / 1024 : null;
}

export async function startXvfb() {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: () => {} };
  for (let n = 90; n < 120; n++) {
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], { stdio: 'ignore' });
    const ended = await new Promise((r) => {
      xvfb.once('exit', () => r(true));
      setTimeout(() => r(false), 1000);
    });
    if (!ended) return { display: `:${n}`, stop: () => xvfb.kill('SIGTERM') };
  }
  throw new Error('Xvfb could not start');
}
