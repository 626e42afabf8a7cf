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
    // A file's first mount pays for the cold start; on a loaded 2-core runner that alone passed 5 s.
    testTimeout: 30_000,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
