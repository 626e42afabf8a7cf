// The one module that reaches the program. Everything else in the page goes through
// `invoke` (the program's commands), `listen` (its events) and the shell helpers below.
//
// Wire format: one WebSocket at /bridge, opened after POST /session has swapped the start-up
// token for a session cookie. Requests are {"id","cmd","args"} or {"id","shell","args"},
// replies {"id","ok"} / {"id","err"}, events {"event","payload"}.
//
// When the socket drops: calls already sent are rejected with LOST_CONNECTION (the program may
// or may not have run them, and running launch_game or create_backup twice is worse than an
// error toast); calls made while no socket is open wait and go out, in order, once the next
// connection opens. Reconnection retries with a growing delay (see RETRY_*).
//
// A call whose reply never comes (a message the program could not read, a reply lost) gives up
// after a time-out chosen by its kind (callTimeoutMs), so no button stays busy for good.
//
// When the program refuses the session (it was restarted, so the page's token or cookie belongs
// to a run that is gone), retrying can never succeed: every waiting call is rejected with
// LOST_CONNECTION, the transport closes for good and the page is told (onSessionRefused).

import { t } from './i18n.svelte';

export type Args = Record<string, unknown>;
export type Handler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

export interface Transport {
  invoke<T = unknown>(cmd: string, args?: Args): Promise<T>;
  shell<T = unknown>(name: string, args?: Args): Promise<T>;
  listen<T = unknown>(event: string, handler: Handler<T>): Promise<Unlisten>;
}

export const LOST_CONNECTION = 'Connexion au programme perdue';
export const RETRY_FIRST_MS = 200;
export const RETRY_MAX_MS = 5000;

/** Every call but the long ones below answers within seconds; minutes mean it never will. */
export const CALL_TIMEOUT_MS = 5 * 60_000;
/** Jobs that may run for hours on a large library or a slow network, and services that wait
 *  for the user (dialogs, a keyring that asks to be unlocked). */
export const LONG_CALL_TIMEOUT_MS = 24 * 60 * 60_000;
const LONG_CALLS = new Set([
  'scan_library',
  'enrich_missing_metadata',
  'install_engine',
  'install_all_engines',
  'update_engine',
  'install_vita_package',
  'create_backup',
  'restore_backup',
  'import_library',
  'export_library',
  'export_csv',
  'list_system_images',
  'create_avd',
  'install_apk',
  'install_system_image',
  'pick_path',
  'secrets_status',
  'dialog.open',
  'dialog.save',
  'dialog.message',
  'updater.install',
  'updater.downloadAndInstall',
]);

/** How long a call of that command or shell service waits for its reply. */
export function callTimeoutMs(name: string): number {
  return LONG_CALLS.has(name) ? LONG_CALL_TIMEOUT_MS : CALL_TIMEOUT_MS;
}

/** The error of a call that got no reply in time. */
export function noReplyText(name: string): string {
  return `Pas de réponse du programme à temps (${name})`;
}

const NO_REPLY = /^Pas de réponse du programme à temps \((.*)\)$/s;

/** The text to show for a rejected call: commands reject with the program's own message, which
 *  stays as it is; the page's own two are shown in the page's language. */
export function errorText(e: unknown): string {
  if (e === LOST_CONNECTION) return t('bridge.lost');
  const noReply = typeof e === 'string' ? NO_REPLY.exec(e) : null;
  if (noReply) return t('bridge.noAnswer', { name: noReply[1] });
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

// ---------------------------------------------------------------------------------------------
// Token hand-over

interface TokenSource {
  __LUMAVRIK_TOKEN__?: unknown;
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
}

/** Reads the session token (injected script first, then the address fragment) and removes
 *  the fragment from the address bar so it is neither bookmarked nor shown. */
export function takeToken(win: TokenSource): string | null {
  const injected = win.__LUMAVRIK_TOKEN__;
  const hash = win.location.hash.startsWith('#') ? win.location.hash.slice(1) : win.location.hash;
  if (hash) {
    try {
      win.history.replaceState(null, '', win.location.pathname + win.location.search);
    } catch {
      // Some embedders refuse history changes; the token still works.
    }
  }
  if (typeof injected === 'string' && injected) return injected;
  return hash ? decodeURIComponent(hash) : null;
}

// ---------------------------------------------------------------------------------------------
// Socket transport

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

/** What the program says of the page's session: a refusal is final. */
export type SessionAnswer = 'open' | 'refused';

export interface SocketDeps {
  /** Builds the socket; defaults to the browser's WebSocket. */
  openSocket?: (url: string) => SocketLike;
  /** Swaps the token for the session cookie; defaults to fetch POST /session. Rejects when the
   *  program cannot be reached. */
  startSession?: (token: string) => Promise<SessionAnswer | void>;
  /** Asks whether the session cookie is still good after a socket failed to open; defaults to a
   *  plain GET /bridge. Rejects when the program cannot be reached. */
  checkSession?: () => Promise<SessionAnswer>;
  /** Told once when the session is refused. */
  onRefused?: () => void;
  /** "ws://127.0.0.1:PORT/bridge" by default, from the page's own address. */
  url?: string;
  token?: string | null;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (h: unknown) => void;
}

interface Pending {
  frame: string;
  sent: boolean;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
  timer: unknown;
}

export interface SocketTransport extends Transport {
  /** Starts connecting (also done by the first call). */
  connect(): void;
  /** Closes the socket for good and rejects every call still waiting. */
  close(): void;
  readonly connected: boolean;
}

function defaultUrl(): string {
  const proto = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${proto}://${location.host}/bridge`;
}

async function defaultStartSession(token: string): Promise<SessionAnswer> {
  const r = await fetch('/session', {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    credentials: 'same-origin',
  });
  // 401: a token of another run of the program.
  return r.status === 401 || r.status === 403 ? 'refused' : 'open';
}

async function defaultCheckSession(): Promise<SessionAnswer> {
  // Without the upgrade headers the program answers 426 to a good session and 403 to none.
  const r = await fetch('/bridge', { credentials: 'same-origin', cache: 'no-store' });
  return r.status === 403 ? 'refused' : 'open';
}

export function createSocketTransport(deps: SocketDeps = {}): SocketTransport {
  const openSocket = deps.openSocket ?? ((url: string) => new WebSocket(url) as unknown as SocketLike);
  const startSession = deps.startSession ?? defaultStartSession;
  const checkSession = deps.checkSession ?? defaultCheckSession;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const token = deps.token ?? null;

  let socket: SocketLike | null = null;
  let open = false;
  let started = false;
  let closed = false;
  let retryDelay = RETRY_FIRST_MS;
  let retryTimer: unknown = null;
  let nextId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<Handler<unknown>>>();

  function scheduleRetry() {
    if (closed || retryTimer !== null) return;
    const delay = retryDelay;
    retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
    retryTimer = setTimer(() => {
      retryTimer = null;
      void attempt();
    }, delay);
  }

  /** Takes the call out of the waiting ones; its reply or error is the caller's to give. */
  function settle(id: number, p: Pending) {
    pending.delete(id);
    clearTimer(p.timer);
  }

  function shutDown() {
    closed = true;
    if (retryTimer !== null) clearTimer(retryTimer);
    retryTimer = null;
    const ws = socket;
    socket = null;
    open = false;
    ws?.close();
    for (const [id, p] of [...pending]) {
      settle(id, p);
      p.reject(LOST_CONNECTION);
    }
  }

  function refuse() {
    if (closed) return;
    shutDown();
    deps.onRefused?.();
  }

  // A socket that never opened: the program is gone (retry) or no longer knows this page.
  async function probe() {
    let answer: SessionAnswer = 'open';
    try {
      answer = await checkSession();
    } catch {
      // Unreachable: it may come back.
    }
    if (answer === 'refused') refuse();
    else scheduleRetry();
  }

  async function attempt() {
    if (closed) return;
    // A reload keeps the cookie but has lost the fragment; then the socket goes straight out.
    if (token) {
      let answer: SessionAnswer | void = 'open';
      try {
        answer = await startSession(token);
      } catch {
        // The socket attempt below fails too when the program is gone, and that retries.
      }
      if (answer === 'refused') {
        refuse();
        return;
      }
    }
    if (closed) return;
    let ws: SocketLike;
    try {
      ws = openSocket(deps.url ?? defaultUrl());
    } catch {
      scheduleRetry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      open = true;
      retryDelay = RETRY_FIRST_MS;
      for (const p of pending.values()) {
        if (!p.sent) {
          p.sent = true;
          ws.send(p.frame);
        }
      }
    };
    ws.onmessage = (ev) => {
      if (socket === ws) receive(ev.data);
    };
    ws.onerror = () => {
      // onclose follows and does the work.
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      const wasOpen = open;
      socket = null;
      open = false;
      for (const [id, p] of [...pending]) {
        if (p.sent) {
          settle(id, p);
          p.reject(LOST_CONNECTION);
        }
      }
      if (wasOpen) scheduleRetry();
      else void probe();
    };
  }

  function receive(data: unknown) {
    if (typeof data !== 'string') return;
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') {
      const set = listeners.get(msg.event);
      if (!set) return;
      const payload = msg.payload ?? null;
      for (const h of [...set]) {
        try {
          h(payload);
        } catch (e) {
          // One broken listener must not starve the others; the page's error hook logs it.
          queueMicrotask(() => {
            throw e;
          });
        }
      }
      return;
    }
    if (typeof msg.id !== 'number') return;
    const p = pending.get(msg.id);
    if (!p) return;
    settle(msg.id, p);
    if ('err' in msg) p.reject(typeof msg.err === 'string' ? msg.err : errorText(msg.err));
    else p.resolve(msg.ok ?? null);
  }

  function ensureStarted() {
    if (started || closed) return;
    started = true;
    void attempt();
  }

  function call<T>(key: 'cmd' | 'shell', name: string, args: Args): Promise<T> {
    if (closed) return Promise.reject(LOST_CONNECTION);
    ensureStarted();
    const id = nextId++;
    const frame = JSON.stringify({ id, [key]: name, args });
    return new Promise<T>((resolve, reject) => {
      const p: Pending = { frame, sent: false, resolve: resolve as (v: unknown) => void, reject, timer: null };
      pending.set(id, p);
      // A late reply finds no call waiting and is ignored.
      p.timer = setTimer(() => {
        if (pending.get(id) !== p) return;
        pending.delete(id);
        reject(noReplyText(name));
      }, callTimeoutMs(name));
      if (open && socket) {
        p.sent = true;
        socket.send(frame);
      }
    });
  }

  return {
    invoke: (cmd, args = {}) => call('cmd', cmd, args),
    shell: (name, args = {}) => call('shell', name, args),
    listen<T>(event: string, handler: Handler<T>) {
      ensureStarted();
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = handler as Handler<unknown>;
      set.add(h);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(h);
      });
    },
    connect: ensureStarted,
    close: shutDown,
    get connected() {
      return open;
    },
  };
}

// ---------------------------------------------------------------------------------------------
// In-memory double for tests

export interface CallRecord {
  cmd?: string;
  shell?: string;
  args: Args;
}

export interface MemoryTransport extends Transport {
  /** Every call in order. */
  calls: CallRecord[];
  /** Answers a command; a thrown value (or rejected promise) becomes the error reply. */
  handle(cmd: string, impl: (args: Args) => unknown): void;
  handleShell(name: string, impl: (args: Args) => unknown): void;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function createMemoryTransport(): MemoryTransport {
  const cmds = new Map<string, (args: Args) => unknown>();
  const shells = new Map<string, (args: Args) => unknown>();
  const listeners = new Map<string, Set<Handler<unknown>>>();
  const calls: CallRecord[] = [];

  async function run(impl: ((a: Args) => unknown) | undefined, missing: string, args: Args) {
    if (!impl) throw missing;
    try {
      return (await impl(args)) ?? null;
    } catch (e) {
      throw errorText(e);
    }
  }

  return {
    calls,
    invoke<T>(cmd: string, args: Args = {}) {
      calls.push({ cmd, args });
      return run(cmds.get(cmd), `Command ${cmd} not found`, args) as Promise<T>;
    },
    shell<T>(name: string, args: Args = {}) {
      calls.push({ shell: name, args });
      return run(shells.get(name), `Service ${name} introuvable`, args) as Promise<T>;
    },
    listen<T>(event: string, handler: Handler<T>) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = handler as Handler<unknown>;
      set.add(h);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(h);
      });
    },
    handle: (cmd, impl) => void cmds.set(cmd, impl),
    handleShell: (name, impl) => void shells.set(name, impl),
    emit(event, payload = null) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}

// ---------------------------------------------------------------------------------------------
// The page's transport

let active: Transport | null = null;
let pageToken: string | null = null;
let refused = false;
const refusedHandlers = new Set<() => void>();

function markRefused() {
  if (refused) return;
  refused = true;
  for (const h of [...refusedHandlers]) h();
}

/** Calls the handler once the program has refused this page's session (at once if it already
 *  has): the page must then be reopened from the program. */
export function onSessionRefused(handler: () => void): Unlisten {
  if (refused) {
    handler();
    return () => {};
  }
  refusedHandlers.add(handler);
  return () => void refusedHandlers.delete(handler);
}

if (typeof window !== 'undefined' && typeof history !== 'undefined') {
  pageToken = takeToken(window as unknown as TokenSource);
}

function transport(): Transport {
  if (!active) active = createSocketTransport({ token: pageToken, onRefused: markRefused });
  return active;
}

/** Replaces the transport (tests use the in-memory double). */
export function useTransport(t: Transport | null): void {
  active = t;
}

export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return transport().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: Handler<T>): Promise<Unlisten> {
  return transport().listen<T>(event, handler);
}

export function shell<T = unknown>(name: string, args: Args = {}): Promise<T> {
  return transport().shell<T>(name, args);
}

// ---------------------------------------------------------------------------------------------
// Shell services

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface AppInfo {
  version: string;
  identifier: string;
  headless: boolean;
}

/** The chosen path, or null when the user cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return shell<string | null>('dialog.open', { directory: false, ...options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return shell<string | null>('dialog.save', { ...options });
}

/** Logical (CSS) pixels. */
export function setWindowSize(width: number, height: number): Promise<void> {
  return shell<void>('window.setSize', { width, height });
}

export function appInfo(): Promise<AppInfo> {
  return shell<AppInfo>('app.info');
}

export function restartApp(): Promise<void> {
  return shell<void>('app.restart');
}

export function checkUpdate<T = unknown>(): Promise<T> {
  return shell<T>('updater.check');
}

export function installUpdate<T = unknown>(args: Args = {}): Promise<T> {
  return shell<T>('updater.install', args);
}

export type DragDropKind = 'enter' | 'over' | 'drop' | 'leave';

export interface DragDropEvent {
  type: DragDropKind;
  paths: string[];
}

/** Drags and drops over the window, with the real paths of the dropped files. */
export function onDragDrop(handler: (ev: DragDropEvent) => void): Promise<Unlisten> {
  return listen<DragDropEvent>('shell.drag-drop', (p) => {
    if (!p || typeof p !== 'object') return;
    handler({ type: p.type, paths: Array.isArray(p.paths) ? p.paths : [] });
  });
}

/** Address under which the program serves a cover file of the data folder. */
export function assetUrl(path: string): string {
  return '/asset/' + encodeURIComponent(path);
}
