#!/usr/bin/env node
// Screenshots of every view of the page as users meet it: in the program's own window (WebKitGTK
// under Xvfb, bench/page/page_window.cpp), opened by real X input (xdotool clicks and the page's
// keyboard shortcuts), in each language and theme, at the window's default size and at its
// smallest. The language and theme are saved through the program's settings command and the page
// loaded again, as after a restart; each shot waits until the page shows them. A generated library
// (with covers) is pictured first, then an empty one (the first start).
//
//   node bench/page/page_screens.mjs [--out FOLDER] [--games N] [--window PATH] [--generator PATH]
//                                    [--only WORD]
//
// One PNG per view, named language-theme-size-view.png, in FOLDER (default a new temporary folder,
// printed). --only keeps the shots whose name contains WORD.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deadEndServer, makeLibraryHome, programEnvironment, startWindow, startXvfb } from './page_setup.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const options = {
  out: '',
  games: 300,
  window: join(root, 'build/release/bench/page_window'),
  generator: join(root, 'build/release/bench/page_library'),
  only: '',
};
for (let i = 2; i < process.argv.length; i++) {
  const name = process.argv[i].replace(/^--/, '');
  if (name in options && i + 1 < process.argv.length) {
    options[name] = typeof options[name] === 'number' ? Number(process.argv[++i]) : process.argv[++i];
  } else {
    console.error(`unknown option ${process.argv[i]}`);
    process.exit(2);
  }
}

const LANGUAGES = ['fr', 'en'];
const THEMES = ['dark', 'light'];
// The window's default size and its smallest.
const SIZES = [
  [1180, 760],
  [860, 560],
];
// A word the sidebar shows in each language.
const SETTINGS_WORD = { fr: 'Paramètres', en: 'Settings' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------------------------------------------------------------------------------------------
// The page, through the window

// Runs `expression` in the page until it gives a true value; its last value in the error.
async function waitFor(win, expression, what, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await win.run(expression).catch((e) => `error: ${e.message}`);
    if (last === true || (last && typeof last === 'object')) return last;
    await sleep(100);
  }
  throw new Error(`${what}: not in the page after ${timeoutMs} ms (${JSON.stringify(last)})`);
}

// The pictures in view decoded, two frames drawn, and a moment for the X server to show them.
async function settle(win) {
  await waitFor(
    win,
    `[...document.images].every((i) => {
       const r = i.getBoundingClientRect();
       return i.complete || r.bottom < 0 || r.top > innerHeight || r.width === 0;
     })`,
    'pictures decoded',
  ).catch(() => {});
  await win.run('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  await sleep(400);
}

// The centre of the first element matching `selector` that is in view, in window pixels (the view
// fills the window).
async function centre(win, selector) {
  return waitFor(
    win,
    `(() => {
       for (const el of document.querySelectorAll(${JSON.stringify(selector)})) {
         const r = el.getBoundingClientRect();
         if (r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.right <= innerWidth)
           return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
       }
       return null;
     })()`,
    `${selector} in view`,
  );
}

async function click(win, selector) {
  const { x, y } = await centre(win, selector);
  win.xdotool(`mousemove --window ${win.xid} ${x} ${y}\nclick 1\n`);
}

// The pointer out of the way of hover effects and titles: over the sidebar's empty gap.
async function restPointer(win) {
  const spot = await win.run(
    `(() => { const r = document.querySelector('nav.side .gap')?.getBoundingClientRect();
              return r && r.height > 4 ? { x: Math.round(r.left + 4), y: Math.round(r.top + r.height / 2) } : { x: 2, y: innerHeight - 2 }; })()`,
  );
  win.xdotool(`mousemove --window ${win.xid} ${spot.x} ${spot.y}\n`);
  await sleep(150);
}

const key = async (win, name) => {
  win.xdotool(`key ${name}\n`);
  await sleep(150);
};

// Saves the language and theme with the program's settings command, over a bridge connection of
// the page's own session, then loads the page again: it starts with them, as after a restart.
async function chooseLook(win, language, theme) {
  const saved = await win.run(`(async () => {
    const ws = new WebSocket('ws://' + location.host + '/bridge');
    await new Promise((ok, no) => { ws.onopen = ok; ws.onerror = () => no(new Error('the bridge refused the page')); });
    const call = (id, cmd, args) => new Promise((ok, no) => {
      ws.addEventListener('message', (e) => {
        const m = JSON.parse(e.data);
        if (m.id === id) 'err' in m ? no(new Error(m.err)) : ok(m.ok);
      });
      ws.send(JSON.stringify({ id, cmd, args }));
    });
    const settings = await call(900001, 'get_settings', {});
    await call(900002, 'save_settings', { settings: { ...settings, language: ${JSON.stringify(language)}, theme: ${JSON.stringify(theme)} } });
    ws.close();
    return true;
  })()`);
  if (saved !== true) throw new Error('the settings were not saved');
  await win.load();
  await waitFor(
    win,
    `document.documentElement.lang === ${JSON.stringify(language)} &&
     document.documentElement.dataset.theme === ${JSON.stringify(theme)} &&
     !!document.querySelector('nav.side')?.innerText.includes(${JSON.stringify(SETTINGS_WORD[language])})`,
    `${language}, ${theme}`,
  );
  await win.focusKeys();
}

// The page's language and theme as it shows them, checked again before each shot.
async function checkLook(win, language, theme) {
  await waitFor(
    win,
    `document.documentElement.lang === ${JSON.stringify(language)} && document.documentElement.dataset.theme === ${JSON.stringify(theme)} &&
     getComputedStyle(document.body).backgroundColor !== ''`,
    `still ${language}, ${theme}`,
    2000,
  );
}

async function resize(win, width, height) {
  await win.resize(width, height);
  await waitFor(win, `innerWidth === ${width} && innerHeight === ${height}`, `a page of ${width}x${height}`);
}

// ---------------------------------------------------------------------------------------------
// The views

const shots = [];

function makeShooter(win, look, folder) {
  return async (view) => {
    const name = `${look.language}-${look.theme}-${look.width}x${look.height}-${view}`;
    if (options.only && !name.includes(options.only)) return;
    await checkLook(win, look.language, look.theme);
    await settle(win);
    const file = join(folder, `${name}.png`);
    await win.screenshot(file);
    shots.push(file);
    console.log(`  ${name}.png`);
  };
}

const viewShown = (win, view) => waitFor(win, `!!document.querySelector('[data-view="${view}"]')`, `the ${view} view`);

// A page longer than the window is also pictured scrolled to its end, where a small window hides
// what is out of reach.
async function shootWithEnd(win, shoot, view, selector) {
  await shoot(view);
  const longer = await win.run(`(() => { const p = document.querySelector(${JSON.stringify(selector)});
    return !!p && p.scrollHeight > p.clientHeight + 4; })()`);
  if (!longer) return;
  await win.run(`(() => { const p = document.querySelector(${JSON.stringify(selector)}); p.scrollTop = p.scrollHeight; return true; })()`);
  await shoot(`${view}-end`);
}

async function libraryViews(win, shoot) {
  await key(win, 'ctrl+1');
  await viewShown(win, 'library');
  await waitFor(win, `document.querySelectorAll('[data-game-id]').length > 0`, 'the cards');
  await click(win, '.modes button:nth-child(1)');
  await waitFor(win, `!!document.querySelector('.modes button:nth-child(1)[aria-pressed="true"]') && !!document.querySelector('.card')`, 'the grid');
  await restPointer(win);
  await shoot('library-grid');

  await click(win, '.modes button:nth-child(2)');
  await waitFor(win, `!!document.querySelector('.modes button:nth-child(2)[aria-pressed="true"]') && !!document.querySelector('.row')`, 'the list');
  await restPointer(win);
  await shoot('library-list');
  await click(win, '.modes button:nth-child(1)');
  await waitFor(win, `!!document.querySelector('.card')`, 'the grid again');

  // A lone click on a card's title (its cover's centre is the play button) opens its game once the
  // time of a double click has passed.
  await click(win, '.card .title');
  await waitFor(win, `!!document.querySelector('.detail[role="dialog"]')`, "the game's details");
  await restPointer(win);
  await shootWithEnd(win, shoot, 'detail', '.backdrop-detail');
  await key(win, 'Escape');
  await waitFor(win, `!document.querySelector('.detail[role="dialog"]')`, 'the details closed');

  await key(win, 'ctrl+k');
  await waitFor(win, `!!document.querySelector('[role="combobox"]')`, 'the command palette');
  await shoot('palette');
  await key(win, 'Escape');
  await waitFor(win, `!document.querySelector('[role="combobox"]')`, 'the palette closed');

  await key(win, 'question');
  await waitFor(win, `!!document.querySelector('[aria-labelledby="shortcuts-title"]')`, 'the shortcuts');
  await shoot('shortcuts');
  await key(win, 'Escape');
  await waitFor(win, `!document.querySelector('[aria-labelledby="shortcuts-title"]')`, 'the shortcuts closed');
}

async function otherViews(win, shoot) {
  await key(win, 'ctrl+2');
  await viewShown(win, 'systems');
  await shootWithEnd(win, shoot, 'systems', '[data-view="systems"]');
  await win.run(`(() => { document.querySelector('[data-view="systems"]').scrollTop = 0; return true; })()`);
  await click(win, '[data-view="systems"] .card[data-system]');
  await viewShown(win, 'system');
  await restPointer(win);
  await shootWithEnd(win, shoot, 'engine', '[data-view="system"]');

  for (const [shortcut, view] of [
    ['ctrl+3', 'android'],
    ['ctrl+4', 'controllers'],
    ['ctrl+5', 'display'],
  ]) {
    await key(win, shortcut);
    await viewShown(win, view);
    await shootWithEnd(win, shoot, view, `[data-view="${view}"]`);
  }

  await key(win, 'ctrl+6');
  await viewShown(win, 'settings');
  const cards = await win.run(`document.querySelectorAll('[data-view="settings"] .card').length`);
  await shoot('settings');
  for (let i = 0; i < cards; i++) {
    const moved = await win.run(`(() => {
      const page = document.querySelector('[data-view="settings"]');
      const card = page.querySelectorAll('.card')[${i}];
      const before = page.scrollTop;
      page.scrollTop = card.offsetTop - page.offsetTop - 12;
      return page.scrollTop !== before;
    })()`);
    // Cards already in view with the page scrolled as far as it goes are in the last picture.
    if (moved) await shoot(`settings-card${i + 1}`);
  }
}

async function emptyViews(win, shoot) {
  // The welcome shows on each start until it is closed.
  await win.load();
  await win.focusKeys();
  await waitFor(win, `!!document.querySelector('[data-testid="welcome"]')`, 'the welcome');
  await shoot('welcome');
  await key(win, 'Escape');
  await waitFor(win, `!document.querySelector('[data-testid="welcome"]')`, 'the welcome closed');
  await viewShown(win, 'library');
  await shoot('library-empty');
}

// ---------------------------------------------------------------------------------------------
// One library, every look

// A first start: no settings, no library.
function makeEmptyHome() {
  const home = mkdtempSync(join(tmpdir(), 'lumavrik-page-screens-'));
  mkdirSync(join(home, 'data', 'com.caldrenvoss.lumavrik'), { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  return { home };
}

async function runLibrary(lib, views, shared, folder) {
  const env = { ...programEnvironment(lib.home, shared.services.origin), DISPLAY: shared.display };
  const scriptFile = join(lib.home, 'screens.js');
  writeFileSync(scriptFile, '// The page starts as the program opens it.\n');
  const win = await startWindow(env, scriptFile, { program: options.window });
  try {
    await win.focusKeys();
    for (const language of LANGUAGES) {
      for (const theme of THEMES) {
        await chooseLook(win, language, theme);
        for (const [width, height] of SIZES) {
          await resize(win, width, height);
          await win.focusKeys();
          await views(win, makeShooter(win, { language, theme, width, height }, folder));
          // Each look starts from the same page.
          await key(win, 'ctrl+1');
        }
      }
    }
  } catch (e) {
    // What the window showed when a view did not come.
    const file = join(folder, 'failed.png');
    if (await win.screenshot(file).then(() => true, () => false)) console.error(`the window then: ${file}`);
    throw e;
  } finally {
    await win.close();
  }
}

async function main() {
  const folder = options.out ? resolve(options.out) : mkdtempSync(join(tmpdir(), 'lumavrik-screens-'));
  mkdirSync(folder, { recursive: true });
  console.log(`screenshots in ${folder}`);
  const services = await deadEndServer();
  const xvfb = await startXvfb();
  const shared = { services, display: xvfb.display };
  const homes = [];
  try {
    const lib = makeLibraryHome(options.games, options.generator);
    homes.push(lib.home);
    console.log(`a library of ${lib.total} games`);
    await runLibrary(
      lib,
      async (win, shoot) => {
        await libraryViews(win, shoot);
        await otherViews(win, shoot);
      },
      shared,
      folder,
    );
    const empty = makeEmptyHome();
    homes.push(empty.home);
    console.log('an empty library (first start)');
    await runLibrary(empty, emptyViews, shared, folder);
  } finally {
    // The window's session helpers (its accessibility bus) leave a moment after the window.
    await sleep(1000);
    xvfb.stop();
    services.server.close();
    await Promise.all(homes.map((h) => new Promise((r) => spawn('rm', ['-rf', h], { stdio: 'ignore' }).once('exit', r))));
  }
  console.log(`${shots.length} screenshots in ${folder}`);
}

await main();
