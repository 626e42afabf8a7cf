import { readStored, writeStored } from './storage';

export const MIN_WIDTH = 860;
export const MIN_HEIGHT = 560;
export const RESIZE_DELAY_MS = 400;
const KEY = 'window';

/** The remembered size when it is readable and not below the window's minimum. */
export function rememberedSize(): { w: number; h: number } | null {
  const raw = readStored(KEY);
  if (!raw) return null;
  try {
    const v = JSON.parse(raw);
    if (typeof v?.w === 'number' && typeof v?.h === 'number' && v.w >= MIN_WIDTH && v.h >= MIN_HEIGHT) {
      return { w: v.w, h: v.h };
    }
  } catch {
    // Unreadable: the configured size stays.
  }
  return null;
}

/** Restores the remembered size, then stores the size after each resize settles.
 *  Returns the function that stops listening. */
export function trackWindowSize(win: Window, setSize: (w: number, h: number) => Promise<unknown>): () => void {
  const size = rememberedSize();
  if (size) setSize(size.w, size.h).catch(() => {});
  let timer: ReturnType<typeof setTimeout> | null = null;
  const onResize = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      writeStored(KEY, JSON.stringify({ w: win.innerWidth, h: win.innerHeight }));
    }, RESIZE_DELAY_MS);
  };
  win.addEventListener('resize', onResize);
  return () => {
    win.removeEventListener('resize', onResize);
    if (timer !== null) clearTimeout(timer);
  };
}
