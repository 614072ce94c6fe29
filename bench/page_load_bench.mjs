// How long the settings page takes to be complete (every section showing what it read) on the
// demo, against the same page's own files as lighttpd serves them (its load event), in one run.
//
// Usage: node bench/page_load_bench.mjs [loads]   (after a build; needs tests/web's packages)
// Each load is a fresh tab, alternating with a reload of one open tab, in one chromium; the page
// marks "sections-read" when its sections' reads have all answered. Prints, for each way, the
// median with its range of both times, their ratio, the slowest request of the page's first
// reads, and the processor model.
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { makeDemo } from '../tests/web/harness.mjs';

const loads = Number(process.argv[2] || 15);
const demo = makeDemo('pagebench');
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const range = (v) => Math.min(...v).toFixed(0) + ' to ' + Math.max(...v).toFixed(0);
try {
  await demo.start(18500 + Math.floor(Math.random() * 500));
  await demo.launch();
  // Two ways an owner opens the page: a new tab (a fresh renderer) and a reload of the open one.
  const measure = async (page) => {
    await page.waitForFunction(() => performance.getEntriesByName('sections-read').length > 0, null, { timeout: 60000 });
    return page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const reads = performance.getEntriesByType('resource').filter((r) => r.name.includes('daapadmin'));
      const mark = performance.getEntriesByName('sections-read')[0].startTime;
      const first = reads.filter((r) => r.responseEnd <= mark + 1);
      return { complete: mark, loaded: nav.loadEventEnd, slowest: Math.max(0, ...first.map((r) => r.duration)) };
    });
  };
  const runs = { 'new tab': { complete: [], loaded: [], slowest: [] }, reload: { complete: [], loaded: [], slowest: [] } };
  const keep = (kind, t) => Object.keys(t).forEach((k) => runs[kind][k].push(t[k]));
  const tab = await demo.open();
  await measure(tab); // warm-up: files into the caches
  for (let i = 0; i < loads; i++) {
    // Alternating, so drift in the machine's load touches both alike.
    const page = await demo.open();
    keep('new tab', await measure(page));
    await page.close();
    await tab.reload();
    keep('reload', await measure(tab));
  }
  const model = (readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/) || [, '?'])[1];
  console.log(`processor: ${model} (${cpus().length} threads); ${loads} loads of the demo page, medians`);
  for (const [kind, r] of Object.entries(runs)) {
    console.log(`${kind}: complete (every section read) ${median(r.complete).toFixed(0)} ms (range ${range(r.complete)}); ` +
      `its own files loaded (load event) ${median(r.loaded).toFixed(0)} ms (range ${range(r.loaded)}); ` +
      `ratio ${(median(r.complete) / median(r.loaded)).toFixed(2)}; slowest first read ${median(r.slowest).toFixed(0)} ms`);
  }
} finally {
  await demo.finish();
}
