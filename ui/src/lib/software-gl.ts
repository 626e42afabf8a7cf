// The window tells the page whether GL runs on the processor (llvmpipe and the like); a browser
// tells nothing, and the page then finds out from its own WebGL context.

interface Handed {
  __LUMAVRIK_SOFTWARE_GL__?: unknown;
}

export function glOnProcessor(from: Handed = globalThis as Handed): boolean {
  return from.__LUMAVRIK_SOFTWARE_GL__ === true;
}
