// What the page tests share: the demo NAS under a temporary root, one chromium, pages opened with the session.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const WAIT = 60000; // a restart may take a minute; waits end as soon as the page shows the answer

export function makeDemo(name) {
  const work = mkdtempSync(join(tmpdir(), 'daap-web-' + name + '-'));
  const root = join(work, 'root');
  const app = join(root, 'usr/local/Wharfstock/itunes-server');
  const d = {
    work, root, app, baseUrl: '', sid: '', context: null, proc: null, out: '',
    confPath: join(app, 'etc/forked-daapd.conf'),
    logPath: join(app, 'var/forked-daapd.log'),
  };
  d.conf = () => readFileSync(d.confPath, 'utf8');
  d.confLine = (key) => (d.conf().split('\n').find((l) => l.trimStart().startsWith(key)) || '').trim();

  // The demo prints one URL when it is ready; it is stopped the way a user stops it, with Ctrl-C.
  d.start = (port) => new Promise((resolve, reject) => {
    d.proc = spawn(join(repo, 'scripts/demo'), [], {
      cwd: repo,
      env: Object.assign({}, process.env, {
        DEMO_ROOT: root, DEMO_NO_BUILD: '1', DEMO_SERVER: 'double', DEMO_DOUBLE_DELAY_MS: '1500', PORT: String(port),
      }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const onData = (chunk) => {
      d.out += chunk;
      const m = d.out.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?sid=([A-Za-z0-9_-]+)/);
      if (m && !d.baseUrl) {
        d.baseUrl = 'http://127.0.0.1:' + m[1] + '/';
        d.sid = m[2];
        resolve();
      }
    };
    d.proc.stdout.on('data', onData);
    d.proc.stderr.on('data', (c) => (d.out += c));
    d.proc.on('exit', (code) => reject(new Error('demo ended (' + code + ') before printing its URL:\n' + d.out)));
  });
  d.stop = () => new Promise((resolve) => {
    if (!d.proc || d.proc.exitCode !== null) return resolve();
    d.proc.removeAllListeners('exit');
    d.proc.on('exit', () => resolve());
    d.proc.kill('SIGINT');
  });
  d.launch = async () => {
    // A fresh profile, no network services of the browser's own.
    d.context = await chromium.launchPersistentContext(join(work, 'profile'), {
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
      viewport: { width: 1280, height: 900 },
      locale: 'en-US',
      acceptDownloads: true,
    });
  };
  d.finish = async () => {
    if (d.context) await d.context.close();
    await d.stop();
    const left = existsSync(join(root, 'var/run/lighttpd-demo.pid'));
    rmSync(work, { recursive: true, force: true });
    return left;
  };
  // A page opened with the demo's session (or another id).
  d.open = async (opts = {}) => {
    const page = await d.context.newPage();
    if (opts.viewport) await page.setViewportSize(opts.viewport);
    if (opts.colorScheme) await page.emulateMedia({ colorScheme: opts.colorScheme });
    if (opts.before) await opts.before(page);
    await page.goto(d.baseUrl + '?sid=' + encodeURIComponent(opts.sid === undefined ? d.sid : opts.sid));
    return page;
  };
  return d;
}

// Every section filled in: the folders, the log, the state and the remotes' discovery ended.
export async function loaded(page) {
  await page.waitForFunction(() => document.querySelectorAll('#folder-list li').length > 0 &&
    document.getElementById('log-range').textContent !== '' &&
    document.getElementById('server-state').dataset.state !== undefined &&
    !document.getElementById('remotes-msg').classList.contains('wait'), null, { timeout: WAIT });
}
export const text = (page, sel) => page.locator(sel).textContent();
export async function waitText(page, sel, re) {
  await page.waitForFunction(([s, src, flags]) => {
    const el = document.querySelector(s);
    return el && new RegExp(src, flags).test(el.textContent);
  }, [sel, re.source, re.flags], { timeout: WAIT });
  return text(page, sel);
}
export const folders = (page) => page.locator('#folder-list .folder-path').allTextContents();

// The daapadmin requests of a page, answered by `answer(act, params)` where it returns an object
// (sent as the JSON answer, or { status, body } as a raw one, or 'hang' for no answer at all);
// everything else goes to the real back end. Returns the acts seen, in order.
export async function intercept(page, answer) {
  const seen = [];
  await page.route('**/cgi-bin/daapadmin.cgi*', async (route) => {
    const params = new URLSearchParams(route.request().postData() || '');
    const act = params.get('act');
    seen.push(act);
    const a = await answer(act, params);
    if (a === undefined || a === null) return route.continue();
    if (a === 'hang') return; // never answered
    if (a.status) return route.fulfill({ status: a.status, contentType: 'text/html', body: a.body || '' });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(a) });
  });
  return seen;
}
