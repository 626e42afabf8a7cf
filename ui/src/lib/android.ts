// The Android page's rules that do not draw anything: image order and labels, when a device may
// be created, how an error splits into its message and its technical detail, dropped packages,
// and one question to adb at a time.
import { t } from './i18n.svelte';
import type { SystemImage } from './types';

export function isPlayStore(image: SystemImage): boolean {
  return image.package.includes('playstore');
}

/** One entry per package: sdkmanager lists an installed image again among the available ones. */
export function distinctImages(images: SystemImage[]): SystemImage[] {
  const byPackage = new Map<string, SystemImage>();
  for (const image of images) {
    const seen = byPackage.get(image.package);
    if (!seen) byPackage.set(image.package, image);
    else if (image.installed && !seen.installed) byPackage.set(image.package, { ...seen, installed: true });
  }
  return [...byPackage.values()];
}

/** Images this computer can run first, then Play Store images, then installed ones; otherwise
 *  the tool's order. */
export function sortImages(images: SystemImage[]): SystemImage[] {
  const rank = (i: SystemImage) => (i.host_compatible ? 0 : 4) + (isPlayStore(i) ? 0 : 2) + (i.installed ? 0 : 1);
  return images
    .map((image, index) => ({ image, index }))
    .sort((a, b) => rank(a.image) - rank(b.image) || a.index - b.index)
    .map((x) => x.image);
}

/** The API level and tag of a package path "system-images;android-34;google_apis;x86_64", which
 *  tell apart images whose descriptions read the same from one API level to the next. */
export function imageVersion(pkg: string): { api: string; tag: string } | undefined {
  const [kind, platform, tag] = pkg.split(';');
  if (kind !== 'system-images' || !platform?.startsWith('android-') || !tag) return undefined;
  return { api: platform.slice('android-'.length), tag };
}

export function imageLabel(image: SystemImage): string {
  const version = imageVersion(image.package);
  return [
    (isPlayStore(image) ? '★ ' : '') + image.description,
    version ? t('android.imageVersion', version) : '',
    image.installed ? '' : t('android.imageNotInstalled'),
    image.host_compatible ? '' : t('android.imageIncompatible'),
  ]
    .filter(Boolean)
    .join(' ');
}

export interface CreationState {
  creating: boolean;
  name: string;
  deviceId: string;
  image: SystemImage | undefined;
  installingImage: string;
}

export function canCreate(s: CreationState): boolean {
  return (
    !s.creating &&
    s.name.trim() !== '' &&
    s.deviceId !== '' &&
    !!s.image &&
    s.installingImage !== s.image.package &&
    s.image.installed &&
    s.image.host_compatible
  );
}

/** The message up to its first empty line, and the rest as technical detail. */
export function splitError(text: string): { head: string; detail: string } {
  const at = text.indexOf('\n\n');
  if (at < 0) return { head: text, detail: '' };
  return { head: text.slice(0, at), detail: text.slice(at + 2) };
}

/** The first dropped application package, if any. */
export function firstApk(paths: string[]): string | undefined {
  return paths.find((p) => p.toLowerCase().endsWith('.apk'));
}

/** One question at a time: a call made while one is under way waits for it, then asks afresh
 *  (what the earlier one answered may predate the caller's own action); `ifIdle` gives up instead.
 *  A slow adb must not pile up page calls behind it. */
export function oneAtATime<T>(ask: () => Promise<T>) {
  let current: Promise<T> | null = null;
  const start = () => {
    const call = ask();
    current = call;
    const clear = () => {
      if (current === call) current = null;
    };
    call.then(clear, clear);
    return call;
  };
  return {
    async next(): Promise<T> {
      while (current) await current.catch(() => {});
      return start();
    },
    ifIdle(): Promise<T> | undefined {
      return current ? undefined : start();
    },
  };
}
