// How long the settings page takes to be complete (every section showing what it read) on the
// demo, against the same page's own files as lighttpd serves them (its load event), in one run.
//
// Usage: node bench/page_load_bench.mjs [loads]   (after a build; needs tests/web's packages)
// Each load is a fresh page in one chromium; the page marks "sections-read" when its sections'
// reads have all answered. Prints the median with its range of both, their ratio, the slowest
// request of the page's first reads, and the processor model.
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
  const complete = [], loaded = [], slowest = [];
  for (let i = 0; i < loads + 1; i++) {
    const page = await demo.open();
    await page.waitForFunction(() => performance.getEntriesByName('sections-read').length > 0, null, { timeout: 60000 });
    const t = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const reads = performance.getEntriesByType('resource').filter((r) => r.name.includes('daapadmin'));
      const mark = performance.getEntriesByName('sections-read')[0].startTime;
      const first = reads.filter((r) => r.responseEnd <= mark + 1);
      return { complete: mark, loaded: nav.loadEventEnd, slowest: Math.max(0, ...first.map((r) => r.duration)) };
    });
    await page.close();
    if (i === 0) continue; // warm-up: files into the caches
    complete.push(t.complete);
    loaded.push(t.loaded);
    slowest.push(t.slowest);
  }
  const model = (readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/) || [, '?'])[1];
  console.log(`processor: ${model} (${cpus().length} threads); ${loads} loads of the demo page, medians`);
  console.log(`complete (every section read): ${median(complete).toFixed(0)} ms (range ${range(complete)})`);
  console.log(`its own files loaded (load event): ${median(loaded).toFixed(0)} ms (range ${range(loaded)})`);
  console.log(`ratio complete / files loaded: ${(median(complete) / median(loaded)).toFixed(2)}`);
  console.log(`slowest request of the first reads: ${median(slowest).toFixed(0)} ms (range ${range(slowest)})`);
} finally {
  await demo.finish();
}
