// axe-core's audit of the page as it stands: the serious and critical findings, one line each.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from '@playwright/test';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

type Finding = {
  id: string;
  impact: string | null;
  nodes: { target: string[]; any: { data?: { bgColor?: string; fgColor?: string; contrastRatio?: number } | null }[] }[];
};

/** Runs axe in the page (the test must bypass the page's script policy). */
export async function seriousFindings(page: Page): Promise<string[]> {
  await page.evaluate(axeSource);
  const findings = (await page.evaluate(async () => (await (window as any).axe.run(document)).violations)) as Finding[];
  const out: string[] = [];
  for (const f of findings) {
    if (f.impact !== 'serious' && f.impact !== 'critical') continue;
    for (const n of f.nodes) {
      const data = n.any.find((c) => c.data?.bgColor)?.data;
      out.push(`${f.id} ${n.target.join(' ')} ${JSON.stringify(data ?? {})}`);
    }
  }
  return out;
}
