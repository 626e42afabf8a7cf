// What the systems hub lists after installing every emulator.
import type { InstallStatus } from './types';

// The back end's reason for a system whose emulator the user installs from its page.
const MANUAL = 'installation manuelle';

/** Installs and failures, and the systems left to install by hand; other skipped systems
 *  (already installed, shared, experimental) are left out. */
export function installReport(lines: InstallStatus[]): InstallStatus[] {
  return lines.filter((l) => l.status !== 'skipped' || l.message.startsWith(MANUAL));
}
