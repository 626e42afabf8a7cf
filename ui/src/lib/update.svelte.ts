// Self-update: ask the shell's updater for a newer version, confirm in a native box, download and
// install it while the progress box shows how far it got, then restart the program. Silent at
// start (the console only); the settings page's button runs it verbosely. A build without an update
// key cannot install: it names the new version and offers its release page instead.

import { listen, shell, errorText, type Unlisten } from './bridge';
import { openUrl } from './commands';
import { t } from './i18n.svelte';

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'installing';

export const updateState = $state<{ phase: UpdatePhase; percent: number | null }>({
  phase: 'idle',
  percent: null,
});

/** What "updater.check" answers when a newer version exists. */
export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
  /** False when this build has no update key: it can only point at the release page. */
  installable?: boolean;
  releasePage?: string;
}

/** One "updater.progress" event, in order: Started, any number of Progress, Finished. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: Record<string, never> };

/** None when the total is unknown or not above 0; else min(100, round(downloaded × 100 / total)). */
export function progressPercent(downloaded: number, total: number | null | undefined): number | null {
  if (!total || total <= 0) return null;
  return Math.min(100, Math.round((downloaded * 100) / total));
}

function announcement(update: AvailableUpdate): string {
  let text = t('update.available', { version: update.version, current: update.currentVersion });
  if (update.body) text += `\n\n${t('update.notes')}\n${update.body}`;
  return text;
}

export function updatePrompt(update: AvailableUpdate): string {
  return announcement(update) + '\n\n' + t('update.installNow');
}

/** The offer of a build that cannot install the update itself: the version and where to get it. */
export function releasePagePrompt(update: AvailableUpdate): string {
  let text = announcement(update) + '\n\n' + t('update.unsigned');
  if (update.releasePage) text += `\n${t('update.fromPage')}\n${update.releasePage}`;
  return text;
}

function message(text: string, title: string, kind: 'info' | 'error' = 'info'): Promise<boolean> {
  return shell<boolean>('dialog.message', { message: text, title, kind });
}

function ask(text: string): Promise<boolean> {
  return shell<boolean>('dialog.message', {
    message: text,
    title: t('update.availableTitle'),
    kind: 'info',
    okLabel: t('update.install'),
    cancelLabel: t('update.later'),
  });
}

/** Offers the release page; opens it in the browser when asked. */
async function offerReleasePage(update: AvailableUpdate): Promise<void> {
  const open = await shell<boolean>('dialog.message', {
    message: releasePagePrompt(update),
    title: t('update.availableTitle'),
    kind: 'info',
    ...(update.releasePage ? { okLabel: t('update.openPage'), cancelLabel: t('update.later') } : {}),
  });
  if (open && update.releasePage) await openUrl(update.releasePage);
}

async function downloadAndInstall(): Promise<void> {
  let downloaded = 0;
  let total = 0;
  updateState.phase = 'downloading';
  updateState.percent = 0;
  let stop: Unlisten | null = null;
  try {
    stop = await listen<DownloadEvent>('updater.progress', (ev) => {
      if (!ev || typeof ev !== 'object') return;
      if (ev.event === 'Started') {
        total = ev.data?.contentLength ?? 0;
      } else if (ev.event === 'Progress') {
        downloaded += ev.data?.chunkLength ?? 0;
        updateState.percent = progressPercent(downloaded, total);
      } else if (ev.event === 'Finished') {
        updateState.phase = 'installing';
      }
    });
    await shell('updater.downloadAndInstall');
  } finally {
    stop?.();
  }
}

/** Resolves true when an update was started (downloaded, installed and the restart asked for). */
export async function checkForAppUpdate(verbose: boolean): Promise<boolean> {
  if (updateState.phase !== 'idle') return false;
  updateState.phase = 'checking';
  try {
    const update = await shell<AvailableUpdate | null>('updater.check');
    if (!update) {
      if (verbose) await message(t('update.upToDate'), t('update.title'));
      return false;
    }
    if (update.installable === false) {
      await offerReleasePage(update);
      return false;
    }
    if (!(await ask(updatePrompt(update)))) return false;
    await downloadAndInstall();
    await shell('app.restart');
    return true;
  } catch (e) {
    console.error('[maj] échec', e);
    if (verbose) {
      try {
        await message(t('update.failed', { error: errorText(e) }), t('update.title'), 'error');
      } catch {
        // The box itself failed: the console line stays.
      }
    }
    return false;
  } finally {
    updateState.phase = 'idle';
    updateState.percent = null;
  }
}
