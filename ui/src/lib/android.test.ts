import { describe, it, expect } from 'vitest';
import { canCreate, distinctImages, firstApk, imageLabel, imageVersion, splitError, type CreationState } from './android';
import { setLocale } from './i18n.svelte';
import type { SystemImage } from './types';

const img = (pkg: string, installed: boolean, host_compatible = true): SystemImage => ({
  package: pkg,
  description: pkg,
  installed,
  host_compatible,
});

describe('Android page rules', () => {
  it('shows an image listed as installed and again as available once, as installed', () => {
    expect(distinctImages([img('a', false), img('b', true), img('a', true), img('b', false)])).toEqual([
      img('a', true),
      img('b', true),
    ]);
  });

  const ready: CreationState = {
    creating: false,
    name: 'Phone',
    deviceId: 'pixel_7',
    image: img('x86', true),
    installingImage: '',
  };
  it.each<[string, Partial<CreationState>, boolean]>([
    ['everything chosen', {}, true],
    ['a creation under way', { creating: true }, false],
    ['a blank name', { name: '   ' }, false],
    ['no device', { deviceId: '' }, false],
    ['no image', { image: undefined }, false],
    ['an image not installed', { image: img('x86', false) }, false],
    ['an image of another architecture', { image: img('arm', true, false) }, false],
    ['the image being installed', { installingImage: 'x86' }, false],
  ])('creation with %s: %s', (_what, change, allowed) => {
    expect(canCreate({ ...ready, ...change })).toBe(allowed);
  });

  it('splits an error at its first empty line only', () => {
    expect(splitError('Hint.\n\ntool failed:\nline\n\nmore')).toEqual({
      head: 'Hint.',
      detail: 'tool failed:\nline\n\nmore',
    });
    expect(splitError('one line\nsecond')).toEqual({ head: 'one line\nsecond', detail: '' });
  });

  it.each<[string, { api: string; tag: string } | undefined]>([
    ['system-images;android-35;google_apis_playstore;x86_64', { api: '35', tag: 'google_apis_playstore' }],
    ['system-images;android-34-ext10;google_apis_playstore;x86_64', { api: '34-ext10', tag: 'google_apis_playstore' }],
    ['system-images;android-TiramisuPrivacySandbox;google_apis;x86_64', { api: 'TiramisuPrivacySandbox', tag: 'google_apis' }],
    ['system-images;android-33', undefined],
    ['platforms;android-34', undefined],
  ])('reads the API level and tag of %s', (pkg, version) => {
    expect(imageVersion(pkg)).toEqual(version);
  });

  it('tells apart images whose descriptions read the same', () => {
    setLocale('en');
    const labels = ['33', '34', '35'].map((api) =>
      imageLabel({
        package: `system-images;android-${api};google_apis_playstore;x86_64`,
        description: 'Google Play Intel x86_64 Atom System Image',
        installed: api !== '35',
        host_compatible: true,
      }),
    );
    expect(labels).toEqual([
      '★ Google Play Intel x86_64 Atom System Image (API 33, google_apis_playstore)',
      '★ Google Play Intel x86_64 Atom System Image (API 34, google_apis_playstore)',
      '★ Google Play Intel x86_64 Atom System Image (API 35, google_apis_playstore) (not installed)',
    ]);
    setLocale('fr');
  });

  it('takes the first dropped package, in any letter case', () => {
    expect(firstApk(['/a/folder', '/b/Game.APK', '/c/x.apk'])).toBe('/b/Game.APK');
    expect(firstApk(['/a/folder', '/b/x.apk.zip'])).toBeUndefined();
  });
});
