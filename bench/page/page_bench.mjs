#!/usr/bin/env node
// The library page against the real program with a generated library (100,000 games by default):
// time from navigation to the first cards painted, from a search keystroke or a sort change to the
// updated grid on screen, the frames dropped while scrolling the whole list (grid and list modes),
// and the number of cards in the page. Playwright and Debian's Chromium come from tests/e2e.
//
//   node bench/page/page_bench.mjs [--games N] [--binary PATH] [--generator PATH]
//                                  [--width W] [--height H] [--scroll-step PX] [--loads K] [--keep]
//
// Measure with a Release build (see bench/README.md); other load on the machine widens the figures.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(join(root, 'tests/e2e/package.json'))('@playwright/test');

const options = {
  games: 100_000,
  binary: join(root, 'build/release/lumavrik'),
  generator: join(root, 'build/release/bench/page_library'),
  width: 1440,
  height: 900,
  scrollStep: 2400,
  loads: 3,
  keep: false,
};
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  const name = arg.replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
  if (name === 'keep') options.keep = true;
  else if (name in options) options[name] = typeof options[name] === 'number' ? Number(process.argv[++i]) : process.argv[++i];
  else {
    console.error(`unknown option ${arg}`);
    process.exit(2);
  }
}

const COVERS = 64;

// A small PNG of one colour fading down, so covers differ and cost a real decode.
function coverPng(index) {
  const w = 120;
  const h = 160;
  const hue = (index * 47) % 360;
  const [r, g, b] = hsl(hue, 0.55, 0.45);
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    const shade = 1 - (0.5 * y) / h;
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) {
      raw[row + 1 + x * 3] = r * shade;
      raw[row + 2 + x * 3] = g * shade;
      raw[row + 3 + x * 3] = b * shade;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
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
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  let crc = 0xffffffff;
  for (const byte of body) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}

async function deadEndServer() {
  const server = createServer((_request, response) => response.writeHead(404).end());
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

function startProgram(home, services) {
  const child = spawn(options.binary, ['--headless'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      LUMAVRIK_SECRET_STORE: 'none',
      ...Object.fromEntries(
        [
          'LUMAVRIK_GITHUB_API',
          'LUMAVRIK_IGDB_TOKEN_URL',
          'LUMAVRIK_IGDB_API',
          'LUMAVRIK_IGDB_IMAGES',
          'LUMAVRIK_THEGAMESDB_API',
          'LUMAVRIK_LIBRETRO_THUMBNAILS',
          'LUMAVRIK_UPDATE_FEED',
        ].map((v) => [v, services]),
      ),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = new Promise((resolveAddress, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      out += text;
      const m = /^Lumavrik: (\S+)$/m.exec(out);
      if (m) resolveAddress(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`lumavrik ended (${code}) before printing its address`)));
  });
  return { child, address };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const ms = (x) => `${Math.round(x)} ms`;
// The first run (the one a user meets), then min / median / max of all.
const spread = (xs) =>
  `first ${ms(xs[0])}, min ${ms(Math.min(...xs))} / median ${ms(median(xs))} / max ${ms(Math.max(...xs))}`;
// Every goal checked, printed again at the end; a missed one makes the exit status 3.
const verdicts = [];
const goal = (what, value, limit) => {
  const line = `${what}: ${ms(value)}  goal <= ${ms(limit)}: ${value <= limit ? 'ok' : 'MISSED'}`;
  verdicts.push({ line, met: value <= limit });
  console.log(`  ${line}`);
};

async function firstCards(page, address) {
  await page.goto('about:blank');
  await page.goto(address);
  // The first screenful, then the whole list (the count shows once it is there).
  return page.evaluate(async () => ({
    ...(await window.__firstCards),
    whole: await window.__wholeShown,
    wholeArrived: window.__largeMessages.at(-1) ?? NaN,
  }));
}

async function timeInputs(page, selector, values, event) {
  return page.evaluate(
    async ({ selector, values, event }) => {
      // Resolves once the next frame has been drawn.
      const paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const field = document.querySelector(selector);
      const out = [];
      for (const value of values) {
        await paint();
        const t0 = performance.now();
        field.value = value;
        field.dispatchEvent(new Event(event, { bubbles: true }));
        await paint();
        out.push({ value, ms: performance.now() - t0, cards: document.querySelectorAll('[data-game-id]').length, count: document.querySelector('.chips .count')?.textContent });
      }
      return out;
    },
    { selector, values, event },
  );
}

// Scrolls the library from top to bottom, one step per frame, as a fast fling would. The scroll
// position changes between frames (not inside a frame callback), like a user's scroll.
async function scrollWhole(page, step) {
  return page.evaluate(
    async ({ step }) => {
      const scroller = document.querySelector('section.library.page');
      scroller.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const intervals = [];
      let maxCards = 0;
      let last = await new Promise((r) => requestAnimationFrame(r));
      const end = scroller.scrollHeight - scroller.clientHeight;
      while (scroller.scrollTop < end - 1) {
        await new Promise((r) => setTimeout(r, 0));
        scroller.scrollTop = Math.min(end, scroller.scrollTop + step);
        const now = await new Promise((r) => requestAnimationFrame(r));
        intervals.push(now - last);
        last = now;
        maxCards = Math.max(maxCards, document.querySelectorAll('[data-game-id]').length);
      }
      return { intervals, maxCards, height: scroller.scrollHeight };
    },
    { step },
  );
}

function frameReport(intervals) {
  const frame = median(intervals);
  const dropped = intervals.reduce((n, x) => n + Math.max(0, Math.round(x / frame) - 1), 0);
  const worst = Math.max(...intervals);
  return { frame, dropped, worst, frames: intervals.length };
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), 'lumavrik-page-bench-'));
  const dataDir = join(home, 'data', 'com.caldrenvoss.lumavrik');
  mkdirSync(join(dataDir, 'covers'), { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  for (let i = 0; i < COVERS; i++) writeFileSync(join(dataDir, 'covers', `cover-${i}.png`), coverPng(i));
  const generated = execFileSync(
    options.generator,
    ['--data', dataDir, '--games', String(options.games), '--covers', String(COVERS)],
    { encoding: 'utf8' },
  );
  process.stdout.write(generated);

  const services = await deadEndServer();
  const program = startProgram(home, services.origin);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  try {
    const address = await program.address;
    const page = await browser.newPage({ viewport: { width: options.width, height: options.height }, locale: 'fr-FR' });
    await page.addInitScript(() => {
      // Time of the first frame drawn with a game card in it, from the start of navigation, and
      // time at which the first screenful of games arrived (the first large message on the bridge),
      // so the program's part and the page's part can be told apart; then when the whole list
      // arrived (the last large message) and was counted on screen.
      const parse = JSON.parse;
      JSON.parse = function (text, reviver) {
        const t0 = performance.now();
        const value = parse.call(this, text, reviver);
        if (window.__parseMs === undefined && typeof text === 'string' && text.length > 100_000) {
          window.__parseMs = performance.now() - t0;
        }
        return value;
      };
      window.__largeMessages = [];
      window.__wholeShown = new Promise((resolveTime) => {
        const observer = new MutationObserver(() => {
          if (!document.querySelector('.chips .count')) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolveTime(performance.now()), 0));
        });
        observer.observe(document, { childList: true, subtree: true });
      });
      const Socket = window.WebSocket;
      window.WebSocket = class extends Socket {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (m) => {
            if (typeof m.data === 'string' && m.data.length > 100_000) {
              window.__gamesArrived ??= performance.now();
              window.__largeMessages.push(performance.now());
            }
          });
        }
      };
      window.__firstCards = new Promise((resolveTime) => {
        const seen = () => document.querySelector('[data-game-id]');
        const observer = new MutationObserver(() => {
          if (!seen()) return;
          observer.disconnect();
          const inDom = performance.now();
          requestAnimationFrame(() =>
            setTimeout(
              () =>
                resolveTime({
                  painted: performance.now(),
                  inDom,
                  arrived: window.__gamesArrived ?? NaN,
                  parse: window.__parseMs ?? NaN,
                }),
              0,
            ),
          );
        });
        observer.observe(document, { childList: true, subtree: true });
      });
    });

    const loads = [];
    for (let i = 0; i < options.loads; i++) loads.push(await firstCards(page, address));
    const painted = loads.map((l) => l.painted);
    const arrived = loads.map((l) => l.arrived);
    const toDom = loads.map((l) => l.inDom - l.arrived);
    const toPaint = loads.map((l) => l.painted - l.inDom);
    const parsing = loads.map((l) => l.parse);
    const wholeArrived = loads.map((l) => l.wholeArrived);
    const whole = loads.map((l) => l.whole);
    // The game list alone, asked again from the loaded page: the program's answer and its parsing,
    // then how long the browser takes to draw its next frame when the page does nothing with it.
    const listGames = [];
    const stall = [];
    for (let i = 0; i < 3; i++) {
      const r = await page.evaluate(async () => {
        const t0 = performance.now();
        await window.__lumavrikBridge.invoke('list_games');
        const t1 = performance.now();
        await new Promise((r) => requestAnimationFrame(r));
        return { answer: t1 - t0, frame: performance.now() - t1 };
      });
      listGames.push(r.answer);
      stall.push(r.frame);
    }
    const cardsAtRest = await page.locator('[data-game-id]').count();
    // Let the idle preparation of the search texts finish, as it would before a user types.
    await page.waitForTimeout(3000);

    const search = await timeInputs(page, 'input[type=search]', ['m', 'ma', 'mar', 'mari', 'mario', 'mario 1', ''], 'input');
    const sorts = await timeInputs(page, 'select[aria-label="Tri"]', ['recent', 'played', 'playtime', 'added', 'size', 'rating', 'year', 'title', 'year', 'title'], 'change');

    // The browser's own frame interval on this machine, with nothing moving.
    const idleFrames = await page.evaluate(async () => {
      const out = [];
      let last = await new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < 120; i++) {
        const now = await new Promise((r) => requestAnimationFrame(r));
        out.push(now - last);
        last = now;
      }
      return out;
    });
    const grid = await scrollWhole(page, options.scrollStep);
    await page.getByRole('button', { name: 'Liste' }).click();
    const listCardsAtRest = await page.locator('[data-game-id]').count();
    const list = await scrollWhole(page, options.scrollStep);
    await page.getByRole('button', { name: 'Grille' }).click();

    const gridFrames = frameReport(grid.intervals);
    const listFrames = frameReport(list.intervals);
    const searchTimes = search.map((s) => s.ms);
    const sortTimes = sorts.map((s) => s.ms);
    console.log(`page benchmark: ${options.games} games, viewport ${options.width}x${options.height}, scroll step ${options.scrollStep} px`);
    console.log(`first cards painted:  ${spread(painted)} (loads: ${painted.map(ms).join(', ')})`);
    goal('first cards painted, median', median(painted), 1500);
    console.log(`  first screenful arrived: median ${ms(median(arrived))} after navigation`);
    console.log(`  cards in the page:  median ${ms(median(toDom))} after its arrival (JSON parsing ${ms(median(parsing))}, then the view)`);
    console.log(`  first frame drawn:  median ${ms(median(toPaint))} after that`);
    console.log(`whole list arrived:   ${spread(wholeArrived)} after navigation; counted on screen at ${spread(whole)}`);
    console.log(`  list_games alone:   ${spread(listGames)} (answer and parse, from the loaded page)`);
    console.log(`  frame delay after a list_games answer with no page work: median ${ms(median(stall))}`);
    console.log(`search keystroke:     ${spread(searchTimes)}`);
    for (const s of search) console.log(`  "${s.value}": ${ms(s.ms)}, ${s.count}`);
    goal('search keystroke, median', median(searchTimes), 100);
    console.log(`sort change:          ${spread(sortTimes)}`);
    for (const s of sorts) console.log(`  ${s.value}: ${ms(s.ms)}`);
    goal('sort change, median', median(sortTimes), 100);
    console.log(`idle frame interval: median ${median(idleFrames).toFixed(1)} ms`);
    for (const [name, r, f] of [
      ['grid', grid, gridFrames],
      ['list', list, listFrames],
    ]) {
      console.log(
        `scroll ${name}: ${f.frames} frames over ${r.height} px, frame ${f.frame.toFixed(1)} ms, dropped ${f.dropped} (${((100 * f.dropped) / (f.frames + f.dropped)).toFixed(1)} %), worst ${ms(f.worst)}, cards in the DOM at most ${r.maxCards}`,
      );
    }
    console.log(`cards in the DOM at rest: grid ${cardsAtRest}, list ${listCardsAtRest}`);
  } finally {
    await browser.close();
    program.child.kill('SIGTERM');
    await new Promise((r) => program.child.once('exit', r));
    services.server.close();
    if (options.keep) console.log(`kept ${home}`);
    else rmSync(home, { recursive: true, force: true });
  }
  console.log('goals');
  for (const v of verdicts) console.log(v.line);
  if (verdicts.some((v) => !v.met)) process.exitCode = 3;
}

await main();
