import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import { createMemoryTransport, useTransport, type MemoryTransport } from './bridge';
import { checkForAppUpdate, progressPercent, releasePagePrompt, updatePrompt, updateState } from './update.svelte';
import UpdateProgress from '../components/UpdateProgress.svelte';
import { setLocale } from './i18n.svelte';

// The shell's updater, dialogs and restart, scripted per test.
interface FakeShell {
  mem: MemoryTransport;
  boxes: Record<string, unknown>[];
  restarts: number;
}

function fakeShell(opts: {
  check?: unknown;
  answer?: boolean;
  events?: unknown[];
  install?: () => unknown;
  onEvent?: () => void;
}): FakeShell {
  const mem = createMemoryTransport();
  const s: FakeShell = { mem, boxes: [], restarts: 0 };
  mem.handleShell('updater.check', () => {
    if (opts.check instanceof Error) throw opts.check.message;
    return opts.check ?? null;
  });
  mem.handleShell('dialog.message', (args) => {
    s.boxes.push(args);
    return 'cancelLabel' in args ? (opts.answer ?? false) : true;
  });
  mem.handleShell('updater.downloadAndInstall', async () => {
    for (const ev of opts.events ?? []) {
      mem.emit('updater.progress', ev);
      opts.onEvent?.();
    }
    return opts.install?.() ?? null;
  });
  mem.handleShell('app.restart', () => void s.restarts++);
  useTransport(mem);
  return s;
}

const update = { version: '0.9.1', currentVersion: '0.9.0', body: 'Corrections.' };

beforeEach(() => {
  updateState.phase = 'idle';
  updateState.percent = null;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  useTransport(null);
  vi.restoreAllMocks();
});

describe('progress percentage', () => {
  it.each([
    [50, 200, 25],
    [1, 3, 33],
    [2, 3, 67],
    [500, 200, 100],
    [10, 0, null],
    [10, null, null],
    [10, -4, null],
  ])('%s of %s is %s', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent);
  });
});

describe('the update prompt', () => {
  it('names both versions, the notes and the restart', () => {
    expect(updatePrompt(update)).toBe(
      "Lumavrik 0.9.1 est disponible (vous avez la 0.9.0).\n\nNouveautés :\nCorrections.\n\nInstaller maintenant ? L'application redémarrera.",
    );
  });
  it('is in English in an English page', () => {
    setLocale('en');
    try {
      expect(updatePrompt(update)).toBe(
        "Lumavrik 0.9.1 is available (you have 0.9.0).\n\nWhat's new:\nCorrections.\n\nInstall now? The application will restart.",
      );
    } finally {
      setLocale('fr');
    }
  });
  it('leaves out empty notes', () => {
    expect(updatePrompt({ ...update, body: '' })).toBe(
      "Lumavrik 0.9.1 est disponible (vous avez la 0.9.0).\n\nInstaller maintenant ? L'application redémarrera.",
    );
  });
});

describe('the check', () => {
  it('with nothing newer says nothing at start and "Lumavrik est à jour." on demand', async () => {
    const s = fakeShell({ check: null });
    expect(await checkForAppUpdate(false)).toBe(false);
    expect(s.boxes).toEqual([]);
    expect(await checkForAppUpdate(true)).toBe(false);
    expect(s.boxes).toEqual([{ message: 'Lumavrik est à jour.', title: 'Mise à jour', kind: 'info' }]);
    expect(updateState).toEqual({ phase: 'idle', percent: null });
  });

  it('declined with "Plus tard" leaves everything as it was', async () => {
    const s = fakeShell({ check: update, answer: false });
    expect(await checkForAppUpdate(false)).toBe(false);
    expect(s.boxes).toEqual([
      {
        message: updatePrompt(update),
        title: 'Nouvelle version disponible',
        kind: 'info',
        okLabel: 'Installer',
        cancelLabel: 'Plus tard',
      },
    ]);
    expect(s.mem.calls.some((c) => c.shell === 'updater.downloadAndInstall')).toBe(false);
    expect(s.restarts).toBe(0);
    expect(updateState.phase).toBe('idle');
  });

  it('accepted downloads with progress, installs, then restarts', async () => {
    const seen: [string, number | null][] = [];
    const s = fakeShell({
      check: update,
      answer: true,
      events: [
        { event: 'Started', data: { contentLength: 400 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 300 } },
        { event: 'Finished', data: {} },
      ],
      onEvent: () => seen.push([updateState.phase, updateState.percent]),
    });
    expect(await checkForAppUpdate(false)).toBe(true);
    expect(seen).toEqual([
      ['downloading', 0],
      ['downloading', 25],
      ['downloading', 100],
      ['installing', 100],
    ]);
    expect(s.restarts).toBe(1);
    expect(s.mem.listenerCount('updater.progress')).toBe(0);
    expect(updateState).toEqual({ phase: 'idle', percent: null });
  });

  it('without a content length downloads without a percentage', async () => {
    const percents: (number | null)[] = [];
    fakeShell({
      check: update,
      answer: true,
      events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 100 } }],
      onEvent: () => percents.push(updateState.percent),
    });
    await checkForAppUpdate(false);
    expect(percents).toEqual([0, null]);
  });

  it('a build without an update key names the version and offers its release page, never "Installer"', async () => {
    const page = 'https://github.com/Caldrenvoss/Lumavrik/releases/latest';
    const keyless = { ...update, installable: false, releasePage: page };
    for (const [answer, opened] of [
      [false, []],
      [true, [page]],
    ] as const) {
      const s = fakeShell({ check: keyless, answer });
      const urls: string[] = [];
      s.mem.handle('open_url', (args) => void urls.push(String(args.url)));
      expect(await checkForAppUpdate(false)).toBe(false);
      expect(s.boxes).toEqual([
        {
          message: releasePagePrompt(keyless),
          title: 'Nouvelle version disponible',
          kind: 'info',
          okLabel: 'Ouvrir la page',
          cancelLabel: 'Plus tard',
        },
      ]);
      expect(urls).toEqual(opened);
      expect(s.mem.calls.some((c) => c.shell === 'updater.downloadAndInstall')).toBe(false);
      expect(s.restarts).toBe(0);
    }
    expect(releasePagePrompt(keyless)).toBe(
      'Lumavrik 0.9.1 est disponible (vous avez la 0.9.0).\n\nNouveautés :\nCorrections.\n\n' +
        "Ce programme a été construit sans clé de signature des mises à jour : il ne peut pas installer cette version lui-même." +
        `\nElle se télécharge depuis sa page :\n${page}`,
    );
  });

  it('a failure is a console line at start and an error box on demand', async () => {
    const s = fakeShell({ check: update, answer: true, install: () => { throw 'Signature de la mise à jour invalide'; } });
    expect(await checkForAppUpdate(false)).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[maj] échec', 'Signature de la mise à jour invalide');
    expect(s.boxes.length).toBe(1);

    expect(await checkForAppUpdate(true)).toBe(false);
    expect(s.boxes.at(-1)).toEqual({
      message: 'Vérification impossible : Signature de la mise à jour invalide',
      title: 'Mise à jour',
      kind: 'error',
    });
    expect(s.restarts).toBe(0);
    expect(updateState).toEqual({ phase: 'idle', percent: null });
  });

  it('a second check while one runs does nothing', async () => {
    let release: (v: null) => void = () => {};
    const mem = createMemoryTransport();
    mem.handleShell('updater.check', () => new Promise((r) => (release = r)));
    useTransport(mem);
    const first = checkForAppUpdate(true);
    expect(updateState.phase).toBe('checking');
    expect(await checkForAppUpdate(true)).toBe(false);
    expect(mem.calls.filter((c) => c.shell === 'updater.check').length).toBe(1);
    release(null);
    mem.handleShell('dialog.message', () => true);
    await first;
    expect(updateState.phase).toBe('idle');
  });
});

describe('the progress box', () => {
  it('shows the download with its percentage, then the installation', () => {
    const target = document.createElement('div');
    document.body.appendChild(target);
    const box = mount(UpdateProgress, { target });
    expect(target.textContent).toBe('');
    updateState.phase = 'downloading';
    updateState.percent = 42;
    flushSync();
    expect(target.textContent?.trim()).toBe('Téléchargement de la mise à jour… 42 %');
    updateState.percent = null;
    flushSync();
    expect(target.textContent?.trim()).toBe('Téléchargement de la mise à jour…');
    updateState.phase = 'installing';
    flushSync();
    expect(target.textContent?.trim()).toBe('Installation de la mise à jour…');
    unmount(box);
    target.remove();
  });
});
