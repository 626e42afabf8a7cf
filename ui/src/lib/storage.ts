// Local storage under "lumavrik.<name>"; every failure is ignored and the caller's default applies.
const PREFIX = 'lumavrik.';

export function readStored(name: string): string | null {
  try {
    return localStorage.getItem(PREFIX + name);
  } catch {
    return null;
  }
}

export function writeStored(name: string, value: string): void {
  try {
    localStorage.setItem(PREFIX + name, value);
  } catch {
    // Storage full or refused: the value lives for this page only.
  }
}
