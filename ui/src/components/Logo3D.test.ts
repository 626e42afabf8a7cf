import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';

// A stand-in for three.js: records what the logo builds and draws.
const made = vi.hoisted(() => ({ renderers: [] as any[], geometries: [] as any[], materials: [] as any[], meshes: [] as any[] }));
vi.mock('three', () => {
  class Object3D {
    position = { z: 0, set() {} };
    rotation = { x: 0, y: 0 };
    add() {}
  }
  return {
    Scene: Object3D,
    PerspectiveCamera: class extends Object3D {},
    DirectionalLight: class extends Object3D {},
    AmbientLight: class extends Object3D {},
    IcosahedronGeometry: class {
      disposed = false;
      constructor() {
        made.geometries.push(this);
      }
      dispose() {
        this.disposed = true;
      }
    },
    MeshStandardMaterial: class {
      disposed = false;
      emissiveIntensity: number;
      constructor(o: { emissiveIntensity: number }) {
        this.emissiveIntensity = o.emissiveIntensity;
        made.materials.push(this);
      }
      dispose() {
        this.disposed = true;
      }
    },
    Mesh: class extends Object3D {
      constructor() {
        super();
        made.meshes.push(this);
      }
    },
    WebGLRenderer: class {
      renders = 0;
      disposed = false;
      failNext = false;
      constructor() {
        made.renderers.push(this);
      }
      setPixelRatio() {}
      setSize() {}
      setClearColor() {}
      compileAsync() {
        return Promise.resolve();
      }
      render() {
        if (this.failNext) throw new Error('draw failed');
        this.renders++;
      }
      dispose() {
        this.disposed = true;
      }
    },
  };
});

import Logo3D, { TURN_PER_FRAME } from './Logo3D.svelte';
import { nextTask, noteStartup, resetAfterStart, QUIET_AFTER_KEY_MS } from '../lib/after-start';

// Frames run by hand, each at a chosen time.
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
function runFrame(now: number) {
  const due = [...frames.values()];
  frames = new Map();
  for (const f of due) f(now);
}

// Idle callbacks run by hand too.
let idle: (() => void)[] = [];

let target: HTMLElement;
let app: ReturnType<typeof mount> | null;
let webgl: boolean;

beforeEach(() => {
  resetAfterStart();
  for (const list of Object.values(made)) list.length = 0;
  frames = new Map();
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => {
    frames.set(nextFrame, f);
    return nextFrame++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  idle = [];
  vi.stubGlobal('requestIdleCallback', (f: () => void) => idle.push(f));
  vi.stubGlobal('cancelIdleCallback', (id: number) => (idle[id - 1] = () => {}));
  vi.spyOn(performance, 'now').mockReturnValue(0);
  webgl = true;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) =>
    webgl && kind === 'webgl2' ? ({} as RenderingContext) : null) as typeof HTMLCanvasElement.prototype.getContext);
  target = document.createElement('div');
  document.body.appendChild(target);
  app = null;
});

afterEach(() => {
  if (app) unmount(app);
  target.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Built once mounted, then moving once the start-up is over and the page quiet (no start-up under
// way here: the next idle moment).
async function start() {
  app = mount(Logo3D, { target });
  flushSync();
  await untilBuilt();
  await whenIdle();
  await whenIdle();
}

// Its set-up's steps, each a task of its own, up to its first picture or the flat logo in place of
// the canvas (the flat logo also covers the canvas until the first picture).
async function untilBuilt() {
  for (let step = 0; step < 20 && !made.renderers[0]?.renders && canvas(); step++) {
    await nextTask();
    flushSync();
  }
}

async function whenIdle() {
  for (const f of idle.splice(0)) f();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

const canvas = () => target.querySelector('canvas');
const fallback = () => target.querySelector('[data-testid="logo-fallback"]');

describe('Logo3D', () => {
  it('shows the flat logo without WebGL and builds nothing', async () => {
    webgl = false;
    await start();
    expect(fallback()?.textContent).toBe('L');
    expect(canvas()).toBeNull();
    expect(made.renderers).toHaveLength(0);
  });

  it.each([
    ['llvmpipe (LLVM 15.0.7, 256 bits)', true],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
  ])('with the renderer %s, shows the flat logo instead of building the scene: %s', async (renderer, flat) => {
    const lose = vi.fn();
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockImplementation((() => ({
      RENDERER: 0x1f01,
      getExtension: (name: string) =>
        name === 'WEBGL_debug_renderer_info' ? { UNMASKED_RENDERER_WEBGL: 0x9246 } : name === 'WEBGL_lose_context' ? { loseContext: lose } : null,
      getParameter: (p: number) => (p === 0x9246 ? renderer : 'WebKit WebGL'),
    })) as unknown as typeof HTMLCanvasElement.prototype.getContext);
    await start();
    expect(made.renderers).toHaveLength(flat ? 0 : 1);
    expect(fallback() !== null).toBe(flat);
    expect(canvas() === null).toBe(flat);
    expect(lose).toHaveBeenCalledTimes(flat ? 1 : 0);
  });

  it('turns a fixed step per frame while tilt and glow follow the clock', async () => {
    await start();
    expect(canvas()).not.toBeNull();
    for (const ms of [0, 1000, 2000]) runFrame(ms);
    const [mesh] = made.meshes;
    const [material] = made.materials;
    expect(mesh.rotation.y).toBeCloseTo(3 * TURN_PER_FRAME, 10);
    expect(mesh.rotation.x).toBeCloseTo(Math.sin(0.4 * 2) * 0.15, 10);
    expect(material.emissiveIntensity).toBeCloseTo(0.35 + Math.sin(4) * 0.2, 10);
    // One still picture while the start-up ends, then a picture a frame.
    expect(made.renderers[0].renders).toBe(4);
    flushSync();
    expect(fallback()).toBeNull();
    expect(canvas()?.hasAttribute('data-drawn')).toBe(true);
  });

  it('falls back for good when the context is lost', async () => {
    await start();
    runFrame(16);
    const lost = new Event('webglcontextlost', { cancelable: true });
    canvas()!.dispatchEvent(lost);
    flushSync();
    expect(lost.defaultPrevented).toBe(true);
    expect(fallback()).not.toBeNull();
    expect(canvas()).toBeNull();
    expect(frames.size).toBe(0);
    runFrame(32);
    expect(made.renderers[0].renders).toBe(2);
  });

  it('draws one still picture and asks for no frame until the start-up is over and quiet', async () => {
    let end!: () => void;
    noteStartup(new Promise<void>((r) => (end = r)));
    app = mount(Logo3D, { target });
    flushSync();
    await untilBuilt();
    await whenIdle();
    expect(made.renderers[0].renders).toBe(1);
    flushSync();
    expect(canvas()?.hasAttribute('data-drawn')).toBe(true);
    await whenIdle();
    expect(frames.size).toBe(0);
    end();
    await new Promise((r) => setTimeout(r, 0));
    vi.mocked(performance.now).mockReturnValue(QUIET_AFTER_KEY_MS + 1);
    await new Promise((r) => setTimeout(r, QUIET_AFTER_KEY_MS + 20));
    await whenIdle();
    expect(frames.size).toBe(1);
  });

  it('falls back when a frame fails', async () => {
    await start();
    made.renderers[0].failNext = true;
    runFrame(16);
    flushSync();
    expect(fallback()).not.toBeNull();
    expect(frames.size).toBe(0);
  });

  it('builds nothing during the mount, nor after an unmount right after it', async () => {
    app = mount(Logo3D, { target });
    flushSync();
    expect(made.renderers).toHaveLength(0);
    expect(canvas()).not.toBeNull();
    unmount(app);
    app = null;
    await whenIdle();
    expect(made.renderers).toHaveLength(0);
    expect(frames.size).toBe(0);
  });

  it('builds in steps, each a task of its own, so that the replies that come meanwhile are taken between them', async () => {
    const steps: string[] = [];
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockImplementation((() => {
      steps.push('context');
      return {} as RenderingContext;
    }) as typeof HTMLCanvasElement.prototype.getContext);
    const { WebGLRenderer } = await import('three');
    vi.spyOn(WebGLRenderer.prototype, 'compileAsync').mockImplementation((scene) => {
      steps.push('shaders');
      return Promise.resolve(scene);
    });
    app = mount(Logo3D, { target });
    flushSync();
    expect(steps).toEqual([]);
    // Tasks queued behind the logo's: one after its first step, before the next.
    await nextTask();
    expect(steps).toEqual(['context']);
    for (let i = 0; i < 10; i++) await nextTask();
    expect(steps).toEqual(['context', 'shaders']);
    expect(made.renderers).toHaveLength(1);
  });

  it('stops and releases everything when unmounted', async () => {
    await start();
    runFrame(16);
    unmount(app!);
    app = null;
    expect(frames.size).toBe(0);
    expect(made.geometries[0].disposed).toBe(true);
    expect(made.materials[0].disposed).toBe(true);
    expect(made.renderers[0].disposed).toBe(true);
  });
});

describe('Logo3D asks for frames only while it animates', () => {
  // What holds the logo still, each switched by the page as a browser would.
  let reduce: { matches: boolean; listeners: Set<() => void> };
  let observed: ((entries: { isIntersecting: boolean }[]) => void)[];
  let hidden: boolean;
  beforeEach(() => {
    reduce = { matches: false, listeners: new Set() };
    vi.stubGlobal('matchMedia', (q: string) => ({
      get matches() {
        return q.includes('reduced-motion') && reduce.matches;
      },
      addEventListener: (_: string, f: () => void) => reduce.listeners.add(f),
      removeEventListener: (_: string, f: () => void) => reduce.listeners.delete(f),
    }));
    observed = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        private readonly cb: (entries: { isIntersecting: boolean }[]) => void;
        constructor(cb: (entries: { isIntersecting: boolean }[]) => void) {
          this.cb = cb;
          observed.push(cb);
        }
        observe() {}
        disconnect() {
          observed = observed.filter((cb) => cb !== this.cb);
        }
      },
    );
    hidden = false;
    vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
  });

  const holds: [string, () => void, () => void][] = [
    [
      'asked not to move',
      () => {
        reduce.matches = true;
        for (const f of reduce.listeners) f();
      },
      () => {
        reduce.matches = false;
        for (const f of reduce.listeners) f();
      },
    ],
    [
      'the page hidden',
      () => {
        hidden = true;
        document.dispatchEvent(new Event('visibilitychange'));
      },
      () => {
        hidden = false;
        document.dispatchEvent(new Event('visibilitychange'));
      },
    ],
    ['out of sight', () => observed.forEach((cb) => cb([{ isIntersecting: false }])), () => observed.forEach((cb) => cb([{ isIntersecting: true }]))],
  ];

  it.each(holds)('%s: no frame is asked for until it may move again', async (what, hold, release) => {
    await start();
    runFrame(16);
    const renders = made.renderers[0].renders;
    hold();
    expect(frames.size).toBe(0);
    // A logo asked not to move shows where it stopped; one nobody sees draws nothing.
    expect(made.renderers[0].renders).toBe(what === 'asked not to move' ? renders + 1 : renders);
    runFrame(32);
    expect(made.renderers[0].renders).toBe(what === 'asked not to move' ? renders + 1 : renders);
    release();
    expect(frames.size).toBe(1);
    const turned = made.meshes[0].rotation.y;
    runFrame(48);
    expect(made.meshes[0].rotation.y).toBeCloseTo(turned + TURN_PER_FRAME, 10);
  });

  it('asked not to move from the start, draws one still picture and asks for no frame', async () => {
    reduce.matches = true;
    await start();
    expect(made.renderers[0].renders).toBe(1);
    expect(made.meshes[0].rotation.y).toBe(0);
    expect(frames.size).toBe(0);
    flushSync();
    expect(canvas()?.hasAttribute('data-drawn')).toBe(true);
  });

  it('unmounted, leaves no listener behind', async () => {
    await start();
    unmount(app!);
    app = null;
    expect(reduce.listeners.size).toBe(0);
    expect(observed).toHaveLength(0);
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(frames.size).toBe(0);
  });
});
