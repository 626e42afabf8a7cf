// The page's shared state and the actions that change it. Views read `store` and call these.
import { listen, errorText, assetUrl } from './bridge';
import * as cmd from './commands';
import { t, chooseLocale, setLocale, systemText } from './i18n.svelte';
import { formatDuration } from './format';
import { configureNavigation } from './gamepad';
import { nextTask, noteStartup, resetAfterStart } from './after-start';
import { afterFrame } from './next-frame';
import { ToastQueue } from './toast-queue.svelte';
import {
  applyChanges,
  changesOfGames,
  listChanges,
  MAX_FOLLOWED_CHANGES,
  noteChanges,
  type GameChange,
} from './library/change-tracking';
import { ListBuilder } from './library/list-builder';
import { prepareAhead } from './library/prepare-ahead';
import { ROW_LENGTH } from './library/rows';
import { gamesFromColumns, type GameColumns } from './game-columns';
import type {
  Game,
  GameExitedPayload,
  GameStartedPayload,
  LibraryStats,
  LibraryOverview,
  MetadataProgressPayload,
  ScanProgressPayload,
  Settings,
  SystemId,
  SystemInfo,
  Toast,
  ToastKind,
} from './types';

export type { LibraryOverview };

export interface MetaProgress {
  done: number;
  total: number;
  active: boolean;
  title?: string;
}

export interface Store {
  ready: boolean;
  games: Game[];
  // False while `games` holds only the first screenful of a start-up: counts wait for the rest.
  gamesComplete: boolean;
  // Meanwhile, what the program tells of the whole library (none when it could not say).
  overview: LibraryOverview | null;
  systems: SystemInfo[];
  running: number[];
  settings: Settings | null;
  engines: Record<SystemId, boolean>;
  scanning: boolean;
  scanCount: number;
  meta: MetaProgress;
  toasts: Toast[];
  detailId: number | null;
  welcomeDismissed: boolean;
}

function initial(): Store {
  return {
    ready: false,
    games: [],
    gamesComplete: true,
    overview: null,
    systems: [],
    running: [],
    settings: null,
    engines: {},
    scanning: false,
    scanCount: 0,
    meta: { done: 0, total: 0, active: false },
    toasts: [],
    detailId: null,
    welcomeDismissed: false,
  };
}

// `games` is held as assigned, not deeply reactive: reading 100,000 games through per-field
// proxies costs seconds. A change to one game replaces that game and the list (patchGame).
class StoreState implements Store {
  ready = $state(false);
  games = $state.raw<Game[]>([]);
  gamesComplete = $state(true);
  overview = $state.raw<LibraryOverview | null>(null);
  systems = $state<SystemInfo[]>([]);
  running = $state<number[]>([]);
  settings = $state<Settings | null>(null);
  engines = $state<Record<SystemId, boolean>>({});
  scanning = $state(false);
  scanCount = $state(0);
  meta = $state<MetaProgress>({ done: 0, total: 0, active: false });
  toasts = $state<Toast[]>([]);
  detailId = $state<number | null>(null);
  welcomeDismissed = $state(false);
}

export const store: Store = new StoreState();

// ---------------------------------------------------------------------------------------------
// Toasts

export const DEFAULT_TOAST_MS = 5000;
/** More would cover the window (a drop of several folders toasts for each): the others wait. */
export const MAX_TOASTS = 4;
export const toastQueue = new ToastQueue(() => store.toasts, MAX_TOASTS);

export function showToast(message: string, kind: ToastKind = 'info', duration: number = DEFAULT_TOAST_MS): number {
  return toastQueue.show(message, kind, duration);
}

export function dismissToast(id: number): void {
  toastQueue.dismiss(id);
}

/** A rejected command's text, unchanged, in an error toast. */
export function showError(e: unknown, duration: number = DEFAULT_TOAST_MS): number {
  return showToast(errorText(e), 'error', duration);
}

// ---------------------------------------------------------------------------------------------
// Lookups

export function systemLabel(system: SystemId): string {
  const label = store.systems.find((s) => s.id === system)?.label;
  return label === undefined ? system : systemText(label);
}

const DEDICATED: Record<string, { path: keyof Settings; args: keyof Settings }> = {
  gamecube_wii: { path: 'dolphin_path', args: 'dolphin_args' },
  ds: { path: 'melonds_path', args: 'melonds_args' },
  switch: { path: 'switch_path', args: 'switch_args' },
};

export function enginePathOf(settings: Settings | null | undefined, system: SystemId): string | null {
  if (!settings) return null;
  const d = DEDICATED[system];
  const v = d ? settings[d.path] : settings.engine_paths?.[system];
  return typeof v === 'string' && v !== '' ? v : null;
}

export function engineArgsOf(settings: Settings | null | undefined, system: SystemId): string {
  if (!settings) return '';
  const d = DEDICATED[system];
  const v = d ? settings[d.args] : settings.engine_args?.[system];
  return typeof v === 'string' ? v : '';
}

/** A copy of the settings with this system's emulator path and arguments replaced. */
export function withEngine(
  settings: Settings,
  system: SystemId,
  path: string | null | undefined,
  args: string | null | undefined,
): Settings {
  const out: Settings = {
    ...settings,
    engine_paths: { ...(settings.engine_paths ?? {}) },
    engine_args: { ...(settings.engine_args ?? {}) },
  };
  const d = DEDICATED[system];
  if (d) {
    out[d.path] = path ? path : null;
    out[d.args] = args ? args : null;
  } else {
    const paths = out.engine_paths!;
    const argMap = out.engine_args!;
    if (path) paths[system] = path;
    else delete paths[system];
    if (args) argMap[system] = args;
    else delete argMap[system];
  }
  return out;
}

const WEB_SCHEME = /^https?:/i;

/** The cover's address; a file's address carries its version, so that a cover written again under
 *  the same name is not taken from the browser's memory of the old picture. */
export function coverUrl(game: Pick<Game, 'cover_path' | 'cover_version'>): string | null {
  const p = game.cover_path;
  if (!p) return null;
  if (WEB_SCHEME.test(p)) return p;
  const version = game.cover_version;
  return typeof version === 'number' ? `${assetUrl(p)}?v=${version}` : assetUrl(p);
}

export function isRunning(id: number): boolean {
  return store.running.includes(id);
}

// The shown list's games by id, for the look-ups of one game (its details opening, its record
// patched): walking 300,000 games costs milliseconds each time. Making it costs tens of
// milliseconds at that size, so it is made while the page is idle, and then carried through the
// changes the store makes itself; until it is ready for the list shown, a look-up walks the list.
let byIdOf: readonly Game[] | null = null;
let byId = new Map<number, Game>();
let indexing: readonly Game[] | null = null;
const INDEX_STEP_MS = 5;

function indexLater(): void {
  const games = store.games;
  if (indexing === games) return;
  indexing = games;
  const made = new Map<number, Game>();
  let at = 0;
  const idle: (cb: (d?: IdleDeadline) => void) => void =
    typeof requestIdleCallback === 'function' ? (cb) => requestIdleCallback(cb) : (cb) => setTimeout(cb, 50);
  const step = (deadline?: IdleDeadline) => {
    // A list shown since starts its own.
    if (indexing !== games || store.games !== games) {
      if (indexing === games) indexing = null;
      return;
    }
    // A few milliseconds at a time: WebKit has no idle callbacks, and its timers come amid frames.
    const until = performance.now() + Math.min(INDEX_STEP_MS, Math.max(1, deadline?.timeRemaining() ?? INDEX_STEP_MS));
    while (at < games.length) {
      const end = Math.min(games.length, at + 512);
      for (; at < end; at++) made.set(games[at].id, games[at]);
      if (performance.now() >= until) break;
    }
    if (at < games.length) return idle(step);
    byId = made;
    byIdOf = games;
    indexing = null;
  };
  idle(step);
}

export function findGame(id: number): Game | undefined {
  const games = store.games;
  if (byIdOf === games) return byId.get(id);
  indexLater();
  return games.find((g) => g.id === id);
}

function positionOf(id: number): number {
  const games = store.games;
  if (byIdOf !== games) return games.findIndex((g) => g.id === id);
  const g = byId.get(id);
  return g ? games.indexOf(g) : -1;
}

// A change to one game gives the store a new list, and notes the change for the views: they
// follow it at the cost of that game rather than working out 100,000 games again.
function changeGames(steps: GameChange[]): void {
  if (steps.length === 0) return;
  const from = store.games;
  const follow = byIdOf === from;
  const games = applyChanges(
    from,
    steps,
    follow
      ? (out, put) => {
          if (out) byId.delete(out.id);
          if (put) byId.set(put.id, put);
        }
      : undefined,
  );
  noteChanges(from, games, steps);
  if (follow) byIdOf = games;
  store.games = games;
}

export function patchGame(id: number, fields: Partial<Game>): void {
  if (edits) {
    edits.set(id, { ...edits.get(id), ...fields });
    editCount++;
  }
  const i = positionOf(id);
  if (i < 0) return;
  changeGames([{ kind: 'patch', index: i, game: { ...store.games[i], ...fields } }]);
}

function removeGame(id: number): void {
  if (edits) {
    edits.set(id, null);
    editCount++;
  }
  const i = positionOf(id);
  if (i >= 0) changeGames([{ kind: 'remove', index: i }]);
  if (store.detailId === id) store.detailId = null;
}

/** A whole list read again: when it differs from the one shown in a few games (a scan finds one
 *  new file, say), only those change, and the views follow them. `steps` are those changes when
 *  already worked out (null: too many). */
function takeWholeList(games: Game[], steps?: GameChange[] | null): void {
  // After a first screenful, the whole list is all new.
  if (steps === undefined) steps = store.gamesComplete ? listChanges(store.games, games) : null;
  if (steps) changeGames(steps);
  else store.games = games;
}

function hasFolders(): boolean {
  return (store.settings?.folders?.length ?? 0) > 0;
}

// ---------------------------------------------------------------------------------------------
// Settings, games, engines

const ACCENT = /^#[0-9a-f]{6}$/i;

export function applySettings(settings: Settings): void {
  store.settings = settings;
  setLocale(chooseLocale(settings.language));
  const root = document.documentElement;
  root.dataset.theme = settings.theme ? settings.theme : 'dark';
  configureNavigation({
    deadzone: typeof settings.gamepad_deadzone === 'number' ? settings.gamepad_deadzone : 0.35,
    swap: !!settings.gamepad_swap_ab,
  });
  const accent = settings.accent;
  if (typeof accent === 'string' && ACCENT.test(accent)) {
    root.style.setProperty('--accent', accent);
    root.style.setProperty('--accent-muted', `color-mix(in srgb, ${accent} 30%, var(--surface))`);
  } else {
    root.style.removeProperty('--accent');
    root.style.removeProperty('--accent-muted');
  }
}

export async function reloadSettings(): Promise<Settings> {
  const s = await cmd.getSettings();
  applySettings(s);
  return s;
}

export async function refreshEngines(): Promise<void> {
  try {
    store.engines = (await cmd.enginesStatus()) ?? {};
  } catch {
    store.engines = {};
  }
}

// The whole list reaches the page in pieces, each small enough to be parsed and put in order
// between two frames (a single reply of 100,000 games holds the page for seconds). The program first
// tells where the pieces end, then the page asks for them in turn, the next one while it sorts one
// in, so that the program reads it meanwhile. The store keeps what it shows until the last piece is
// in, then takes the whole list at once.

/** Games per piece of the whole list. */
export const LIST_PIECE = 1000;
/** Pieces asked for beyond the one the page waits for or sorts in. The program reads several at once
 *  and the engine's socket takes their replies in turn: in the program's window, 100,000 games came
 *  through in 1.3 s with one ahead and 0.85 s with three. Each reply waiting in the page's queue is
 *  parsed in its turn ahead of a key typed meanwhile, a few milliseconds each, so more would buy
 *  little for the keys' wait. */
export const PIECES_AHEAD = 3;
/** Pieces asked for ahead until the start-up's first screenful is drawn: their replies, parsed
 *  meanwhile, would lengthen the frame that first shows the cards. */
export const PIECES_AHEAD_AT_FIRST = 1;
/** Games from which the views' first work on a whole list is made ahead: a smaller list lands in a frame. */
export const PREPARE_AHEAD_FROM = 10_000;
/** The first screenful of a start-up, asked before the rest so that cards show at once. */
export const FIRST_SCREENFUL = 300;

// Changes made to single games while a whole list is on its way (null: the game left), made again
// on that list when it lands: its pieces may have been read before them.
let edits: Map<number, Partial<Game> | null> | null = null;
let editCount = 0;
let loadSerial = 0;
let latestLoad: Promise<void> = Promise.resolve();
// True from a start-up's beginning until its first screenful is drawn.
let firstScreenPending = false;

/** The piece of the list between two places (none: the list's start or end). */
function pieceBetween(after: cmd.ListPlace | undefined, until: cmd.ListPlace | undefined): Promise<GameColumns> {
  const options: cmd.ListGamesOptions = {};
  if (after) [options.afterTitle, options.afterId] = after;
  if (until) [options.untilTitle, options.untilId] = until;
  const piece = cmd.listGameColumns(options);
  // Not awaited yet when a later load takes over, or when an earlier piece fails.
  piece.catch(() => {});
  return piece;
}

// The load's steps, marked in the page's performance timeline for the benchmark to read; each load
// clears the marks of the one before.
type LoadStep = 'list:start' | 'list:piece-in' | 'list:piece-added' | 'list:whole';
const LOAD_STEPS: LoadStep[] = ['list:start', 'list:piece-in', 'list:piece-added', 'list:whole'];
const mark = (step: LoadStep) => performance.mark(step);

interface WholeList {
  games: Game[];
  /** What makes the shown list into `games`, when known (null: too many changes to follow). */
  steps?: GameChange[] | null;
}

/** The whole list; null once a later load has started. */
async function readWholeList(current: () => boolean): Promise<WholeList | null> {
  for (const step of LOAD_STEPS) performance.clearMarks(step);
  mark('list:start');
  const places = await cmd.listPlaces(LIST_PIECE);
  if (!current()) return null;
  const count = places.length + 1;
  const pieces: Promise<GameColumns>[] = [];
  // Read again over a whole list shown: unchanged games are taken from it.
  const builder = new ListBuilder(store.gamesComplete && store.games.length > 0 ? store.games : null);
  for (let i = 0; i < count; i++) {
    const ahead = firstScreenPending ? PIECES_AHEAD_AT_FIRST : PIECES_AHEAD;
    while (pieces.length < Math.min(count, i + 1 + ahead)) {
      const k = pieces.length;
      pieces.push(pieceBetween(places[k - 1], places[k]));
    }
    const columns = await pieces[i];
    // Reading a piece, making its records and sorting them in are tasks of their own: in the
    // program's window a key waits for the task under way, and each key for the one before. A list
    // of one piece is small enough to take in one.
    if (count > 1) await nextTask();
    if (!current()) return null;
    const piece = gamesFromColumns(columns);
    if (count > 1) await nextTask();
    if (!current()) return null;
    mark('list:piece-in');
    builder.add(piece);
    mark('list:piece-added');
  }
  // The changes from the shown list, once worked out (null: too many to follow).
  let steps: GameChange[] | null | undefined;
  if (!builder.sortIn(0)) {
    // Games taken from the shown list wait for their title order: the views need none when the
    // list differs from the shown one in a few games.
    const games = builder.finish(edits ?? undefined);
    steps = store.gamesComplete ? listChanges(store.games, games) : null;
    if (steps) {
      mark('list:whole');
      return { games, steps };
    }
    while (!builder.sortIn()) {
      await nextTask();
      if (!current()) return null;
    }
  }
  let games = builder.finish(edits ?? undefined);
  // What the views first show of a large list, made ahead a part a task.
  const edited = editCount;
  for (const parts = prepareAhead(games); games.length >= PREPARE_AHEAD_FROM && !parts.next().done; ) {
    await nextTask();
    if (!current()) return null;
  }
  // A game changed meanwhile: the list takes it, and the views make their part themselves.
  if (editCount !== edited) games = builder.finish(edits ?? undefined);
  mark('list:whole');
  return { games, steps };
}

function loadGames(): Promise<void> {
  const serial = ++loadSerial;
  const current = () => serial === loadSerial;
  edits ??= new Map();
  const load = (async (): Promise<void> => {
    let whole: WholeList | null;
    try {
      whole = await readWholeList(current);
    } catch (e) {
      if (!current()) return latestLoad;
      edits = null;
      throw e;
    }
    // A later load replaces this one: its end is this one's end.
    if (whole === null) return latestLoad;
    edits = null;
    takeWholeList(whole.games, whole.steps);
    store.gamesComplete = true;
    store.overview = null;
    // Ready for the first details opened.
    indexLater();
  })();
  latestLoad = load;
  return load;
}

/** Leaves the load under way: its list and its failure go nowhere. */
function dropLoad(): void {
  loadSerial++;
  edits = null;
  latestLoad = Promise.resolve();
}

export async function reloadGames(): Promise<void> {
  await loadGames();
  store.running = await cmd.runningGames();
  await refreshEngines();
}

/** Reads one game again and puts its record in the store; a game gone from the library leaves it. */
export async function refreshGame(id: number): Promise<void> {
  const [game] = await cmd.listGames({ gameId: id, fields: 'list' });
  if (game) patchGame(id, game);
  else removeGame(id);
}

function overviewOf(stats: LibraryStats | null, lastPlayed: Game[] | null, lastAdded: Game[] | null): LibraryOverview | null {
  if (!stats) return null;
  return {
    total: stats.total,
    bySystem: Object.fromEntries(stats.by_system ?? []),
    missing: stats.missing,
    lastPlayed,
    lastAdded,
  };
}

// ---------------------------------------------------------------------------------------------
// Scans

// The scan under way: a folder added during it may be missing from its walk.
let scanRun: Promise<void> | null = null;

export function scanAndEnrich(quiet = false): Promise<void> {
  if (store.scanning) return Promise.resolve();
  const run = runScan(quiet).finally(() => {
    if (scanRun === run) scanRun = null;
  });
  scanRun = run;
  return run;
}

/** A scan that walks the folders as they are now: it waits for the scan under way, if any. When
 *  another starts meanwhile, that one already walks them and this one is dropped. */
export async function scanAfterCurrent(quiet = false): Promise<void> {
  if (scanRun) await scanRun;
  await scanAndEnrich(quiet);
}

async function runScan(quiet: boolean): Promise<void> {
  store.scanning = true;
  store.scanCount = 0;
  try {
    const report = await cmd.scanLibrary();
    if (report.missing_folders?.length) {
      showToast(t('lib.missingFolders', { folders: report.missing_folders.join(', ') }), 'error', 9000);
    }
    if (!quiet) {
      showToast(
        t('lib.scanDone', { added: report.added, known: report.known, missing: report.missing_files }),
        'success',
      );
      if (report.skipped) showToast(t('lib.scanSkipped', { n: report.skipped }), 'info');
    }
    await followScan(report.changed);
    store.meta.active = true;
    // A lookup that filled no game changed nothing the views show: no second reading of the list.
    let filled = true;
    try {
      const r = await cmd.enrichMissingMetadata();
      filled = !!r?.updated;
      if (!quiet && (r.updated || r.failed)) {
        showToast(t('lib.metaDone', { updated: r.updated, failed: r.failed }), r.failed ? 'warn' : 'success');
      }
    } catch (e) {
      showError(e);
    } finally {
      store.meta.active = false;
    }
    if (filled) await reloadGames();
  } catch (e) {
    showError(e, 8000);
  } finally {
    store.scanning = false;
  }
}

/** The games a scan changed, read again one by one and put in the shown list; the whole list is read
 *  again when the scan could not name them, when they are more than the views follow one by one, or
 *  when the shown list is not whole. A scan that changed nothing reads no game. */
async function followScan(changed: number[] | null | undefined): Promise<void> {
  if (!Array.isArray(changed) || changed.length > MAX_FOLLOWED_CHANGES || !store.gamesComplete || edits) {
    await reloadGames();
    return;
  }
  if (changed.length > 0) {
    const records = await Promise.all(changed.map((id) => cmd.listGames({ gameId: id, fields: 'list' })));
    const read = new Map<number, Game | null>(changed.map((id, i) => [id, records[i][0] ?? null]));
    // A load started meanwhile reads the games as the scan left them.
    if (!edits) changeGames(changesOfGames(store.games, read));
    if (store.detailId !== null && read.get(store.detailId) === null) store.detailId = null;
  }
  store.running = await cmd.runningGames();
  await refreshEngines();
}

// Browsers fire a timer with a longer delay at once; keep the interval within what they honour.
export const MAX_TIMER_MS = 2 ** 31 - 1;
let autoScanTimer: ReturnType<typeof setInterval> | null = null;

export function scheduleAutoScan(): void {
  if (autoScanTimer !== null) clearInterval(autoScanTimer);
  autoScanTimer = null;
  const minutes = store.settings?.auto_scan_minutes;
  if (typeof minutes !== 'number' || !(minutes >= 1)) return;
  const ms = Math.min(minutes * 60_000, MAX_TIMER_MS);
  autoScanTimer = setInterval(() => {
    if (document.hidden || store.scanning || store.running.length > 0 || !hasFolders()) return;
    void scanAndEnrich(true);
  }, ms);
}

// ---------------------------------------------------------------------------------------------
// Game actions

export async function playGame(game: Game): Promise<void> {
  try {
    await cmd.launchGame(game.id);
  } catch (e) {
    showError(e, 8000);
  }
}

export async function stopGame(game: Game): Promise<void> {
  try {
    await cmd.stopGame(game.id);
  } catch (e) {
    showError(e);
  }
}

export async function toggleFavorite(game: Game): Promise<void> {
  const old = !!(findGame(game.id) ?? game).favorite;
  patchGame(game.id, { favorite: !old });
  try {
    await cmd.setFavorite(game.id, !old);
  } catch (e) {
    patchGame(game.id, { favorite: old });
    showError(e);
  }
}

export async function renameGame(game: Game, title: string): Promise<void> {
  try {
    await cmd.renameGame(game.id, title);
    patchGame(game.id, { title: title.trim(), title_locked: true });
  } catch (e) {
    showError(e);
  }
}

export async function setCover(game: Game, path: string | null): Promise<void> {
  try {
    const cover = await cmd.setGameCover(game.id, path);
    if (path === null) {
      patchGame(game.id, { cover_path: cover, cover_version: null });
      const report = await cmd.enrichMissingMetadata();
      // The lookup fills every game still without metadata, not only this one.
      if ((report?.updated ?? 0) > 1) {
        await reloadGames();
        return;
      }
    }
    // The record brings the new file's version with its path.
    await refreshGame(game.id);
  } catch (e) {
    showError(e);
  }
}

export async function setRating(game: Game, n: number): Promise<void> {
  const old = (findGame(game.id) ?? game).rating ?? 0;
  const next = n === old ? 0 : n;
  patchGame(game.id, { rating: next });
  try {
    await cmd.setRating(game.id, next);
  } catch (e) {
    patchGame(game.id, { rating: old });
    showError(e);
  }
}

export async function saveNotes(game: Game, text: string): Promise<void> {
  try {
    await cmd.setNotes(game.id, text);
    patchGame(game.id, { notes: text.trim() || null });
  } catch (e) {
    showError(e);
  }
}

export async function saveTags(game: Game, tags: string[]): Promise<void> {
  try {
    const stored = await cmd.setTags(game.id, tags);
    patchGame(game.id, { tags: stored });
  } catch (e) {
    showError(e);
  }
}

export async function saveLaunchArgs(game: Game, text: string): Promise<void> {
  try {
    await cmd.setLaunchArgs(game.id, text);
    patchGame(game.id, { launch_args: text.trim() || null });
  } catch (e) {
    showError(e);
  }
}

/** Adds a library folder and, unless told otherwise, scans it; answers whether it was added. */
export async function addFolder(path: string, { scan = true }: { scan?: boolean } = {}): Promise<boolean> {
  try {
    const added = await cmd.addLibraryPath(path);
    showToast(t('toast.folderAdded', { path: added }), 'success');
    await reloadSettings();
    if (scan) void scanAfterCurrent(false);
    return true;
  } catch (e) {
    showError(e);
    return false;
  }
}

export async function hideGame(game: Game): Promise<void> {
  try {
    await cmd.hideGame(game.id);
    removeGame(game.id);
  } catch (e) {
    showError(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Events and start-up

function onGameStarted(p: GameStartedPayload) {
  if (!store.running.includes(p.game_id)) store.running.push(p.game_id);
  const g = findGame(p.game_id);
  if (g) showToast(t('game.started', { title: g.title }), 'info', 2500);
}

function onGameExited(p: GameExitedPayload) {
  store.running = store.running.filter((id) => id !== p.game_id);
  const title = findGame(p.game_id)?.title ?? '';
  if (p.failed) {
    const head = t('game.failed', { title });
    showToast(p.detail ? `${head}\n${p.detail}` : head, 'error', 12000);
  } else if (p.secs >= 10) {
    showToast(t('game.exited', { title, time: formatDuration(p.secs) }), 'info');
  }
  // Only this game changed: its play time and count, its last play.
  refreshGame(p.game_id).catch(() => {});
}

function onLibraryChanged() {
  if (!store.scanning && hasFolders()) void scanAndEnrich(true);
}

function onScanProgress(p: ScanProgressPayload) {
  store.scanCount = p.count;
}

function onMetadataProgress(p: MetadataProgressPayload) {
  store.meta = { ...p, active: p.done < p.total };
}

let listening = false;

async function registerListeners(): Promise<void> {
  await Promise.all([
    listen<GameStartedPayload>('game-started', onGameStarted),
    listen<GameExitedPayload>('game-exited', onGameExited),
    listen('library-changed', onLibraryChanged),
    listen<ScanProgressPayload>('scan-progress', onScanProgress),
    listen<MetadataProgressPayload>('metadata-progress', onMetadataProgress),
  ]);
}

export function startApp(): Promise<void> {
  const started = start();
  // What the page can do without waits for the library.
  noteStartup(started);
  return started;
}

async function start(): Promise<void> {
  // A large library takes a second or two to reach the page whole: it is asked for first, beside the
  // settings, and a first screenful comes meanwhile in a small reply, so the cards show while the rest
  // is on its way; what the views draw around them (the library's totals, the rows of recent games),
  // the emulators and the running games come with it, so that it is in place from the start and
  // nothing moves when the rest lands.
  const serial = loadSerial + 1;
  firstScreenPending = true;
  const whole = loadGames();
  let wholeIn = false;
  let dropped = false;
  whole.then(
    () => void (wholeIn = true),
    () => {},
  );
  try {
    await reloadSettings();
  } catch {
    setLocale(chooseLocale(null));
    document.documentElement.dataset.theme = 'dark';
  }
  try {
    store.systems = await cmd.listSystems();
  } catch (e) {
    showError(e);
  }
  try {
    const row = (order: 'last_played' | 'added_at') =>
      cmd.listGames({ limit: ROW_LENGTH, fields: 'list', order }).catch(() => null);
    const [games, stats, lastPlayed, lastAdded] = await Promise.all([
      cmd.listGames({ limit: FIRST_SCREENFUL, fields: 'list' }),
      cmd.libraryStats().catch(() => null),
      row('last_played'),
      row('added_at'),
      refreshEngines(),
      cmd.runningGames().then(
        (ids) => {
          store.running = ids;
        },
        () => {},
      ),
    ]);
    if (!wholeIn) {
      const fits = games.length < FIRST_SCREENFUL;
      // The whole library is in the first screenful: the whole list is not needed.
      if (fits && serial === loadSerial) {
        dropLoad();
        dropped = true;
      }
      store.overview = fits ? null : overviewOf(stats, lastPlayed, lastAdded);
      store.gamesComplete = fits;
      store.games = games;
    }
  } catch {
    // Busy, say: the whole list's failure is the one shown.
    if (!wholeIn) store.gamesComplete = false;
  }
  store.ready = true;
  void afterFrame().then(() => void (firstScreenPending = false));
  if (!listening) {
    listening = true;
    await registerListeners();
  }
  try {
    await whole;
  } catch (e) {
    if (!dropped) showError(e);
  }
  if (store.settings?.auto_scan === true && hasFolders()) void scanAndEnrich(true);
  scheduleAutoScan();
}

/** Back to the state of a fresh page load (tests). */
export function resetStore(): void {
  Object.assign(store, initial());
  toastQueue.reset();
  edits = null;
  loadSerial++;
  latestLoad = Promise.resolve();
  listening = false;
  firstScreenPending = false;
  resetAfterStart();
  scanRun = null;
  if (autoScanTimer !== null) clearInterval(autoScanTimer);
  autoScanTimer = null;
}
