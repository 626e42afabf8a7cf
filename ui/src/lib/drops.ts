/** Dropped paths the page shell adds as library folders; packages are the Android page's. */
export function folderDrops(paths: string[]): string[] {
  return paths.filter((p) => !p.toLowerCase().endsWith('.apk'));
}

/** Adds the folders one after the other (each addition starts a scan; a running scan makes the
 *  later ones do nothing). */
export async function addDroppedFolders(paths: string[], add: (path: string) => Promise<void>): Promise<void> {
  for (const p of folderDrops(paths)) await add(p);
}
