import { describe, it, expect, afterEach } from 'vitest';
import * as commands from './commands';
import { createMemoryTransport, useTransport } from './bridge';

afterEach(() => useTransport(null));

describe('command functions', () => {
  it('send the documented defaults and nulls', async () => {
    const mem = createMemoryTransport();
    for (const c of ['get_log', 'playtime_by_day', 'reset_metadata', 'set_game_cover', 'create_avd', 'install_system_image'])
      mem.handle(c, () => null);
    useTransport(mem);
    await commands.getLog();
    await commands.playtimeByDay();
    await commands.resetMetadata();
    await commands.setGameCover(3, null);
    await commands.createAvd('Pixel', 'system-images;android-34;google_apis;x86_64', 'pixel_7');
    await commands.installSystemImage('system-images;android-34;default;x86_64');
    expect(mem.calls).toEqual([
      { cmd: 'get_log', args: { lines: 300 } },
      { cmd: 'playtime_by_day', args: { days: 30 } },
      { cmd: 'reset_metadata', args: { gameId: null } },
      { cmd: 'set_game_cover', args: { gameId: 3, path: null } },
      { cmd: 'create_avd', args: { name: 'Pixel', package: 'system-images;android-34;google_apis;x86_64', deviceId: 'pixel_7' } },
      { cmd: 'install_system_image', args: { package: 'system-images;android-34;default;x86_64' } },
    ]);
  });

  it('cover the 65 commands the page uses, and none of the three it leaves alone', async () => {
    const mem = createMemoryTransport();
    useTransport(mem);
    for (const fn of Object.values(commands) as ((...a: unknown[]) => Promise<unknown>)[]) {
      await fn(1, 'x', 'y').catch(() => {});
    }
    const names = new Set(mem.calls.map((c) => c.cmd));
    expect(names.size).toBe(65);
    for (const never of ['engine_status', 'detect_engines', 'check_app_update']) expect(names.has(never)).toBe(false);
  });
});
