// A drawing loop that asks for frames only while it animates: each frame is drawn on the page's
// thread (in software, under some renderers), so a picture nobody can see, or one asked to keep
// still, costs nothing.

/** Why the loop may not animate: the page is hidden, the picture out of sight, or asked not to move. */
export type FrameHold = 'hidden' | 'offscreen' | 'still' | 'starting';

export interface FrameClock {
  request: (cb: (now: number) => void) => number;
  cancel: (id: number) => void;
}

const windowClock: FrameClock = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
};

export class FrameLoop {
  private frame = 0;
  private started = false;
  private ended = false;
  private readonly holds = new Set<FrameHold>();

  /** `draw` draws one frame of the animation; `still` one picture that does not move. */
  constructor(
    private readonly draw: (now: number) => void,
    private readonly still: () => void,
    private readonly clock: FrameClock = windowClock,
  ) {}

  /** Starts the animation, or draws one still picture when held. */
  start(): void {
    if (this.started || this.ended) return;
    this.started = true;
    // Held from the start: one picture all the same, in place of the flat logo.
    if (this.holds.size > 0) this.still();
    this.update();
  }

  /** Sets or lifts one reason to hold the animation. */
  hold(reason: FrameHold, on: boolean): void {
    if (this.holds.has(reason) === on) return;
    if (on) this.holds.add(reason);
    else this.holds.delete(reason);
    // Asked to keep still while shown: the picture stops where it is.
    if (on && reason === 'still' && this.frame) this.still();
    this.update();
  }

  /** Ends the loop for good (an error, the component gone). */
  end(): void {
    this.ended = true;
    this.update();
  }

  private update(): void {
    const run = this.started && !this.ended && this.holds.size === 0;
    if (run && !this.frame) this.frame = this.clock.request(this.tick);
    else if (!run && this.frame) {
      this.clock.cancel(this.frame);
      this.frame = 0;
    }
  }

  private readonly tick = (now: number): void => {
    // The next frame first, so that a draw that ends the loop cancels it.
    this.frame = this.clock.request(this.tick);
    this.draw(now);
  };
}
