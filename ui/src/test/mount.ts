// Mounts one view into the test document, with small helpers to find and press its controls.
import { mount, unmount, flushSync, type Component } from 'svelte';
import { settle } from './backend';

export interface Mounted {
  target: HTMLElement;
  text(): string;
  q<T extends Element = HTMLElement>(selector: string): T | null;
  all<T extends Element = HTMLElement>(selector: string): T[];
  /** The button whose text (trimmed) is `label`, or whose accessible name is. */
  button(label: string | RegExp): HTMLButtonElement;
  click(label: string | RegExp): Promise<void>;
  /** Sets a field's value and sends its change event. */
  change(el: HTMLInputElement | HTMLSelectElement, value: string | boolean): Promise<void>;
  update(): Promise<void>;
  destroy(): void;
}

let mounted: Mounted[] = [];

export async function render<P extends Record<string, unknown>>(
  component: Component<P>,
  props: P = {} as P,
): Promise<Mounted> {
  const target = document.createElement('div');
  document.body.appendChild(target);
  const app = mount(component, { target, props });
  // Enough rounds for a chain of commands (a whole list is read in pieces, then the stats).
  const update = async () => {
    await settle(60);
    flushSync();
  };
  const matches = (b: HTMLButtonElement, label: string | RegExp) => {
    const names = [b.textContent?.trim() ?? '', b.getAttribute('aria-label') ?? ''];
    return names.some((n) => (typeof label === 'string' ? n === label : label.test(n)));
  };
  const m: Mounted = {
    target,
    text: () => target.textContent?.replace(/\s+/g, ' ') ?? '',
    q: (s) => target.querySelector(s),
    all: (s) => [...target.querySelectorAll(s)] as never,
    button(label) {
      const b = [...target.querySelectorAll('button')].find((x) => matches(x, label));
      if (!b) throw new Error(`no button ${label}`);
      return b;
    },
    async click(label) {
      m.button(label).click();
      await update();
    },
    async change(el, value) {
      if (typeof value === 'boolean') (el as HTMLInputElement).checked = value;
      else el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
      await update();
    },
    update,
    destroy() {
      if (!target.isConnected) return;
      unmount(app);
      target.remove();
    },
  };
  mounted.push(m);
  await update();
  return m;
}

/** Unmounts every view the test mounted. */
export function cleanup(): void {
  for (const m of mounted) m.destroy();
  mounted = [];
}
