import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import {
  createSocketTransport,
  createMemoryTransport,
  takeToken,
  assetUrl,
  LOST_CONNECTION,
  RETRY_FIRST_MS,
  CALL_TIMEOUT_MS,
  LONG_CALL_TIMEOUT_MS,
  noReplyText,
  type SocketLike,
  type SessionAnswer,
} from './bridge';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(public url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.drop();
  }
  accept() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  reply(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
}

function setup(token: string | null = 'tok') {
  const sockets: FakeSocket[] = [];
  const sessions: string[] = [];
  // What the program answers to POST /session and to the cookie check; "gone" is unreachable.
  const program = { session: 'open' as SessionAnswer | 'gone', cookie: 'open' as SessionAnswer | 'gone', checks: 0, refusals: 0 };
  const t = createSocketTransport({
    url: 'ws://127.0.0.1:4000/bridge',
    token,
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    startSession: async (tok) => {
      sessions.push(tok);
      if (program.session === 'gone') throw new TypeError('Failed to fetch');
      return program.session;
    },
    checkSession: async () => {
      program.checks++;
      if (program.cookie === 'gone') throw new TypeError('Failed to fetch');
      return program.cookie;
    },
    onRefused: () => program.refusals++,
  });
  return { t, sockets, sessions, program };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe('socket transport', () => {
  it('opens the session with the token before the socket, then sends queued calls in order', async () => {
    const { t, sockets, sessions } = setup('abc');
    const a = t.invoke('list_games');
    const b = t.shell('app.info');
    const c = t.invoke('set_favorite', { gameId: 3, favorite: true });
    await flush();
    expect(sessions).toEqual(['abc']);
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe('ws://127.0.0.1:4000/bridge');
    expect(sockets[0].sent).toEqual([]);
    sockets[0].accept();
    expect(sockets[0].sent).toEqual([
      { id: 1, cmd: 'list_games', args: {} },
      { id: 2, shell: 'app.info', args: {} },
      { id: 3, cmd: 'set_favorite', args: { gameId: 3, favorite: true } },
    ]);
    // Replies may arrive in any order; each goes to its own call.
    sockets[0].reply({ id: 3, ok: null });
    sockets[0].reply({ id: 1, ok: [{ id: 7 }] });
    sockets[0].reply({ id: 2, err: 'indisponible' });
    await expect(a).resolves.toEqual([{ id: 7 }]);
    await expect(b).rejects.toBe('indisponible');
    await expect(c).resolves.toBeNull();
  });

  it('without a token goes straight to the socket (a reload keeps the cookie)', async () => {
    const { t, sockets, sessions } = setup(null);
    t.connect();
    await flush();
    expect(sessions).toEqual([]);
    expect(sockets).toHaveLength(1);
  });

  it('delivers events and replies in arrival order', async () => {
    const { t, sockets } = setup();
    const seen: string[] = [];
    await t.listen<{ game_id: number }>('game-started', (p) => seen.push(`event ${p.game_id}`));
    await flush();
    sockets[0].accept();
    const launch = t.invoke('launch_game', { gameId: 5 }).then(() => seen.push('reply'));
    sockets[0].reply({ event: 'game-started', payload: { game_id: 5 } });
    sockets[0].reply({ id: 1, ok: null });
    await launch;
    expect(seen).toEqual(['event 5', 'reply']);
  });

  it('stops delivering to a removed listener and keeps other listeners when one throws', async () => {
    const { t, sockets } = setup();
    const got: unknown[] = [];
    const un = await t.listen('scan-progress', (p) => got.push(p));
    await t.listen('scan-progress', () => {
      throw new Error('broken view');
    });
    const other: unknown[] = [];
    await t.listen('scan-progress', (p) => other.push(p));
    await flush();
    sockets[0].accept();
    const errors: unknown[] = [];
    const onErr = (e: unknown) => errors.push(e);
    process.on('uncaughtException', onErr);
    sockets[0].reply({ event: 'scan-progress', payload: { count: 20 } });
    un();
    sockets[0].reply({ event: 'scan-progress', payload: { count: 40 } });
    await flush();
    process.off('uncaughtException', onErr);
    expect(got).toEqual([{ count: 20 }]);
    expect(other).toEqual([{ count: 20 }, { count: 40 }]);
  });

  it('ignores garbage frames and replies to unknown ids', async () => {
    const { t, sockets } = setup();
    const p = t.invoke('list_games');
    await flush();
    sockets[0].accept();
    sockets[0].onmessage?.({ data: 'not json' });
    sockets[0].reply({ id: 99, ok: 1 });
    sockets[0].reply({ id: 1, ok: [] });
    await expect(p).resolves.toEqual([]);
  });

  describe('reconnection', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('rejects calls in flight, queues new ones, and reconnects with a new session', async () => {
      const { t, sockets, sessions } = setup('tok');
      t.connect();
      await vi.advanceTimersByTimeAsync(0);
      sockets[0].accept();
      const inFlight = t.invoke('launch_game', { gameId: 1 });
      expect(sockets[0].sent).toHaveLength(1);
      sockets[0].drop();
      await expect(inFlight).rejects.toBe(LOST_CONNECTION);
      expect(t.connected).toBe(false);

      const later = t.invoke('list_games');
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS - 1);
      expect(sockets).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(sockets).toHaveLength(2);
      expect(sessions).toEqual(['tok', 'tok']);
      sockets[1].accept();
      expect(sockets[1].sent).toEqual([{ id: 2, cmd: 'list_games', args: {} }]);
      sockets[1].reply({ id: 2, ok: [] });
      await expect(later).resolves.toEqual([]);
    });

    it('backs off while the program is unreachable and resets after a success', async () => {
      const { t, sockets } = setup(null);
      t.connect();
      await vi.advanceTimersByTimeAsync(0);
      sockets[0].drop(); // refused
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      expect(sockets).toHaveLength(2);
      sockets[1].drop();
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      expect(sockets).toHaveLength(2); // second wait is longer
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      expect(sockets).toHaveLength(3);
      sockets[2].accept();
      sockets[2].drop();
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      expect(sockets).toHaveLength(4);
    });

    it('events from an old socket are not delivered after it dropped', async () => {
      const { t, sockets } = setup(null);
      const got: unknown[] = [];
      await t.listen('library-changed', (p) => got.push(p));
      await vi.advanceTimersByTimeAsync(0);
      const old = sockets[0];
      old.accept();
      old.drop();
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      sockets[1].accept();
      old.onmessage?.({ data: JSON.stringify({ event: 'library-changed', payload: null }) });
      sockets[1].reply({ event: 'library-changed', payload: null });
      expect(got).toEqual([null]);
    });

    it('a program restarted meanwhile refuses the old token: every call ends and retrying stops', async () => {
      const { t, sockets, sessions, program } = setup('tok');
      t.connect();
      await vi.advanceTimersByTimeAsync(0);
      sockets[0].accept();
      const inFlight = t.invoke('scan_library');
      sockets[0].drop();
      await expect(inFlight).rejects.toBe(LOST_CONNECTION);

      // Down for a while: the session request cannot reach it, the socket fails, retries go on.
      program.session = 'gone';
      program.cookie = 'gone';
      const queued = t.invoke('list_games');
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      sockets[1].drop();
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 2);
      expect(sockets).toHaveLength(3);
      expect(program.refusals).toBe(0);

      // Back with a new token.
      program.session = 'refused';
      sockets[2].drop();
      const rejected = expect(queued).rejects.toBe(LOST_CONNECTION);
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 4);
      await rejected;
      expect(program.refusals).toBe(1);
      expect(sessions).toHaveLength(4);
      expect(sockets).toHaveLength(3); // no socket after the refusal
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 100);
      expect(sessions).toHaveLength(4);
      await expect(t.invoke('list_games')).rejects.toBe(LOST_CONNECTION);
      expect(program.refusals).toBe(1);
    });

    it.each([
      ['refused', 1, 1],
      ['open', 0, 2],
      ['gone', 0, 2],
    ] as const)(
      'without a token, a socket that never opens asks about the cookie: %s gives %i refusal(s), %i socket(s)',
      async (cookie, refusals, socketCount) => {
        const { t, sockets, program } = setup(null);
        program.cookie = cookie;
        const call = t.invoke('get_settings').then(
          () => 'answered',
          (e) => e,
        );
        await vi.advanceTimersByTimeAsync(0);
        sockets[0].drop();
        await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
        expect(program.checks).toBe(1);
        expect(program.refusals).toBe(refusals);
        expect(sockets).toHaveLength(socketCount);
        if (!refusals) t.close();
        expect(await call).toBe(LOST_CONNECTION);
      },
    );

    it('a socket that opened and dropped retries without asking about the cookie', async () => {
      const { t, sockets, program } = setup(null);
      t.connect();
      await vi.advanceTimersByTimeAsync(0);
      sockets[0].accept();
      sockets[0].drop();
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      expect(program.checks).toBe(0);
      expect(sockets).toHaveLength(2);
    });

    it('close rejects everything waiting and stops retrying', async () => {
      const { t, sockets } = setup(null);
      const p = t.invoke('list_games');
      await vi.advanceTimersByTimeAsync(0);
      t.close();
      await expect(p).rejects.toBe(LOST_CONNECTION);
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 10);
      expect(sockets).toHaveLength(1);
      await expect(t.invoke('list_games')).rejects.toBe(LOST_CONNECTION);
    });
  });
});

describe('call time-outs', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** The call's outcome as soon as it has one: "answered", or its error. */
  function watch(p: Promise<unknown>) {
    const seen: { outcome?: unknown } = {};
    p.then(
      () => (seen.outcome = 'answered'),
      (e) => (seen.outcome = e),
    );
    return seen;
  }

  it('a call whose reply never comes gives up with a clear error; its late reply is ignored', async () => {
    const { t, sockets } = setup(null);
    const lost = watch(t.invoke('get_settings'));
    await vi.advanceTimersByTimeAsync(0);
    sockets[0].accept();
    await vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS - 1);
    expect(lost).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    expect(lost.outcome).toBe(noReplyText('get_settings'));
    expect(lost.outcome).toContain('get_settings');

    sockets[0].reply({ id: 1, ok: { language: 'fr' } });
    const next = t.invoke('list_games');
    sockets[0].reply({ id: 2, ok: [] });
    await expect(next).resolves.toEqual([]);
    expect(t.connected).toBe(true);
  });

  it('an answered call is not rejected later', async () => {
    const { t, sockets } = setup(null);
    const answered = watch(t.invoke('list_games'));
    await vi.advanceTimersByTimeAsync(0);
    sockets[0].accept();
    sockets[0].reply({ id: 1, ok: [] });
    await vi.advanceTimersByTimeAsync(LONG_CALL_TIMEOUT_MS);
    expect(answered.outcome).toBe('answered');
  });

  it.each([
    ['cmd', 'get_log', CALL_TIMEOUT_MS],
    ['cmd', 'running_avds', CALL_TIMEOUT_MS],
    ['cmd', 'scan_library', LONG_CALL_TIMEOUT_MS],
    ['cmd', 'enrich_missing_metadata', LONG_CALL_TIMEOUT_MS],
    ['cmd', 'install_engine', LONG_CALL_TIMEOUT_MS],
    ['cmd', 'install_system_image', LONG_CALL_TIMEOUT_MS],
    ['cmd', 'restore_backup', LONG_CALL_TIMEOUT_MS],
    ['cmd', 'pick_path', LONG_CALL_TIMEOUT_MS],
    ['shell', 'dialog.open', LONG_CALL_TIMEOUT_MS],
    ['shell', 'updater.install', LONG_CALL_TIMEOUT_MS],
  ] as const)('%s %s waits %i ms for its reply', async (kind, name, wait) => {
    const { t, sockets } = setup(null);
    const call = watch(kind === 'cmd' ? t.invoke(name) : t.shell(name));
    await vi.advanceTimersByTimeAsync(0);
    sockets[0].accept();
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(call).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    expect(call.outcome).toBe(noReplyText(name));
  });
});

describe('takeToken', () => {
  function win(hash: string, injected?: string) {
    const replaced: string[] = [];
    return {
      replaced,
      w: {
        __LUMAVRIK_TOKEN__: injected,
        location: { hash, pathname: '/', search: '?x=1' },
        history: { replaceState: (_d: unknown, _u: string, url?: string) => replaced.push(url ?? '') },
      },
    };
  }

  it.each([
    ['#f00d', undefined, 'f00d', ['/?x=1']],
    ['', 'inj', 'inj', []],
    ['#frag', 'inj', 'inj', ['/?x=1']],
    ['', undefined, null, []],
  ])('hash %j injected %j gives %j and cleans the address %j', (hash, injected, token, replaced) => {
    const { w, replaced: r } = win(hash, injected);
    expect(takeToken(w)).toBe(token);
    expect(r).toEqual(replaced);
  });
});

describe('shell helpers', () => {
  it('cover addresses keep the whole path as one encoded segment', () => {
    expect(assetUrl('/home/u/.local/share/com.caldrenvoss.lumavrik/covers/12 a#b.jpg')).toBe(
      '/asset/%2Fhome%2Fu%2F.local%2Fshare%2Fcom.caldrenvoss.lumavrik%2Fcovers%2F12%20a%23b.jpg',
    );
  });
});

describe('memory transport', () => {
  it('answers handled commands, refuses unknown ones and records the calls', async () => {
    const m = createMemoryTransport();
    m.handle('set_rating', ({ rating }) => {
      if ((rating as number) > 5) throw 'Note invalide';
    });
    await expect(m.invoke('set_rating', { gameId: 1, rating: 3 })).resolves.toBeNull();
    await expect(m.invoke('set_rating', { gameId: 1, rating: 9 })).rejects.toBe('Note invalide');
    await expect(m.invoke('nope')).rejects.toBe('Command nope not found');
    expect(m.calls.map((c) => c.cmd)).toEqual(['set_rating', 'set_rating', 'nope']);
  });
});
