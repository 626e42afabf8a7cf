/** Dropped paths the page shell adds as library folders; packages are the Android page's. */
export function folderDrops(paths: string[]): string[] {
  return paths.filter((p) => !p.toLowerCase().endsWith('.apk'));
}

/** Adds the folders one after the other, then scans once when any was added: one scan walks
 *  them all, where a scan per folder would find the first one's still running. */
export async function addDroppedFolders(
  paths: string[],
  add: (path: string) => Promise<boolean>,
  scan: () => Promise<void>,
): Promise<void> {
  let added = false;
  for (const p of folderDrops(paths)) added = (await add(p)) || added;
  if (added) await scan();
}
