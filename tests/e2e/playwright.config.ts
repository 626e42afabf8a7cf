// End-to-end tests: Debian's Chromium (never a downloaded browser) against the built headless
// program. CTest passes the program in LUMAVRIK_BINARY.
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.ts',
  outputDir: process.env.LUMAVRIK_E2E_OUTPUT ?? 'test-results',
  timeout: 60_000,
  // The program runs under the sanitizers, beside other tests: its first answers can take seconds.
  expect: { timeout: 15_000 },
  workers: 2,
  reporter: 'list',
  use: {
    browserName: 'chromium',
    headless: true,
    // Playwright gives every launch a fresh temporary profile (user-data dir).
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
});
