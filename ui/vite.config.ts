import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  // Relative to the served root; the program serves dist/ as-is.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The CSP forbids inline scripts; keep every module in its own file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // A page test mounts whole views in jsdom; on a loaded two-core machine the first mount of a
    // file alone can pass the default 5 seconds.
    testTimeout: 30_000,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
