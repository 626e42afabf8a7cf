// The emulators whose "not found" line the user hid: hidden until the next start, in every
// library view.
import { SvelteSet } from 'svelte/reactivity';

export const hiddenBanners = new SvelteSet<string>();
