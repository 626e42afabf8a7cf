// The page's modules import each other without a circle: a module in a circle can be read by
// another before it has run (its constants still undefined), and such files cannot be understood
// or tested apart. Types count too: a type shared by two files lives in a file of its own.
import { describe, expect, it } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = dirname(fileURLToPath(import.meta.url));
const IMPORT = /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]/g;

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    const source = /\.(ts|svelte)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name);
    return source ? [path] : [];
  });
}

function localImports(file: string, text: string): string[] {
  return [...text.matchAll(IMPORT)]
    .map((m) => resolve(dirname(file), m[1]))
    .map((target) => [target, `${target}.ts`].find((candidate) => /\.(ts|svelte)$/.test(candidate) && existsSync(candidate)))
    .filter((found): found is string => found !== undefined);
}

/** Every circle met by a walk of `graph`, each as the files along it. */
function circles(graph: Map<string, string[]>): string[][] {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const found: string[][] = [];
  const walk = (file: string) => {
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 'open') found.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) walk(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of graph.keys()) if (!state.has(file)) walk(file);
  return found;
}

describe('module imports', () => {
  it('finds a circle where there is one', () => {
    const graph = new Map([
      ['a.ts', ['b.ts']],
      ['b.ts', ['c.ts']],
      ['c.ts', ['a.ts']],
      ['d.ts', ['a.ts']],
    ]);
    expect(circles(graph)).toEqual([['a.ts', 'b.ts', 'c.ts', 'a.ts']]);
  });

  it('reads type imports and re-exports as imports', () => {
    const file = join(SOURCE, 'lib/library/filter.ts');
    const text = "import type { X } from './sort-keys';\nexport type { Y } from './letter-index';\nimport { z } from '../search';\n";
    expect(localImports(file, text).map((f) => relative(SOURCE, f))).toEqual([
      'lib/library/sort-keys.ts',
      'lib/library/letter-index.ts',
      'lib/search.ts',
    ]);
  });

  it('no module of the page imports itself through others', () => {
    const graph = new Map(sourceFiles(SOURCE).map((file) => [file, localImports(file, readFileSync(file, 'utf8'))]));
    expect(graph.size).toBeGreaterThan(50);
    const named = circles(graph).map((circle) => circle.map((file) => relative(SOURCE, file)).join(' → '));
    expect(named).toEqual([]);
  });
});
