#!/usr/bin/env node
// The library page against the real program with a generated library (a cover of its own for every
// game), in Chromium and in the program's own window (WebKitGTK under Xvfb), at 100,000 games and at
// 1,000 games in the same run: the start (first cards painted, whole library usable, the longest gap
// between two frames), real keys typed into the search field while the list arrives and at rest (X
// events through xdotool in the window, the DevTools input path in Chromium), the window's web process
// memory after each load and after the actions, the longest stall of each action (favourite, a game's
// details opening, cover look-up, a game's exit, scan, automatic scan after a change in a watched
// folder) and the longest frame gap of a scan and of its metadata run, a search keystroke and a sort
// change, the frames dropped while scrolling the whole list, and the cards in the page. Each figure at
// 100,000 games is given beside its ratio to the same figure at 1,000.
//
//   node bench/page/page_bench.mjs [--games N] [--baseline N] [--engines chromium,webkit]
//                                  [--binary PATH] [--window PATH] [--generator PATH]
//                                  [--width W] [--height H] [--scroll-step PX] [--loads K] [--keep]
//                                  [--start-only] [--no-scroll] [--timeline] [--trace] [--profile]
//
// Measure with a Release build (see bench/README.md); other load on the machine widens the figures.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deadEndServer, makeLibraryHome, programEnvironment, startWindow, startXvfb } from './page_setup.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const options = {
  games: 100_000,
  baseline: 1_000,
  engines: 'chromium,webkit',
  binary: join(root, 'build/release/lumavrik'),
  window: join(root, 'build/release/bench/page_window'),
  generator: join(root, 'build/release/bench/page_library'),
  // The window's own size.
  width: 1180,
  height: 760,
  scrollStep: 2400,
  loads: 3,
  keep: false,
  // Only the loads and the typed keys, not the actions nor the search, sort and scroll.
  startOnly: false,
  // The first load's timeline of the whole list's pieces, the typed keys over the goal, and the
  // pieces read again alone.
  timeline: false,
  // For each action, its stalls with the page's scripts that ran in them, and the bridge's messages.
  trace: false,
  // Chromium: a sampled profile of the page's scripts through one more load.
  profile: false,
  // Leaves out the scrolling through the whole list, the longest part of a run.
  noScroll: false,
};
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  const name = arg.replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
  if (['keep', 'startOnly', 'timeline', 'trace', 'profile', 'noScroll'].includes(name)) options[name] = true;
  else if (name in options) options[name] = typeof options[name] === 'number' ? Number(process.argv[++i]) : process.argv[++i];
  else {
    console.error(`unknown option ${arg}`);
    process.exit(2);
  }
}

const STALL_GOAL_MS = 100;
const ECHO_GOAL_MS = 100;
const USABLE_GOAL_MS = 2000;
const GAP_GOAL_MS = 100;

// ---------------------------------------------------------------------------------------------
// The library's home and the program's window, made as the page's screenshots make them

const makeHome = (games) => makeLibraryHome(games, options.generator);
const webkitEngine = (env, scriptFile) => startWindow(env, scriptFile, { program: options.window, trace: options.trace });

// ---------------------------------------------------------------------------------------------
// What the page measures of itself, put in every document before the page's own scripts. Times
// are milliseconds from the start of the navigation.

// With --trace: every timer, frame, task message and input or bridge listener of the page is timed,
// with the microtasks it queued (a framework's updates run there), and the bridge's messages are
// logged, so that a stall can be told apart as the page's scripts or the engine's own work.
function traceScripts() {
  return `
  b.scripts = [];
  b.bridge = [];
  const timed = (kind, f) => function (...args) {
    const t = now();
    try {
      return f.apply(this, args);
    } finally {
      queueMicrotask(() => b.scripts.push([t, now() - t, kind, String(f).slice(0, 60).replace(/\\s+/g, ' ')]));
    }
  };
  window.setTimeout = (f, ms, ...args) => (typeof f === 'function' ? timer(timed('timer', f), ms, ...args) : timer(f, ms, ...args));
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => frame(timed('frame', f));
  for (const [proto, kind] of [[WebSocket.prototype, 'bridge'], [MessagePort.prototype, 'task']]) {
    const own = Object.getOwnPropertyDescriptor(proto, 'onmessage');
    Object.defineProperty(proto, 'onmessage', { ...own, set(f) { own.set.call(this, typeof f === 'function' ? timed(kind, f) : f); } });
  }
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const wrapped = new WeakMap();
  EventTarget.prototype.addEventListener = function (type, f, o) {
    if (typeof f !== 'function' || !['message', 'click', 'keydown', 'input'].includes(type)) return listen.call(this, type, f, o);
    if (!wrapped.has(f)) wrapped.set(f, timed(type, f));
    return listen.call(this, type, wrapped.get(f), o);
  };
  EventTarget.prototype.removeEventListener = function (type, f, o) {
    return unlisten.call(this, type, wrapped.get(f) ?? f, o);
  };
  // The stalls since 'from' (every block is one), each with the scripts that started in it, and the
  // bridge's messages.
  b.trace = (from) => ({
    stalls: b.blocks.filter(([, e]) => e > from).map(([s, e]) => ({
      at: s - from,
      ms: e - s,
      scripts: b.scripts.filter(([t]) => t >= s - 2 && t < e).map(([t, d, kind, name]) => [t - from, d, kind, name]),
    })),
    bridge: b.bridge.filter(([t]) => t >= from).map(([t, ...rest]) => [t - from, ...rest]),
    // The action's start on the machine's clock, to place the engine's collections among the stalls.
    wallFrom: performance.timeOrigin + from,
  });
  `;
}

function instrumentation(total, trace) {
  return `(() => {
  const b = (window.__bench = { blocks: [], pending: new Map(), events: [], lastActivity: 0, pieces: 0, received: [] });
  const now = () => performance.now();
  const timer = window.setTimeout.bind(window);
  const raf = window.requestAnimationFrame.bind(window);
  ${trace ? traceScripts() : ''}
  // The main thread's stalls: a timer asked every 10 ms that comes late was held up.
  let last = now();
  const beat = () => {
    const t = now();
    if (t - last > 30) b.blocks.push([last, t]);
    last = t;
    timer(beat, 10);
  };
  timer(beat, 10);
  b.stall = (from, to) => {
    let worst = 0;
    for (const [s, e] of b.blocks) {
      const overlap = Math.min(e, to) - Math.max(s, from);
      if (overlap > 0) worst = Math.max(worst, Math.min(e - s, overlap + 10) - 10);
    }
    return worst;
  };
  // The frames: each gap over 50 ms between two of them, from the document's start (the first
  // frame waits for the page's own scripts).
  b.gaps = [];
  let lastFrame = now();
  const onFrame = () => {
    const t = now();
    if (t - lastFrame > 50) b.gaps.push([lastFrame, t]);
    lastFrame = t;
    raf(onFrame);
  };
  raf(onFrame);
  // The longest gap between two frames that overlaps [from, to].
  b.gap = (from, to) => Math.max(0, ...b.gaps.filter(([s, e]) => e > from && s < to).map(([s, e]) => e - s));
  b.paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(now()), 0)));
  // The machine's clock, shared with the benchmark: a real key's time is taken there.
  b.wall = (t = now()) => performance.timeOrigin + t;
  b.sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // The bridge: calls waiting for their answer, events, pieces of the game list.
  b.sent = [];
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (m) => {
        if (typeof m.data !== 'string') return;
        b.lastActivity = now();
        const head = m.data.slice(0, 80);
        const id = /^\\{"id":(\\d+)/.exec(head);
        if (id) {
          const cmd = b.pending.get(Number(id[1]));
          b.bridge?.push([now(), 'reply', cmd, m.data.length]);
          b.pending.delete(Number(id[1]));
          if (cmd === 'list_games') {
            b.pieces++;
            b.received.push([now(), m.data.length]);
          }
          return;
        }
        const event = /"event":"([\\w-]+)"/.exec(head);
        if (event) {
          b.events.push([event[1], now()]);
          b.bridge?.push([now(), 'event', event[1], m.data.length]);
        }
      });
    }
    send(data) {
      try {
        const msg = JSON.parse(data);
        if (typeof msg.id === 'number') b.pending.set(msg.id, msg.cmd ?? msg.shell);
        b.sent.push([now(), msg.cmd ?? msg.shell]);
        b.bridge?.push([now(), 'sent', msg.cmd ?? msg.shell, data.length]);
      } catch {}
      b.lastActivity = now();
      return super.send(data);
    }
  };
  // Resolves once no call has waited for its answer for 'ms'; gives the time the last one ended.
  b.quiet = async (ms) => {
    for (;;) {
      await b.sleep(20);
      if (b.pending.size === 0 && now() - b.lastActivity >= ms) return b.lastActivity;
    }
  };
  b.event = async (name, after) => {
    for (;;) {
      const e = b.events.find(([n, t]) => n === name && t >= after);
      if (e) return e[1];
      await b.sleep(20);
    }
  };
  b.until = async (test) => {
    while (!test()) await b.sleep(10);
  };

  const seen = (selector) => document.querySelector(selector);
  // The first frame drawn with a game card in it.
  b.firstCard = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!seen('[data-game-id]')) return;
      observer.disconnect();
      const inDom = now();
      b.paint().then((painted) => resolve({ inDom, painted }));
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  // The first frame in which the whole library can be used: counted, with its letter index and its
  // rows, nothing left waiting.
  // The count groups its digits (a narrow space in French): compared without them.
  const whole = '${total}jeu(x)';
  b.usable = b.firstCard.then(async () => {
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const count = seen('.chips .count');
      if (count && count.textContent.replace(/\\s/g, '') === whole && seen('nav[aria-label="A–Z"]') &&
          seen('.shelf [data-game-id]') && !seen('[aria-busy="true"]')) return b.paint();
    }
  });
  b.covers = () => performance.getEntriesByType('resource').filter((e) => e.name.includes('/asset/')).length;

  // Real keys typed into the search field (the benchmark sends them): when the frame that shows
  // each change of its text came, on the machine's clock.
  b.echoes = [];
  b.watchKeys = async () => {
    await b.until(() => seen('input[type=search]'));
    const field = seen('input[type=search]');
    field.focus();
    field.addEventListener('input', () => void b.paint().then((t) => b.echoes.push(b.wall(t))));
    // When each key's event was made (its own time stamp) and when the page got it: a key late
    // before it reached the page waited in the engine, one late after it in the page.
    b.keydowns = [];
    addEventListener('keydown', (e) => b.keydowns.push([b.wall(e.timeStamp), b.wall()]), { capture: true });
    return document.activeElement === field;
  };

  // An action, then the bridge quiet again: how long it took and the worst stall meanwhile.
  b.measure = async (action, quietMs = 300) => {
    const t0 = now();
    const started = (await action()) ?? t0;
    const end = await b.quiet(quietMs);
    return { ms: Math.max(0, end - started), stall: b.stall(started, now()) };
  };
  b.key = (on, key) => on.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  b.button = (text) => [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === text);
})();`;
}

// ---------------------------------------------------------------------------------------------
// The two engines, behind one face: load the page afresh, evaluate an expression in it.

// Chromium driven through its DevTools protocol on a pipe, with only the Page, Runtime and Emulation
// domains: a driver such as Playwright turns on the Network domain, and the page then copies every
// WebSocket message it receives to the driver on its main thread, which a user's browser never does
// (with 100,000 games, that is tens of megabytes at start).
async function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'lumavrik-page-bench-chromium-'));
  const child = spawn(
    '/usr/bin/chromium',
    ['--headless=new', '--remote-debugging-pipe', '--no-sandbox', '--disable-background-networking',
     '--disable-component-update', '--no-first-run', '--lang=fr-FR', `--user-data-dir=${profile}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  const waiting = new Map();
  let nextId = 1;
  let buffered = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (text) => {
    buffered += text;
    for (let end; (end = buffered.indexOf('\0')) >= 0; ) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const w = msg.id !== undefined && waiting.get(msg.id);
      if (!w) continue;
      waiting.delete(msg.id);
      if (msg.error) w.reject(new Error(msg.error.message));
      else w.resolve(msg.result);
    }
  });
  const exited = new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`chromium ended (${code})`))));
  exited.catch(() => {});
  const send = (method, params = {}, sessionId) =>
    Promise.race([
      new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId && { sessionId }) }) + '\0');
      }),
      exited,
    ]);
  return {
    send,
    close: async () => {
      await send('Browser.close').catch(() => {});
      await new Promise((r) => {
        if (child.exitCode !== null) return r();
        child.once('exit', r);
        setTimeout(() => child.kill('SIGTERM'), 5000);
      });
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function chromiumEngine(browser, address, script) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params) => browser.send(method, params, sessionId);
  await send('Page.enable');
  await send('Emulation.setDeviceMetricsOverride', { width: options.width, height: options.height, deviceScaleFactor: 1, mobile: false });
  await send('Page.addScriptToEvaluateOnNewDocument', { source: script });
  // A headless page has the focus only when asked; keys then reach the focused field.
  await send('Emulation.setFocusEmulationEnabled', { enabled: true });
  // Keys go through the browser's input path, as the keyboard's do: the page's renderer takes them
  // from its input queue, beside everything else it has to do.
  const KEYS = {
    a: { key: 'a', code: 'KeyA', text: 'a', windowsVirtualKeyCode: 65 },
    BackSpace: { key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 },
  };
  return {
    name: 'chromium',
    load: async () => {
      await send('Page.navigate', { url: 'about:blank' });
      await send('Page.navigate', { url: address });
      // The new document, with the instrumentation in it.
      const ready = "location.protocol === 'http:' && typeof window.__bench === 'object'";
      while (!(await send('Runtime.evaluate', { expression: ready, returnByValue: true })).result.value)
        await new Promise((r) => setTimeout(r, 5));
    },
    run: async (expression) => {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
      return r.result.value;
    },
    firstLoadIsStart: false,
    // The page's scripts sampled through a load, by self time (--profile).
    profile: async (during) => {
      await send('Profiler.enable');
      await send('Profiler.setSamplingInterval', { interval: 200 });
      await send('Profiler.start');
      await during();
      const { profile } = await send('Profiler.stop');
      return profile;
    },
    focusKeys: async () => {},
    key: (name) => {
      const { text, ...key } = KEYS[name];
      send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', text, ...key }).catch(() => {});
      send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }).catch(() => {});
    },
    memory: () => null,
    close: () => browser.send('Target.closeTarget', { targetId }),
  };
}

function startHeadless(env) {
  const child = spawn(options.binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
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

// ---------------------------------------------------------------------------------------------
// One engine, one library size

// A key never shown counts as late without end.
const keyMedian = (xs) => {
  const s = xs.map((x) => (Number.isNaN(x) ? Infinity : x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const median = (xs) => {
  const s = [...xs].filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};

async function measureStart(engine, load) {
  if (load) await engine.load();
  return engine.run(`(async () => {
    const b = window.__bench;
    const first = await b.firstCard;
    const usable = await b.usable;
    await b.quiet(300);
    return { painted: first.painted, usable, stallAfterFirst: b.stall(first.painted, usable + 300),
             gap: b.gap(0, usable + 300),
             stall: b.stall(0, usable + 300), pieces: b.pieces, covers: b.covers(),
             marks: performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]),
             received: b.received, blocks: b.blocks.filter(([s, e]) => e - s > 40),
             gaps: b.gaps.filter(([s]) => s < usable + 300), trace: b.trace?.(0) };
  })()`);
}

// The first load's whole list, from the marks the page leaves: when it began, how long its pieces
// took to be sorted in, how long from a reply's arrival on the socket to the page having it parsed,
// how long the page waited for the program, and how long after the last piece the list was usable.
function printTimeline(engine, games, l) {
  const at = (name) => l.marks.filter(([n]) => n === name).map(([, t]) => t);
  const [start] = at('list:start');
  const [whole] = at('list:whole');
  const pieceIn = at('list:piece-in');
  const added = at('list:piece-added');
  if (start === undefined || whole === undefined) return console.log(`  timeline ${engine} ${games}: no whole-list load`);
  const sum = (xs) => xs.reduce((a, x) => a + x, 0);
  const sortIn = sum(added.map((t, i) => t - pieceIn[i]));
  const replies = l.received.filter(([t]) => t >= start && t <= whole);
  const bytes = sum(replies.map(([, n]) => n));
  const blocks = l.blocks.filter(([s, e]) => e > start && s < l.usable);
  console.log(
    `  timeline ${engine} ${games}: list asked at ${ms(start)}, whole at ${ms(whole)} (${ms(whole - start)}); ` +
      `${pieceIn.length} pieces, ${replies.length} replies of ${(bytes / 1e6).toFixed(1)} MB; sorting in ${ms(sortIn)}; ` +
      `first cards ${ms(l.painted)}, usable ${ms(l.usable)}; stalls over 40 ms from then: ` +
      (blocks.map(([s, e]) => `${Math.round(e - s)} at ${Math.round(s)}`).join(', ') || 'none') +
      `; frame gaps over 50 ms from the navigation: ` +
      (l.gaps.map(([s, e]) => `${Math.round(e - s)} at ${Math.round(s)}`).join(', ') || 'none'),
  );
}

// The functions that took most of a sampled load by their own time, and the longest chains of
// calls by their whole time from the sampled stacks' roots.
function printProfile(engine, games, profile) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const step = new Map();
  profile.samples.forEach((id, i) => step.set(id, (step.get(id) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000));
  const self = new Map();
  for (const [id, t] of step) {
    const { functionName, url, lineNumber, columnNumber } = nodes.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}:${columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + t);
  }
  console.log(`  profile ${engine} ${games}, a load by self time:`);
  for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`    ${ms(t)} ${key}`);
}

function printTrace(engine, games, action, trace, collections = []) {
  console.log(`  trace ${engine} ${games} ${action} (ms from the action's start):`);
  const mb = (kb) => `${Math.round(kb / 1024)} MB`;
  for (const stall of trace.stalls) {
    // The time covered by scripts: a listener's microtasks may run after the next listener's, so
    // their spans overlap and are not added up.
    let scripts = 0;
    let end = -Infinity;
    for (const [t, d] of [...stall.scripts].sort((a, b) => a[0] - b[0])) {
      scripts += Math.max(0, t + d - Math.max(t, end));
      end = Math.max(end, t + d);
    }
    const named = stall.scripts.filter(([, d]) => d >= 1).map(([t, d, kind, name]) => `${ms(d)} ${kind} at ${ms(t)} (${name})`);
    console.log(`    stall ${ms(stall.ms)} at ${ms(stall.at)}: scripts ${ms(scripts)}${named.length ? ': ' + named.join('; ') : ''}`);
    // The engine's collections that ran in the stall (the log's lines reach us a little late).
    const from = trace.wallFrom + stall.at;
    for (const c of collections.filter((c) => c.start < from + stall.ms && c.end > from))
      console.log(`      collection: ${c.kind}, heap ${mb(c.before)} to ${mb(c.after)}, cycle ${ms(c.end - c.start)} from ${ms(c.start - trace.wallFrom)}, pauses ${ms(c.pauses)}`);
  }
  console.log(`    bridge: ${trace.bridge.map(([t, what, name, bytes]) => `${ms(t)} ${what} ${name} (${bytes} B)`).join(', ') || 'nothing'}`);
}

// Sends a key every 100 ms (a letter, then its erasure) until done(k); answers when each was sent,
// on the machine's clock.
async function typeKeys(engine, done) {
  const sent = [];
  const t0 = performance.now();
  for (let k = 0; !done(k); k++) {
    await new Promise((r) => setTimeout(r, Math.max(0, t0 + k * 100 - performance.now())));
    sent.push(performance.timeOrigin + performance.now());
    engine.key(k % 2 === 0 ? 'a' : 'BackSpace');
  }
  return sent;
}

// The times the keys' changes were shown, once `count` are (or ten seconds have passed).
async function shownKeys(engine, count) {
  await engine.run(`(async () => {
    const b = window.__bench; const until = performance.now() + 10000;
    while (b.echoes.length < ${count} && performance.now() < until) await b.sleep(20);
    await b.quiet(300); })()`);
  const echoes = await engine.run('window.__bench.echoes');
  if (echoes.length < count) console.error(`  ${engine.name}: ${count} keys sent, ${echoes.length} shown`);
  return echoes;
}

async function runOne(engine, lib, folder) {
  const r = {};
  const step = (what) => process.stderr.write(`  ${engine.name}, ${lib.total - 1} games: ${what}\n`);
  step('loads');
  // Loads: the first one (a cold start for the window), then more for a median.
  const loads = [];
  const instrumented = engine.firstLoadIsStart && (await engine.run('typeof window.__bench === "object"'));
  r.memory = [];
  r.settled = [];
  r.collected = [];
  for (let i = 0; i < options.loads; i++) {
    loads.push(await measureStart(engine, !(i === 0 && instrumented)));
    r.memory.push(engine.memory());
    // The same ten seconds later, the page idle: what the engine gives back by itself (its collector
    // and its allocator return memory on timers of their own).
    if (r.memory.at(-1) !== null) {
      await engine.run('window.__bench.sleep(10000)');
      r.settled.push(engine.memory());
    }
    // With --trace, the page engine's heap after its last whole collection.
    const full = engine.collections?.filter((c) => c.kind.startsWith('Full')).at(-1);
    r.collected.push(full ? full.after / 1024 : null);
  }
  r.firstLoadIsStart = engine.firstLoadIsStart && instrumented;
  r.startGap = loads.map((l) => l.gap);
  r.painted = loads.map((l) => l.painted);
  r.usable = loads.map((l) => l.usable);
  r.startStall = loads.map((l) => l.stall);
  r.startStallAfterFirst = loads.map((l) => l.stallAfterFirst);
  r.pieces = loads[0].pieces;
  if (options.timeline) for (const l of loads) printTimeline(engine.name, lib.total - 1, l);
  if (options.trace) loads.forEach((l, i) => printTrace(engine.name, lib.total - 1, `start ${i + 1}`, l.trace, engine.collections));
  if (options.profile && engine.profile) printProfile(engine.name, lib.total - 1, await engine.profile(() => measureStart(engine, true)));
  r.covers = loads[0].covers;

  // Real keys typed into the search field every 100 ms, from the first painted card until the
  // library is usable and half a second more: each key's delay from its sending to the frame that
  // shows it, both on the machine's clock.
  step('typing');
  await engine.load();
  if (!(await engine.run('window.__bench.firstCard.then(() => window.__bench.watchKeys())')))
    throw new Error(`${engine.name}: the search field did not take the focus`);
  await engine.focusKeys();
  let usableAt = null;
  const usable = engine.run('window.__bench.usable').then(() => (usableAt = performance.now()));
  const sent = await typeKeys(engine, () => usableAt !== null && performance.now() >= usableAt + 500);
  await usable;
  const echoes = await shownKeys(engine, sent.length);
  const echo = sent.map((t, i) => (i < echoes.length ? echoes[i] - t : NaN));
  r.echoMax = Math.max(...echo.map((x) => (Number.isFinite(x) ? x : Infinity)));
  r.echoMedian = keyMedian(echo);
  r.echoKeys = echo.length;
  if (options.timeline) {
    const keydowns = await engine.run('window.__bench.keydowns');
    const late = echo.map((d, i) => [sent[i] - sent[0], d, i]).filter(([, d]) => !(d <= ECHO_GOAL_MS));
    // Each late key: its delay, then (from its sending) when its event was made and when the page got it.
    const steps = (i) => (keydowns[i] ? ` (event ${Math.round(keydowns[i][0] - sent[i])}, page ${Math.round(keydowns[i][1] - sent[i])})` : '');
    console.log(`  typed keys ${engine.name} ${lib.total - 1}: ${echo.length}, over ${ECHO_GOAL_MS} ms: ` +
      (late.map(([t, d, i]) => `${Math.round(d)} at ${Math.round(t)}${steps(i)}`).join(', ') || 'none'));
    // The whole list's pieces asked for again with nothing else on the page: what the bridge and the
    // engine's socket take alone, beside the page's own work on them.
    const alone = await engine.run(`(async () => {
      const invoke = window.__lumavrikBridge.invoke;
      const places = await invoke('list_games', { every: 1000 });
      const piece = (k) => {
        const o = { fields: 'columns' };
        if (k > 0) [o.afterTitle, o.afterId] = places[k - 1];
        if (k < places.length) [o.untilTitle, o.untilId] = places[k];
        return invoke('list_games', o);
      };
      const times = [];
      for (const inFlight of [4, 1]) {
        const t0 = performance.now();
        const asked = [];
        for (let i = 0; i <= places.length; i++) {
          while (asked.length < Math.min(places.length + 1, i + inFlight)) asked.push(piece(asked.length));
          await asked[i];
        }
        times.push(performance.now() - t0);
      }
      return { pieces: places.length + 1, times };
    })()`);
    console.log(
      `  pieces alone ${engine.name} ${lib.total - 1}: ${alone.pieces} pieces of 1000 through the bridge, ` +
        `${ms(alone.times[0])} 4 at a time, ${ms(alone.times[1])} one at a time`,
    );
  }
  // The same keys once the library is whole and the page quiet: the engine's own cost of a key.
  step('typing at rest');
  await engine.run('window.__bench.quiet(1000)');
  const before = await engine.run('window.__bench.echoes.length');
  const rest = await typeKeys(engine, (k) => k >= 30);
  const restEchoes = (await shownKeys(engine, before + rest.length)).slice(before);
  const restEcho = rest.map((t, i) => (i < restEchoes.length ? restEchoes[i] - t : NaN));
  r.restEchoMax = Math.max(...restEcho.map((x) => (Number.isFinite(x) ? x : Infinity)));
  r.restEchoMedian = keyMedian(restEcho);
  if (options.startOnly) return r;
  await engine.load();
  await engine.run('window.__bench.usable.then(() => window.__bench.quiet(300))');

  const action = async (name, body) => {
    step(name);
    r[name] = await engine.run(`(async () => { const b = window.__bench; const from = performance.now();
      const m = await b.measure(async () => { ${body} }); if (b.trace) m.trace = b.trace(from);
      const to = performance.now();
      m.gap = b.gap(from, to);
      // A scan's metadata run, apart: from the page's asking for it.
      const meta = b.sent.find(([t, c]) => t >= from && c === 'enrich_missing_metadata');
      if (meta) [m.gapBefore, m.gapAfter] = [b.gap(from, meta[0]), b.gap(meta[0], to)];
      return m; })()`);
    if (r[name].trace) printTrace(engine.name, lib.total - 1, name, r[name].trace, engine.collections);
  };
  await action(
    'favourite',
    `const card = document.querySelector('[data-game-id]'); card.focus(); b.key(card, 'f'); await b.paint();`,
  );
  // The look-up's button is pressed once the dialog is on the screen, as a user would: the dialog's
  // opening is a figure of its own.
  await action(
    'detail',
    `const card = document.querySelector('[data-game-id]'); card.focus(); b.key(card, ' ');
     await b.until(() => b.button('Rechercher la jaquette')); await b.paint();`,
  );
  await action('cover', `b.button('Rechercher la jaquette').click();`);
  await engine.run(`(async () => { const b = window.__bench; b.key(document.activeElement ?? document, 'Escape'); await b.paint(); })()`);
  await action(
    'gameExit',
    `const t = performance.now();
     await window.__lumavrikBridge.invoke('launch_game', { gameId: ${lib.playableId} });
     const exited = await b.event('game-exited', t); return exited;`,
  );
  await action(
    'scan',
    `const scan = document.querySelector('.page-header .btn-primary'); scan.click();
     await b.until(() => !scan.disabled);`,
  );
  // A game put into the watched folder: the program tells the page, which scans quietly.
  step('automatic scan');
  const since = await engine.run('performance.now()');
  const changed = engine.run(`(async () => { const b = window.__bench;
    const t = await b.event('library-changed', ${since});
    const end = await b.quiet(500);
    const m = { ms: end - t, stall: b.stall(t, performance.now()), gap: b.gap(t, performance.now()) };
    const meta = b.sent.find(([s, c]) => s >= t && c === 'enrich_missing_metadata');
    if (meta) [m.gapBefore, m.gapAfter] = [b.gap(t, meta[0]), b.gap(meta[0], performance.now())];
    if (b.trace) m.trace = b.trace(t);
    return m; })()`);
  writeFileSync(join(folder, 'Zz Nouveau.gba'), Buffer.alloc(192));
  r.autoScan = await changed;
  if (r.autoScan.trace) printTrace(engine.name, lib.total - 1, 'autoScan', r.autoScan.trace, engine.collections);

  // Search keystrokes and sort changes on the whole library.
  step('search, sort, scroll');
  await engine.run('window.__bench.sleep(1500)');
  const inputs = (selector, values, event) =>
    engine.run(`(async () => {
      const b = window.__bench; const field = document.querySelector(${JSON.stringify(selector)}); const out = [];
      for (const value of ${JSON.stringify(values)}) {
        await b.paint(); const t0 = performance.now();
        field.value = value; field.dispatchEvent(new Event(${JSON.stringify(event)}, { bubbles: true }));
        out.push((await b.paint()) - t0);
      }
      return out; })()`);
  r.search = await inputs('input[type=search]', ['m', 'ma', 'mar', 'mari', 'mario', 'mario 1', ''], 'input');
  r.sort = await inputs('select[aria-label="Tri"]', ['recent', 'played', 'playtime', 'added', 'size', 'rating', 'year', 'title'], 'change');

  // Scrolling the whole list, one step per frame as a fast fling would, in grid and list modes.
  const scroll = () =>
    engine.run(`(async () => {
      const scroller = document.querySelector('section.library.page');
      scroller.scrollTop = 0;
      await window.__bench.paint();
      const intervals = []; let maxCards = 0;
      let last = await new Promise((r) => requestAnimationFrame(r));
      const end = scroller.scrollHeight - scroller.clientHeight;
      while (scroller.scrollTop < end - 1) {
        await new Promise((r) => setTimeout(r, 0));
        scroller.scrollTop = Math.min(end, scroller.scrollTop + ${options.scrollStep});
        const now = await new Promise((r) => requestAnimationFrame(r));
        intervals.push(now - last); last = now;
        maxCards = Math.max(maxCards, document.querySelectorAll('[data-game-id]').length);
      }
      scroller.scrollTop = 0;
      return { intervals, maxCards }; })()`);
  const frames = (intervals) => {
    const frame = median(intervals);
    return { frame, dropped: intervals.reduce((n, x) => n + Math.max(0, Math.round(x / frame) - 1), 0), frames: intervals.length };
  };
  r.cardsAtRest = await engine.run(`document.querySelectorAll('[data-game-id]').length`);
  if (options.noScroll) {
    await engine.run('window.__bench.sleep(2000)');
    r.memory.push(engine.memory());
    return r;
  }
  const grid = await scroll();
  await engine.run(`(async () => { document.querySelector('.modes button:last-child').click(); await window.__bench.paint(); })()`);
  const list = await scroll();
  await engine.run(`(async () => { document.querySelector('.modes button:first-child').click(); await window.__bench.paint(); })()`);
  r.scrollGrid = { ...frames(grid.intervals), maxCards: grid.maxCards };
  r.scrollList = { ...frames(list.intervals), maxCards: list.maxCards };
  await engine.run('window.__bench.sleep(2000)');
  r.memory.push(engine.memory());
  return r;
}

const removals = [];

async function runSize(size, engineName, shared) {
  const lib = makeHome(size);
  const env = programEnvironment(lib.home, shared.services.origin);
  let program = null;
  let engine;
  try {
    if (engineName === 'chromium') {
      program = startHeadless(env);
      const address = await program.address;
      engine = await chromiumEngine(shared.browser, address, instrumentation(lib.total, options.trace));
    } else {
      const scriptFile = join(lib.home, 'instrumentation.js');
      writeFileSync(scriptFile, instrumentation(lib.total, options.trace));
      engine = await webkitEngine({ ...env, DISPLAY: shared.display }, scriptFile);
    }
    return await runOne(engine, lib, lib.folder);
  } finally {
    await engine?.close();
    if (program) {
      program.child.kill('SIGTERM');
      await new Promise((r) => program.child.once('exit', r));
    }
    if (options.keep) console.log(`kept ${lib.home}`);
    // Removing 200,000 files takes minutes: the figures are printed meanwhile.
    else removals.push(new Promise((r) => spawn('rm', ['-rf', lib.home], { stdio: 'ignore' }).once('exit', r)));
  }
}

// ---------------------------------------------------------------------------------------------
// Report

const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : x === Infinity ? 'never' : '—');
const ratio = (big, small) => (Number.isFinite(big) && Number.isFinite(small) && small > 0 ? `${(big / small).toFixed(2)}×` : '—');

// A missed goal makes the exit status 3.
const missedGoals = [];

const mib = (x) => (Number.isFinite(x) ? `${Math.round(x)} MiB` : '—');
const MEMORY_GROWTH_TOLERANCE_MIB = 16;

function report(engineName, small, big) {
  const rows = [];
  const row = (label, a, b, goal, unit = ms) => {
    if (goal?.startsWith('MISSED')) missedGoals.push(`${engineName}: ${label}`);
    rows.push([label, unit(b), unit(a), ratio(b, a), goal ?? '']);
  };
  const within = (x, goal) => (x <= goal ? 'ok' : 'MISSED');
  // Goals that hold at both sizes.
  const both = (a, b, goal) => within(Math.max(a, b), goal) + ` ≤ ${goal} ms at both`;
  const first = (r) => r.painted[0];
  const med = (xs) => median(xs);
  console.log(
    `\n${engineName}: ${options.games} games against ${options.baseline}` +
      (big.firstLoadIsStart ? ' (first load: the window opening with the program)' : ''),
  );
  row('first cards, first load', first(small), first(big));
  row('first cards, median', med(small.painted), med(big.painted));
  row('usable, first load', small.usable[0], big.usable[0], within(big.usable[0], USABLE_GOAL_MS) + ` ≤ ${USABLE_GOAL_MS} ms`);
  row('usable, median', med(small.usable), med(big.usable), within(med(big.usable), USABLE_GOAL_MS));
  const worst = (xs) => Math.max(...xs);
  row('frame gap at start, first load', small.startGap[0], big.startGap[0], both(small.startGap[0], big.startGap[0], GAP_GOAL_MS));
  row('frame gap at start, median', med(small.startGap), med(big.startGap), both(med(small.startGap), med(big.startGap), GAP_GOAL_MS));
  row('start stall after first cards, worst load', worst(small.startStallAfterFirst), worst(big.startStallAfterFirst), within(worst(big.startStallAfterFirst), STALL_GOAL_MS) + ` ≤ ${STALL_GOAL_MS} ms`);
  row('start stall from navigation, first load', small.startStall[0], big.startStall[0]);
  row('start stall from navigation, median', med(small.startStall), med(big.startStall));
  row('real key echo while the list comes, worst', small.echoMax, big.echoMax, within(big.echoMax, ECHO_GOAL_MS) + ` ≤ ${ECHO_GOAL_MS} ms`);
  row('real key echo while the list comes, median', small.echoMedian, big.echoMedian, within(big.echoMedian, ECHO_GOAL_MS));
  row('real key echo at rest, worst', small.restEchoMax, big.restEchoMax);
  row('real key echo at rest, median', small.restEchoMedian, big.restEchoMedian);
  if (big.memory.some((x) => x !== null)) {
    big.memory.slice(0, options.loads).forEach((x, i) => {
      row(`web process memory after load ${i + 1}`, small.memory[i], x, undefined, mib);
      row(`  ten seconds later`, small.settled[i], big.settled[i], undefined, mib);
      if (options.trace) row(`  its heap after the last whole collection`, small.collected[i], big.collected[i], undefined, mib);
    });
    const growth = (m) => m[Math.min(options.loads, m.length) - 1] - m[1];
    if (options.loads >= 3)
      row('web process memory, growth from load 2 to the last', growth(small.memory), growth(big.memory),
          within(growth(big.memory), MEMORY_GROWTH_TOLERANCE_MIB).replace('ok', 'ok, none') + ` (≤ ${MEMORY_GROWTH_TOLERANCE_MIB} MiB)`, mib);
  }
  if (options.startOnly) {
    printRows(rows, small, big);
    return;
  }
  for (const [label, key] of [
    ['favourite', 'favourite'],
    ["a game's details opening", 'detail'],
    ['cover look-up', 'cover'],
    ["a game's exit", 'gameExit'],
    ['scan', 'scan'],
    ['automatic scan (folder change)', 'autoScan'],
  ]) {
    row(`${label}: stall`, small[key].stall, big[key].stall, within(big[key].stall, STALL_GOAL_MS));
    row(`${label}: done in`, small[key].ms, big[key].ms);
  }
  for (const [label, key] of [
    ['scan', 'scan'],
    ['automatic scan', 'autoScan'],
  ]) {
    row(`${label}: frame gap, the scan`, small[key].gapBefore, big[key].gapBefore, both(small[key].gapBefore, big[key].gapBefore, GAP_GOAL_MS));
    row(`${label}: frame gap, its metadata run`, small[key].gapAfter, big[key].gapAfter, both(small[key].gapAfter, big[key].gapAfter, GAP_GOAL_MS));
  }
  row('search keystroke, worst', worst(small.search), worst(big.search));
  row('sort change, worst', worst(small.sort), worst(big.sort));
  if (big.memory.some((x) => x !== null))
    row('web process memory after the actions', small.memory.at(-1), big.memory.at(-1), undefined, mib);
  printRows(rows, small, big);
  for (const [name, s] of options.noScroll ? [] : [
    ['grid', big.scrollGrid],
    ['list', big.scrollList],
  ]) {
    console.log(`  scroll ${name} at ${options.games}: ${s.frames} frames of ${s.frame.toFixed(1)} ms, dropped ${s.dropped}, cards in the page at most ${s.maxCards}`);
  }
  console.log(`  cards in the page at rest: ${big.cardsAtRest}`);
}

function printRows(rows, small, big) {
  const widths = [0, 1, 2, 3, 4].map((c) => Math.max(...rows.map((r) => String(r[c]).length), [`measure`, `at ${options.games}`, `at ${options.baseline}`, 'ratio', 'goal'][c].length));
  const line = (cells) => '  ' + cells.map((c, i) => String(c).padEnd(widths[i])).join('  ');
  console.log(line(['measure', `at ${options.games}`, `at ${options.baseline}`, 'ratio', 'goal']));
  for (const r of rows) console.log(line(r));
  console.log(`  loads (${options.games}): first cards ${big.painted.map(ms).join(', ')}; usable ${big.usable.map(ms).join(', ')}`);
  console.log(`  list pieces read at start: ${big.pieces} (${small.pieces} at ${options.baseline}); covers asked for at start: ${big.covers} (${small.covers})`);
}

async function main() {
  const engines = options.engines.split(',').map((e) => e.trim());
  const services = await deadEndServer();
  const shared = { services };
  if (engines.includes('chromium')) shared.browser = await startChromium();
  const xvfb = engines.includes('webkit') ? await startXvfb() : null;
  shared.display = xvfb?.display;
  try {
    console.log(`page benchmark: ${options.games} and ${options.baseline} games, window ${options.width}x${options.height}`);
    for (const engine of engines) {
      const small = await runSize(options.baseline, engine, shared);
      const big = await runSize(options.games, engine, shared);
      report(engine, small, big);
    }
    if (missedGoals.length) {
      console.log(`\ngoals missed:\n${missedGoals.map((g) => `  ${g}`).join('\n')}`);
      process.exitCode = 3;
    }
  } finally {
    await shared.browser?.close();
    xvfb?.stop();
    services.server.close();
    await Promise.all(removals);
  }
}

await main();
