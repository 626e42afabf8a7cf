// The toasts: a few on screen, the rest waiting their turn. No toast leaves unseen: one that finds
// the screen full waits, errors ahead of the others (an error carries what the user must read, a
// failed game's emulator output), and a toast's time runs only while it is on screen and the
// window is shown.
import type { Toast, ToastKind } from './types';

interface Waiting {
  toast: Toast;
  duration: number;
}

interface Shown {
  /** Time left to show, once paused. */
  left: number;
  since: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export class ToastQueue {
  /** The toasts waiting for room, in the order they will show. */
  waiting = $state<Waiting[]>([]);
  private nextId = 1;
  private readonly timers = new Map<number, Shown>();
  private listening = false;

  constructor(
    /** The toasts on screen, oldest first (the store's list). */
    private readonly shown: () => Toast[],
    private readonly room: number,
  ) {}

  show(message: string, kind: ToastKind, duration: number): number {
    const toast = { id: this.nextId++, message, kind };
    if (this.shown().length < this.room) {
      this.display(toast, duration);
    } else {
      // Errors ahead of the other kinds, each in their order of arrival.
      const at = kind === 'error' ? this.waiting.findIndex((w) => w.toast.kind !== 'error') : -1;
      this.waiting.splice(at < 0 ? this.waiting.length : at, 0, { toast, duration });
    }
    return toast.id;
  }

  dismiss(id: number): void {
    const waiting = this.waiting.findIndex((w) => w.toast.id === id);
    if (waiting >= 0) {
      this.waiting.splice(waiting, 1);
      return;
    }
    const list = this.shown();
    const i = list.findIndex((x) => x.id === id);
    if (i < 0) return;
    list.splice(i, 1);
    const t = this.timers.get(id);
    if (t?.timer) clearTimeout(t.timer);
    this.timers.delete(id);
    const next = this.waiting.shift();
    if (next) this.display(next.toast, next.duration);
  }

  /** Forgets every toast (a fresh page, in tests). */
  reset(): void {
    for (const t of this.timers.values()) if (t.timer) clearTimeout(t.timer);
    this.timers.clear();
    this.waiting = [];
    this.nextId = 1;
  }

  private display(toast: Toast, duration: number): void {
    this.shown().push(toast);
    if (duration <= 0) return;
    const shown: Shown = { left: duration, since: 0, timer: null };
    this.timers.set(toast.id, shown);
    this.listen();
    if (!windowHidden()) this.run(toast.id, shown);
  }

  private run(id: number, shown: Shown): void {
    shown.since = Date.now();
    shown.timer = setTimeout(() => this.dismiss(id), shown.left);
  }

  // A hidden window (in the tray, minimised) shows nothing: the times stop until it is back.
  private listen(): void {
    if (this.listening || typeof document === 'undefined') return;
    this.listening = true;
    document.addEventListener('visibilitychange', () => {
      for (const [id, shown] of this.timers) {
        if (windowHidden() && shown.timer) {
          clearTimeout(shown.timer);
          shown.timer = null;
          shown.left = Math.max(0, shown.left - (Date.now() - shown.since));
        } else if (!windowHidden() && !shown.timer) {
          this.run(id, shown);
        }
      }
    });
  }
}

function windowHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}
