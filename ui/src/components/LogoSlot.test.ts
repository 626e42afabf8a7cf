import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, unmount, flushSync, tick } from 'svelte';

const state = vi.hoisted(() => ({ loads: 0, waiting: [] as (() => void)[], cancelled: 0 }));

// The deferred work is run by the test itself, when it chooses.
vi.mock('../lib/after-start', () => ({
  afterStart: (run: () => void) => {
    state.waiting.push(run);
    return () => {
      state.cancelled++;
    };
  },
}));

// Counts the fetches of the 3D logo's script; it draws a mark of its own.
vi.mock('./Logo3D.svelte', () => {
  state.loads++;
  return {
    default: (anchor: Comment) => {
      const mark = document.createElement('i');
      mark.className = 'logo-3d-stub';
      anchor.before(mark);
    },
  };
});

import LogoSlot from './LogoSlot.svelte';

type Handed = { __LUMAVRIK_SOFTWARE_GL__?: unknown };

describe('LogoSlot', () => {
  let target: HTMLElement;
  let app: ReturnType<typeof mount> | null = null;

  beforeEach(() => {
    state.loads = 0;
    state.waiting = [];
    state.cancelled = 0;
    target = document.createElement('div');
    document.body.appendChild(target);
  });

  afterEach(() => {
    if (app) unmount(app);
    app = null;
    target.remove();
    delete (window as Handed).__LUMAVRIK_SOFTWARE_GL__;
  });

  const settle = async () => {
    for (let i = 0; i < 5; i++) await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  };

  it('fetches the 3D logo only once the start-up is over', async () => {
    app = mount(LogoSlot, { target });
    flushSync();
    await settle();
    expect(state.waiting).toHaveLength(1);
    expect(state.loads).toBe(0);
    expect(target.querySelector('.logo-3d-stub')).toBeNull();

    state.waiting[0]();
    await settle();
    expect(state.loads).toBe(1);
    expect(target.querySelector('.logo-3d-stub')).not.toBeNull();
  });

  it('never fetches it where the window reports GL on the processor', async () => {
    (window as Handed).__LUMAVRIK_SOFTWARE_GL__ = true;
    app = mount(LogoSlot, { target });
    flushSync();
    await settle();
    expect(state.waiting).toHaveLength(0);
    expect(state.loads).toBe(0);
    expect(target.children.length).toBeGreaterThan(0);
  });

  it('gives up the deferred fetch when it goes away first', async () => {
    app = mount(LogoSlot, { target });
    flushSync();
    unmount(app);
    app = null;
    expect(state.cancelled).toBe(1);
  });
});
