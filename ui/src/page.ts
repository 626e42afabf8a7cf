import { mount } from 'svelte';
import App from './App.svelte';
import { invoke, listen } from './lib/bridge';

export function startPage(target: HTMLElement) {
  const app = mount(App, { target });
  // Test seam for the end-to-end tests, there once the page is built and listening for keys.
  (window as unknown as { __lumavrikBridge: unknown }).__lumavrikBridge = { invoke, listen };
  return app;
}
