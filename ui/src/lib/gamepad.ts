// Whole-page gamepad navigation. The navigation loop itself arrives with the controllers page;
// until then the page shell and the settings already drive its configuration and lifecycle.

export interface NavConfig {
  deadzone: number;
  swap: boolean;
}

export const navConfig: NavConfig = { deadzone: 0.35, swap: false };
let running = false;

export function configureNavigation(config: NavConfig): void {
  navConfig.deadzone = config.deadzone;
  navConfig.swap = config.swap;
}

export function startNavigation(): void {
  if (running) return;
  running = true;
}

export function stopNavigation(): void {
  running = false;
}

export function navigationRunning(): boolean {
  return running;
}
