// Self-update state. The check-download-install sequence arrives with the self-update work;
// the shell already calls `checkForAppUpdate` at start and shows `UpdateProgress` from this state.

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'installing';

export const updateState = $state<{ phase: UpdatePhase; percent: number | null }>({
  phase: 'idle',
  percent: null,
});

/** Resolves true when an update was started. */
export async function checkForAppUpdate(_verbose: boolean): Promise<boolean> {
  return false;
}
