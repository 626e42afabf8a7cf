import { describe, it, expect } from 'vitest';
import { setLocale } from './i18n.svelte';
import {
  buttonLabel,
  combineIntents,
  identifyPad,
  intentOf,
  nearestIndex,
  NavMemory,
  radialDeadzone,
  vendorProduct,
  type Intent,
  type PadFamily,
  type PadState,
} from './gamepad';

describe('controller identity', () => {
  it.each([
    // Chromium's form, Firefox's form, and neither
    ['Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 09cc)', '054c', '09cc'],
    ['054C-0CE6-DualSense Wireless Controller', '054c', '0ce6'],
    ['Some Pad (Vendor: 12g4 Product: 0001)', '', ''],
    ['Xbox 360 Controller (XInput STANDARD GAMEPAD)', '', ''],
  ])('%s has vendor %j and product %j', (id, vendor, product) => {
    expect(vendorProduct(id)).toEqual({ vendor, product });
  });

  it.each<[string, PadFamily, string]>([
    ['Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 09cc)', 'playstation', 'DualShock 4'],
    ['054c-05c4-Sony', 'playstation', 'DualShock 4'],
    ['054c-0ba0-Sony', 'playstation', 'DualShock 4 (adaptateur USB)'],
    ['DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)', 'playstation', 'DualSense'],
    ['054c-0df2-Sony', 'playstation', 'DualSense Edge'],
    ['054c-0268-PLAYSTATION(R)3 Controller', 'playstation', 'DualShock 3'],
    ['Pad (Vendor: 054c Product: 1234)', 'playstation', 'Manette PlayStation'],
    ['dualsense clone (Vendor: 1111 Product: 2222)', 'playstation', 'DualSense'],
    // The vendor number decides before the words: both name a "Wireless Controller".
    ['Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)', 'xbox', 'Manette Xbox'],
    ['Wireless Controller (STANDARD GAMEPAD)', 'playstation', 'Manette PlayStation'],
    ['Xbox Elite Series 2 (Vendor: 045e Product: 0b00)', 'xbox', 'Xbox Elite'],
    ['Xbox 360 Controller (XInput STANDARD GAMEPAD)', 'xbox', 'Xbox 360'],
    ['045e-02ea-Microsoft X-Box One pad', 'xbox', 'Manette Xbox'],
    ['Pro Controller (STANDARD GAMEPAD Vendor: 057e Product: 2009)', 'nintendo', 'Switch Pro Controller'],
    ['057e-2006-Joy-Con (L)', 'nintendo', 'Joy-Con (G)'],
    ['057e-2007-Joy-Con (R)', 'nintendo', 'Joy-Con (D)'],
    ['057e-2017-SNES Controller', 'nintendo', 'SNES NSO'],
    ['057e-0337-WUP-028', 'nintendo', 'Adaptateur GameCube'],
    ['Nintendo something (Vendor: 0000 Product: 0000)', 'nintendo', 'Manette Nintendo'],
    ['8BitDo SN30 Pro (Vendor: 2dc8 Product: 6001)', 'xbox', '8BitDo'],
    ['2dc8-3106-Pad', 'xbox', '8BitDo'],
    ['Steam Deck (Vendor: 28de Product: 1205)', 'xbox', 'Steam Controller / Deck'],
    ['Logitech Dual Action (Vendor: 046d Product: c216)', 'xbox', 'Logitech'],
    ['USB Gamepad (Vendor: 0079 Product: 0011)', 'generic', 'Manette générique'],
  ])('%s is %s / %s', (id, family, label) => {
    expect(identifyPad(id)).toEqual({ family, label });
  });

  it.each<[string, string]>([
    ['054c-0ba0-Sony', 'DualShock 4 (USB adapter)'],
    ['Pad (Vendor: 054c Product: 1234)', 'PlayStation controller'],
    ['045e-02ea-Microsoft X-Box One pad', 'Xbox controller'],
    ['057e-2006-Joy-Con (L)', 'Joy-Con (L)'],
    ['057e-0337-WUP-028', 'GameCube adapter'],
    ['Nintendo something (Vendor: 0000 Product: 0000)', 'Nintendo controller'],
    ['USB Gamepad (Vendor: 0079 Product: 0011)', 'Generic controller'],
    ['054c-0ce6-DualSense', 'DualSense'],
  ])('in an English page, %s is named %j', (id, label) => {
    setLocale('en');
    try {
      expect(identifyPad(id).label).toBe(label);
    } finally {
      setLocale('fr');
    }
  });
});

describe('button labels', () => {
  it.each<[PadFamily, number, string]>([
    ['playstation', 0, '✕'],
    ['playstation', 3, '△'],
    ['playstation', 17, 'Pavé'],
    ['playstation', 18, '#18'],
    ['xbox', 0, 'A'],
    ['xbox', 9, 'Menu'],
    ['xbox', 16, 'Xbox'],
    ['xbox', 17, '#17'],
    ['nintendo', 0, 'B'],
    ['nintendo', 1, 'A'],
    ['nintendo', 8, '−'],
    ['nintendo', 17, 'Capture'],
    ['generic', 9, 'Start'],
    ['generic', 14, '←'],
    ['generic', 20, '#20'],
  ])('%s button %i is %j', (family, n, label) => {
    expect(buttonLabel(family, n)).toBe(label);
  });

  it('names the touchpad in the page language', () => {
    setLocale('en');
    try {
      expect(buttonLabel('playstation', 17)).toBe('Touchpad');
    } finally {
      setLocale('fr');
    }
  });
});

describe('radial dead zone', () => {
  it.each([
    [0.3, 0, [0, 0]],
    [1, 0, [1, 0]],
    [0.675, 0, [0.5, 0]],
    [0.35, 0, [0, 0]],
    [0, -1, [0, -1]],
  ])('(%f, %f) with 0.35 gives %j', (x, y, out) => {
    const [rx, ry] = radialDeadzone(x, y, 0.35);
    expect(rx).toBeCloseTo(out[0], 10);
    expect(ry).toBeCloseTo(out[1], 10);
  });

  it('keeps the direction of a diagonal push and caps its length at 1', () => {
    const [x, y] = radialDeadzone(0.9, 0.9, 0.35);
    expect(x).toBeCloseTo(Math.SQRT1_2, 10);
    expect(y).toBeCloseTo(Math.SQRT1_2, 10);
  });
});

function pad(id: string, pressed: number[] = [], axes: number[] = [0, 0, 0, 0]): PadState {
  return { id, axes, buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: pressed.includes(i) })) };
}

const XBOX = 'Xbox 360 Controller (XInput STANDARD GAMEPAD)';
const PRO = 'Pro Controller (STANDARD GAMEPAD Vendor: 057e Product: 2009)';

describe('navigation intents', () => {
  const off = { deadzone: 0.35, swap: false };
  const on = { deadzone: 0.35, swap: true };

  it.each([
    ['Xbox, swap off, button 0', XBOX, off, [0], { confirm: true, back: false }],
    ['Xbox, swap off, button 1', XBOX, off, [1], { confirm: false, back: true }],
    ['Xbox, swap on, button 1', XBOX, on, [1], { confirm: true, back: false }],
    ['Xbox, swap on, button 0', XBOX, on, [0], { confirm: false, back: true }],
    ['Nintendo, swap off, button 1', PRO, off, [1], { confirm: true, back: false }],
    ['Nintendo, swap off, button 0', PRO, off, [0], { confirm: false, back: true }],
    ['Nintendo, swap on, button 0', PRO, on, [0], { confirm: true, back: false }],
    ['Nintendo, swap on, button 1', PRO, on, [1], { confirm: false, back: true }],
  ])('%s', (_name, id, config, buttons, expected) => {
    expect(intentOf(pad(id, buttons), config)).toMatchObject(expected);
  });

  it.each([
    ['button 2', [2], true],
    ['button 3', [3], true],
    ['buttons 0 and 1', [0, 1], false],
  ])('extra with %s: %s', (_name, buttons, extra) => {
    expect(intentOf(pad(XBOX, buttons), off).extra).toBe(extra);
  });

  it.each([
    ['d-pad right', [15], [0, 0], 1, 0],
    ['d-pad left and down', [14, 13], [0, 0], -1, 1],
    ['d-pad up', [12], [0, 0], 0, -1],
    ['d-pad left and right together', [14, 15], [0.9, 0], 1, 0],
    ['d-pad right over the stick pushed left', [15], [-1, 0], 1, 0],
    ['stick right to 0.675 (0.5 past the dead zone)', [], [0.675, 0], 0, 0],
    ['stick right to 0.7', [], [0.7, 0], 1, 0],
    ['stick up-left, fully', [], [-0.8, -0.8], -1, -1],
    ['stick resting inside the dead zone', [], [0.3, -0.2], 0, 0],
  ])('%s gives (%j, %j)', (_name, buttons, stick, x, y) => {
    const i = intentOf(pad(XBOX, buttons, [stick[0], stick[1], 0, 0]), off);
    expect([i.x, i.y]).toEqual([x, y]);
  });

  it('takes each axis from the first controller pushing it and any controller’s buttons', () => {
    const none: Intent = { x: 0, y: 0, confirm: false, back: false, extra: false };
    expect(
      combineIntents([
        { ...none, y: 1 },
        { ...none, x: -1, y: -1, back: true },
        { ...none, x: 1, confirm: true },
      ]),
    ).toEqual({ x: -1, y: 1, confirm: true, back: true, extra: false });
  });
});

describe('navigation timing', () => {
  const right: Intent = { x: 1, y: 0, confirm: false, back: false, extra: false };
  const rest: Intent = { ...right, x: 0 };
  const moves = (m: NavMemory, frames: [number, Intent][]) =>
    frames.filter(([now, i]) => m.step(now, i).some((a) => a.type === 'move')).map(([now]) => now);

  it('moves at once, then every 220 ms while the direction is held', () => {
    const frames: [number, Intent][] = [];
    for (let now = 1000; now <= 1700; now += 10) frames.push([now, right]);
    expect(moves(new NavMemory(), frames)).toEqual([1000, 1230, 1460, 1690]);
  });

  it('moves at once again after a release or a change of direction', () => {
    const down: Intent = { ...rest, y: 1 };
    expect(
      moves(new NavMemory(), [
        [0, right],
        [50, rest],
        [60, right],
        [70, down],
        [80, { ...down, x: 1 }],
      ]),
    ).toEqual([0, 60, 70, 80]);
  });

  it('acts on confirm, back and extra once per press', () => {
    const m = new NavMemory();
    const press = (now: number, i: Partial<Intent>) => m.step(now, { ...rest, ...i }).map((a) => a.type);
    expect(press(0, { confirm: true })).toEqual(['confirm']);
    expect(press(16, { confirm: true })).toEqual([]);
    expect(press(500, { confirm: true, back: true, extra: true })).toEqual(['back', 'extra']);
    expect(press(516, {})).toEqual([]);
    expect(press(532, { confirm: true })).toEqual(['confirm']);
  });
});

describe('nearest card', () => {
  // A grid of 130-pixel cards 20 pixels apart: rows at y 0, 150, 300.
  const grid = [
    { x: 0, y: 0 },
    { x: 150, y: 0 },
    { x: 300, y: 0 },
    { x: 0, y: 150 },
    { x: 150, y: 150 },
    { x: 300, y: 150 },
  ];

  it.each([
    ['right on the same row', grid[0], 1, 0, 1],
    ['left on the same row', grid[2], -1, 0, 1],
    ['down in the same column', grid[1], 0, 1, 4],
    ['up in the same column', grid[5], 0, -1, 2],
    ['right from the row end', grid[2], 1, 0, -1],
    ['down from the last row', grid[4], 0, 1, -1],
    ['diagonal down-right, scored on the horizontal', grid[0], 1, 1, 1],
  ])('%s', (_name, from, dx, dy, expected) => {
    const others = grid.filter((p) => p !== from);
    const i = nearestIndex(from, others, dx, dy);
    expect(i < 0 ? -1 : grid.indexOf(others[i])).toBe(expected);
  });

  it('prefers a card on about the same row to one diagonally closer', () => {
    // 200 to the right, 10 lower: 200 + 30 = 230; 120 right, 60 lower: 120 + 180 = 300.
    expect(nearestIndex({ x: 0, y: 0 }, [{ x: 120, y: 60 }, { x: 200, y: 10 }], 1, 0)).toBe(1);
  });

  it('never picks a candidate 4 pixels or less in the direction', () => {
    expect(nearestIndex({ x: 0, y: 0 }, [{ x: 4, y: 0 }, { x: 3, y: 100 }], 1, 0)).toBe(-1);
    expect(nearestIndex({ x: 0, y: 0 }, [{ x: 4, y: 0 }, { x: 4.5, y: 0 }], 1, 0)).toBe(1);
  });

  it('takes the first in document order on a tie', () => {
    expect(nearestIndex({ x: 0, y: 100 }, [{ x: 150, y: 90 }, { x: 150, y: 110 }], 1, 0)).toBe(0);
  });
});
