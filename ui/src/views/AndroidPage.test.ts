import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import AndroidPage from './AndroidPage.svelte';
import { store } from '../lib/store.svelte';
import { setLocale } from '../lib/i18n.svelte';
import { fakeProgram, freshPage, settle, type FakeProgram } from '../test/backend';
import type { Avd, DeviceDefinition, SystemImage } from '../lib/types';

interface Sdk {
  avds: Avd[];
  devices: DeviceDefinition[];
  images: SystemImage[];
  running: string[];
}

let page: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

function image(pkg: string, description: string, installed: boolean, host_compatible = true): SystemImage {
  return { package: pkg, description, installed, host_compatible };
}

function androidProgram(sdk: Partial<Sdk> = {}): FakeProgram & { sdk: Sdk } {
  const p = fakeProgram({ settings: { folders: [], language: 'fr', android_sdk_path: '/opt/sdk' } });
  const s: Sdk = {
    avds: [
      { name: 'Pixel_7', device: 'pixel_7 (Google)', target: 'Google Play (Google Inc.)' },
      { name: 'Tablet', device: 'Nexus 10', target: null },
      { name: 'Bare', device: null, target: null },
    ],
    devices: [
      { id: 'pixel_7', name: 'Pixel 7' },
      { id: 'tv', name: 'Television' },
    ],
    images: [
      image('system-images;android-34;google_apis;arm64-v8a', 'ARM Image', true, false),
      image('system-images;android-34;default;x86_64', 'Plain Image', true),
      image('system-images;android-34;google_apis_playstore;x86_64', 'Play Image', true),
      image('system-images;android-33;default;x86_64', 'Old Image', false),
    ],
    running: [],
    ...sdk,
  };
  p.mem.handle('list_avds', () => structuredClone(s.avds));
  p.mem.handle('list_device_definitions', () => structuredClone(s.devices));
  p.mem.handle('list_system_images', () => structuredClone(s.images));
  p.mem.handle('running_avds', () => [...s.running]);
  for (const c of ['launch_avd', 'stop_avd', 'delete_avd', 'install_apk', 'create_avd', 'install_system_image'])
    p.mem.handle(c, () => null);
  return Object.assign(p, { sdk: s });
}

async function open(p: FakeProgram) {
  target = document.createElement('div');
  document.body.appendChild(target);
  page = mount(AndroidPage, { target });
  await settle(40);
  flushSync();
  return p;
}

async function idle() {
  await settle(40);
  flushSync();
}

const text = () => target.textContent ?? '';
const button = (label: string) =>
  [...target.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label,
  ) as HTMLButtonElement | undefined;
const select = (label: string) => target.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
const banner = () => target.querySelector('.banner-error');

function choose(sel: HTMLSelectElement, value: string) {
  sel.value = value;
  sel.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(() => freshPage());

afterEach(() => {
  if (page) unmount(page);
  page = null;
  target?.remove();
  vi.useRealTimers();
  freshPage();
});

describe('Android page', () => {
  it('shows the SDK folder and each device with its detail and running state', async () => {
    const p = await open(androidProgram({ running: ['Tablet'] }));
    expect(target.querySelector<HTMLInputElement>('input[aria-label="SDK Android"]')!.value).toBe('/opt/sdk');
    const rows = [...target.querySelectorAll('[data-avd]')];
    expect(rows.map((r) => r.getAttribute('data-avd'))).toEqual(['Pixel_7', 'Tablet', 'Bare']);
    expect(rows[0].textContent).toContain('Google Play (Google Inc.)');
    expect(rows[1].textContent).toContain('Nexus 10');
    expect(button('Lancer Pixel_7')).toBeDefined();
    expect(button('Arrêter Tablet')).toBeDefined();
    expect(button('Lancer Tablet')).toBeUndefined();
    expect(rows[1].textContent).toContain('Installer un APK');
    expect(rows[0].textContent).not.toContain('Installer un APK');
    expect(button('Supprimer Bare')).toBeDefined();
    // The page reads the settings without applying them.
    expect(p.sent('get_settings')).toHaveLength(1);
    expect(document.documentElement.dataset.theme).toBeUndefined();
  });

  it('names the environment fallback when no SDK folder is set', async () => {
    const p = androidProgram();
    p.settings.android_sdk_path = null;
    await open(p);
    expect(target.querySelector<HTMLInputElement>('input[aria-label="SDK Android"]')!.value).toBe(
      'Non configuré (repli ANDROID_HOME/ANDROID_SDK_ROOT)',
    );
  });

  it('offers compatible images first, Play Store first among them, installed first after that', async () => {
    const p = androidProgram();
    p.sdk.images.push(image('system-images;android-34;google_apis_playstore;x86_64', 'Play Image', false));
    await open(p);
    const labels = [...select('Image système').options].map((o) => o.textContent);
    expect(labels).toEqual([
      'Image système',
      '★ Play Image (API 34, google_apis_playstore)',
      'Plain Image (API 34, default)',
      'Old Image (API 33, default) (non installée)',
      'ARM Image (API 34, google_apis) (incompatible avec ce PC)',
    ]);
    expect(select('Image système').options[0].disabled).toBe(true);
    expect([...select('Appareil').options].map((o) => o.textContent)).toEqual(['Appareil', 'Pixel 7', 'Television']);
  });

  it('asks to install an image that is not installed before creating', async () => {
    const p = androidProgram();
    let finish = () => {};
    p.mem.handle('install_system_image', () => new Promise<void>((resolve) => (finish = resolve)));
    await open(p);
    type(target.querySelector<HTMLInputElement>('input[aria-label="Nom"]')!, 'Phone');
    choose(select('Appareil'), 'pixel_7');
    choose(select('Image système'), 'system-images;android-33;default;x86_64');
    expect(button('Créer')!.disabled).toBe(true);
    button("Installer l'image d'abord")!.click();
    await idle();
    expect(button('Installation...')!.disabled).toBe(true);
    expect(p.sent('install_system_image')).toEqual([{ package: 'system-images;android-33;default;x86_64' }]);
    p.sdk.images[3].installed = true;
    finish();
    await idle();
    expect(button("Installer l'image d'abord")).toBeUndefined();
    expect(button('Créer')!.disabled).toBe(false);
  });

  it('warns about an image of another architecture and refuses to create with it', async () => {
    await open(androidProgram());
    type(target.querySelector<HTMLInputElement>('input[aria-label="Nom"]')!, 'Phone');
    choose(select('Appareil'), 'pixel_7');
    choose(select('Image système'), 'system-images;android-34;google_apis;arm64-v8a');
    expect(banner()?.textContent).toContain("Cette image système ne correspond pas à l'architecture de ce PC");
    expect(button('Créer')!.disabled).toBe(true);
  });

  it('creates a device from the trimmed name, then empties the choices', async () => {
    const p = androidProgram();
    await open(p);
    const name = target.querySelector<HTMLInputElement>('input[aria-label="Nom"]')!;
    type(name, '  My Phone ');
    choose(select('Appareil'), 'tv');
    choose(select('Image système'), 'system-images;android-34;default;x86_64');
    p.sdk.avds.push({ name: 'My Phone', device: 'tv', target: null });
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await idle();
    expect(p.sent('create_avd')).toEqual([
      { name: 'My Phone', package: 'system-images;android-34;default;x86_64', deviceId: 'tv' },
    ]);
    expect(name.value).toBe('');
    expect(select('Appareil').value).toBe('');
    expect(target.querySelector('[data-avd="My Phone"]')).not.toBeNull();
  });

  it('shows a failure up to its first empty line and folds the rest as technical detail', async () => {
    const p = androidProgram();
    p.mem.handle('delete_avd', () => {
      throw "L'outil du SDK Android a échoué.\n\n/sdk/avdmanager a échoué (code 1) :\nline 1\nline 2";
    });
    await open(p);
    button('Supprimer Bare')!.click();
    await idle();
    const b = banner()!;
    expect(b.querySelector('.head')!.textContent).toContain("L'outil du SDK Android a échoué.");
    expect(b.querySelector('summary')!.textContent).toBe('Détail technique');
    expect(b.querySelector('pre')!.textContent).toBe('/sdk/avdmanager a échoué (code 1) :\nline 1\nline 2');
    expect(store.toasts).toEqual([]);
  });

  it('keeps the devices on screen when a later listing fails', async () => {
    const p = androidProgram();
    p.mem.handle('running_avds', () => {
      throw 'Échec d\'exécution de /opt/sdk/platform-tools/adb : No such file or directory (os error 2)';
    });
    await open(p);
    expect(banner()?.textContent).toContain("Échec d'exécution de /opt/sdk/platform-tools/adb");
    expect(target.querySelectorAll('[data-avd]')).toHaveLength(3);
    expect(select('Appareil').options).toHaveLength(3);
  });

  it('shows only the banner when the page cannot load', async () => {
    const p = androidProgram();
    p.mem.handle('get_settings', () => {
      throw 'stream did not contain valid UTF-8';
    });
    await open(p);
    expect(banner()?.textContent).toContain('stream did not contain valid UTF-8');
    expect(banner()?.querySelector('details')).toBeNull();
    expect(text()).not.toContain('Machines virtuelles');
  });

  it('starts a device once for two quick clicks and waits until it runs', async () => {
    vi.useFakeTimers();
    const p = androidProgram();
    await open(p);
    button('Lancer Pixel_7')!.click();
    button('Lancer Pixel_7')!.click();
    await idle();
    expect(p.sent('launch_avd')).toEqual([{ name: 'Pixel_7' }]);
    expect(button('Lancer Pixel_7')!.disabled).toBe(true);
    expect(button('Supprimer Pixel_7')!.disabled).toBe(true);
    p.sdk.running = ['Pixel_7'];
    await vi.advanceTimersByTimeAsync(1000);
    await idle();
    expect(button('Arrêter Pixel_7')!.disabled).toBe(false);
    expect(p.sent('list_avds')).toHaveLength(3);
  });

  it('gives up waiting for a slow start after fifteen rounds', async () => {
    vi.useFakeTimers();
    const p = androidProgram();
    await open(p);
    button('Lancer Pixel_7')!.click();
    await idle();
    await vi.advanceTimersByTimeAsync(14_000);
    await idle();
    expect(button('Lancer Pixel_7')!.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000);
    await idle();
    expect(button('Lancer Pixel_7')!.disabled).toBe(false);
    expect(p.sent('list_avds')).toHaveLength(1 + 15);
    // The polling then picks the state up.
    p.sdk.running = ['Pixel_7'];
    await vi.advanceTimersByTimeAsync(5_000);
    await idle();
    expect(button('Arrêter Pixel_7')).toBeDefined();
  });

  it('polls the running devices every five seconds, except while an action runs', async () => {
    vi.useFakeTimers();
    const p = androidProgram();
    let finish = () => {};
    p.mem.handle('stop_avd', () => new Promise<void>((resolve) => (finish = resolve)));
    p.sdk.running = ['Tablet'];
    await open(p);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(p.sent('running_avds')).toHaveLength(2);
    button('Arrêter Tablet')!.click();
    await idle();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(p.sent('running_avds')).toHaveLength(2);
    finish();
    await idle();
    expect(p.sent('running_avds')).toHaveLength(3); // the stop's own refresh
    p.mem.handle('running_avds', () => {
      throw 'adb absent';
    });
    await vi.advanceTimersByTimeAsync(5_000);
    await idle();
    expect(banner()).toBeNull();
  });

  it('installs a dropped package on the first running device', async () => {
    const p = androidProgram({ running: ['Tablet', 'Pixel_7'] });
    await open(p);
    p.mem.emit('shell.drag-drop', { type: 'drop', paths: ['/jeux/snes', '/dl/Game.APK', '/dl/other.apk'] });
    await idle();
    expect(p.sent('install_apk')).toEqual([{ name: 'Tablet', path: '/dl/Game.APK' }]);
    expect(store.toasts.map((x) => [x.message, x.kind])).toEqual([['APK installé sur Tablet.', 'success']]);
  });

  it('tells how to install a dropped package when no device runs', async () => {
    setLocale('en');
    const p = androidProgram();
    await open(p);
    p.mem.emit('shell.drag-drop', { type: 'drop', paths: ['/dl/game.apk'] });
    p.mem.emit('shell.drag-drop', { type: 'drop', paths: ['/jeux/gba'] });
    await idle();
    expect(banner()?.textContent).toContain('Drop an .apk on the window or use the button (the AVD must be running).');
    expect(p.sent('install_apk')).toEqual([]);
  });

  it('installs a package chosen in the file dialog', async () => {
    const p = androidProgram({ running: ['Tablet'] });
    p.mem.handleShell('dialog.open', () => '/dl/chosen.apk');
    await open(p);
    expect(button('Installer un APK')!.title).toBe(
      "Glisse un .apk sur la fenêtre ou utilise le bouton (l'AVD doit être démarré).",
    );
    button('Installer un APK')!.click();
    await idle();
    expect(p.mem.calls.find((c) => c.shell === 'dialog.open')?.args).toEqual({
      directory: false,
      filters: [{ name: 'APK', extensions: ['apk'] }],
    });
    expect(p.sent('install_apk')).toEqual([{ name: 'Tablet', path: '/dl/chosen.apk' }]);
  });

  it('saves the picked SDK folder over the record as stored now, and refreshes', async () => {
    vi.useFakeTimers();
    const p = androidProgram();
    p.settings.folders = ['/jeux/snes', '/jeux/gba'];
    p.settings.theme = 'light';
    // As the program does: the pick stores the folder itself.
    p.mem.handle('pick_path', () => {
      p.settings.android_sdk_path = '/home/me/Android/Sdk';
      return '/home/me/Android/Sdk';
    });
    const list = () => structuredClone(p.sdk.avds);
    p.mem.handle('list_avds', () => {
      throw 'SDK Android introuvable : choisis son dossier sur la page Android';
    });
    await open(p);
    expect(banner()?.textContent).toContain('SDK Android introuvable');
    p.mem.handle('list_avds', list);
    button('Choisir le dossier du SDK')!.click();
    await idle();
    expect(p.sent('pick_path')).toEqual([{ field: 'android_sdk_path' }]);
    const field = target.querySelector<HTMLInputElement>('input[aria-label="SDK Android"]')!;
    expect(field.value).toBe('/home/me/Android/Sdk');
    // Meanwhile the settings page dropped a folder and added another.
    p.settings.folders = ['/jeux/gba', '/jeux/ps2'];
    button('Enregistrer')!.click();
    await idle();
    expect(p.sent('save_settings')).toEqual([
      {
        settings: {
          folders: ['/jeux/gba', '/jeux/ps2'],
          language: 'fr',
          android_sdk_path: '/home/me/Android/Sdk',
          theme: 'light',
        },
      },
    ]);
    expect(target.querySelector('[aria-label="Enregistré"]')).not.toBeNull();
    expect(p.sent('list_avds')).toHaveLength(2);
    expect(banner()).toBeNull();
    expect(target.querySelector('[data-avd="Pixel_7"]')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    flushSync();
    expect(target.querySelector('[aria-label="Enregistré"]')).toBeNull();
  });

  it('keeps a folder dropped elsewhere dropped when nothing was changed here', async () => {
    const p = androidProgram();
    p.settings.folders = ['/jeux/snes'];
    await open(p);
    p.settings.folders = [];
    p.settings.android_sdk_path = '/elsewhere/sdk';
    button('Enregistrer')!.click();
    await idle();
    expect(p.settings.folders).toEqual([]);
    expect(p.settings.android_sdk_path).toBe('/elsewhere/sdk');
    expect(target.querySelector<HTMLInputElement>('input[aria-label="SDK Android"]')!.value).toBe('/elsewhere/sdk');
  });

  it('never asks for the running devices while a question is still under way', async () => {
    vi.useFakeTimers();
    const p = androidProgram({ running: ['Tablet'] });
    let inFlight = 0;
    let most = 0;
    const answers: (() => void)[] = [];
    p.mem.handle('running_avds', () => {
      most = Math.max(most, ++inFlight);
      return new Promise<string[]>((resolve) =>
        answers.push(() => {
          inFlight--;
          resolve([...p.sdk.running]);
        }),
      );
    });
    await open(p);
    // adb takes 12 seconds: the polls meanwhile wait for its answer.
    await vi.advanceTimersByTimeAsync(12_000);
    expect(p.sent('running_avds')).toHaveLength(1);
    answers.shift()!();
    await idle();
    expect(button('Arrêter Tablet')).toBeDefined();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(p.sent('running_avds')).toHaveLength(2);
    // A stop while the poll's question is under way asks again once that one has answered.
    p.sdk.running = [];
    button('Arrêter Tablet')!.click();
    await idle();
    expect(p.sent('stop_avd')).toEqual([{ name: 'Tablet' }]);
    expect(p.sent('running_avds')).toHaveLength(2);
    answers.shift()!();
    await idle();
    expect(p.sent('running_avds')).toHaveLength(3);
    answers.shift()!();
    await idle();
    expect(button('Lancer Tablet')).toBeDefined();
    expect(most).toBe(1);
  });

  it('stops polling and listening to drops when left', async () => {
    vi.useFakeTimers();
    const p = await open(androidProgram({ running: ['Tablet'] }));
    expect(p.mem.listenerCount('shell.drag-drop')).toBe(1);
    unmount(page!);
    page = null;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(p.sent('running_avds')).toHaveLength(1);
    expect(p.mem.listenerCount('shell.drag-drop')).toBe(0);
  });
});
