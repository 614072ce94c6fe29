// The settings page in Debian's chromium against the demo's NAS (server double), through lighttpd on 127.0.0.1.
// Run by scripts/test-web inside a private network and mount namespace; never on the host's network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync, existsSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const work = mkdtempSync(join(tmpdir(), 'daap-web-'));
const root = join(work, 'root');
const app = join(root, 'usr/local/Wharfstock/itunes-server');
const confPath = join(app, 'etc/forked-daapd.conf');
const shotsDir = process.env.WEB_SCREENSHOTS_DIR || join(work, 'shots');
const WAIT = 60000; // a restart may take a minute; waits end as soon as the page shows the answer

let demo;
let demoOut = '';
let baseUrl;
let sid;
let context;

const conf = () => readFileSync(confPath, 'utf8');
const confLine = (key) => (conf().split('\n').find((l) => l.trimStart().startsWith(key)) || '').trim();

// The demo prints one URL when it is ready; it is stopped the way a user stops it, with Ctrl-C.
function startDemo() {
  return new Promise((resolve, reject) => {
    demo = spawn(join(repo, 'scripts/demo'), [], {
      cwd: repo,
      env: Object.assign({}, process.env, {
        DEMO_ROOT: root,
        DEMO_NO_BUILD: '1',
        DEMO_SERVER: 'double',
        DEMO_DOUBLE_DELAY_MS: '1500',
        PORT: '8080',
      }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const onData = (chunk) => {
      demoOut += chunk;
      const m = demoOut.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?sid=([A-Za-z0-9_-]+)/);
      if (m) {
        baseUrl = 'http://127.0.0.1:' + m[1] + '/';
        sid = m[2];
        resolve();
      }
    };
    demo.stdout.on('data', onData);
    demo.stderr.on('data', (c) => (demoOut += c));
    demo.on('exit', (code) => reject(new Error('demo ended (' + code + ') before printing its URL:\n' + demoOut)));
  });
}

function stopDemo() {
  return new Promise((resolve) => {
    if (!demo || demo.exitCode !== null) return resolve();
    demo.removeAllListeners('exit');
    demo.on('exit', () => resolve());
    demo.kill('SIGINT');
  });
}

before(async () => {
  await startDemo();
  // A fresh profile, no network services of the browser's own.
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 900 },
  });
});

after(async () => {
  if (context) await context.close();
  await stopDemo();
  // The demo's Ctrl-C stops lighttpd and the server; nothing may be left running from the root.
  const pidFile = join(root, 'var/run/lighttpd-demo.pid');
  assert.equal(existsSync(pidFile), false, 'the demo left its lighttpd pid file behind');
  rmSync(work, { recursive: true, force: true });
});

// A page opened with the demo's session (or another id), with every section loaded.
async function openPage(session = sid, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(baseUrl + '?sid=' + encodeURIComponent(session));
  return page;
}
async function loaded(page) {
  await page.waitForFunction(() => document.querySelectorAll('#folder-list li').length > 0 &&
    document.getElementById('log-range').textContent !== '' &&
    document.getElementById('server-state').textContent !== 'checking…' &&
    !document.getElementById('remotes-msg').classList.contains('wait'), null, { timeout: WAIT });
}
const text = (page, sel) => page.locator(sel).textContent();
async function waitText(page, sel, re) {
  await page.waitForFunction(([s, src]) => {
    const el = document.querySelector(s);
    return el && new RegExp(src).test(el.textContent);
  }, [sel, re.source], { timeout: WAIT });
  return text(page, sel);
}
const folders = (page) => page.locator('#folder-list .folder-path').allTextContents();

test('the page loads every section from the NAS', async () => {
  const page = await openPage();
  await loaded(page);
  assert.equal(await page.inputValue('#lib-name'), 'My Music on NAS');
  assert.deepEqual(await folders(page), ['/Music']);
  assert.match(await text(page, '#server-state'), /^(stopped|running)$/);
  assert.match(await text(page, '#notice'), /stand-in/);
  assert.equal(await page.isVisible('#notice'), true);
  const stored = confLine('filetypes_ignore =').replace(/^.*\{(.*)\}.*$/, '$1').split(',').map((s) => s.trim().replace(/^"|"$/g, ''));
  assert.equal(await page.inputValue('#types-input'), stored.join(', '));
  const outputs = await page.locator('#audio-list label').allTextContents();
  assert.ok(outputs.some((o) => /USB Audio/.test(o)), 'outputs: ' + outputs.join(' | '));
  assert.deepEqual(await page.locator('#remote-list label').allTextContents(), ["Anna's iPhone", 'Living Room iPad']);
  await page.close();
});

test('the page fits a 360 px phone and a desktop (screenshots)', async (t) => {
  mkdirSync(shotsDir, { recursive: true });
  for (const v of [{ name: 'phone', width: 360, height: 780 }, { name: 'desktop', width: 1280, height: 900 }]) {
    await t.test(v.name + ' ' + v.width + ' px', async () => {
      const page = await openPage(sid, { width: v.width, height: v.height });
      await loaded(page);
      const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(scroll <= v.width, 'the page is ' + scroll + ' px wide at ' + v.width + ' px');
      await page.screenshot({ path: join(shotsDir, 'settings-' + v.name + '.png'), fullPage: v.name === 'phone' ? false : true });
      await page.close();
    });
  }
});

test('the library name is saved and read back', async () => {
  const page = await openPage();
  await loaded(page);
  await page.fill('#lib-name', 'Family Songs');
  await page.click('#lib-save');
  await waitText(page, '#library-msg', /Saved/);
  assert.equal(confLine('name ='), 'name = "Family Songs"');
  await page.reload();
  await loaded(page);
  assert.equal(await page.inputValue('#lib-name'), 'Family Songs');
  await page.close();
});

test('a name from the NAS is shown as text, never as markup', async () => {
  const page = await openPage();
  await loaded(page);
  await page.fill('#lib-name', '<b id=injected>Bold</b>');
  await page.click('#lib-save');
  await waitText(page, '#library-msg', /Saved/);
  await page.reload();
  await loaded(page);
  assert.equal(await page.inputValue('#lib-name'), '<b id=injected>Bold</b>');
  assert.equal(await page.locator('#injected').count(), 0);
  await page.close();
});

test('names the server would refuse are stopped beside the field', async (t) => {
  const page = await openPage();
  await loaded(page);
  const before = confLine('name =');
  const cases = [
    { name: '65 ASCII bytes', value: 'a'.repeat(65), error: /65 bytes long; the limit is 63 bytes/ },
    { name: '64 ASCII bytes, one over the announced label', value: 'b'.repeat(64), error: /64 bytes long/ },
    { name: '32 letters that take 64 bytes', value: 'é'.repeat(32), error: /64 bytes long/ },
    { name: 'a percent sign other than %h or %v', value: 'Music 100%', error: /%h .*%v/ },
    { name: 'a double quote', value: 'My "best" songs', error: /double quote/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.fill('#lib-name', c.value);
      await page.click('#lib-save');
      assert.match(await text(page, '#lib-name-msg'), c.error);
      assert.equal(await page.getAttribute('#lib-name', 'aria-invalid'), 'true');
      assert.equal(await text(page, '#library-msg'), '');
      assert.equal(confLine('name ='), before);
    });
  }
  await t.test('63 bytes and %h are accepted', async () => {
    const value = 'é'.repeat(30) + '%h';
    await page.fill('#lib-name', value);
    assert.equal(await text(page, '#lib-name-msg'), '');
    await page.click('#lib-save');
    await waitText(page, '#library-msg', /Saved/);
    assert.equal(confLine('name ='), 'name = "' + value + '"');
  });
  await page.close();
});

test('the password is never shown, and can be set and removed', async () => {
  const page = await openPage();
  await loaded(page);
  await page.fill('#lib-password', 'sesame');
  await page.click('#lib-save');
  await waitText(page, '#library-msg', /Saved/);
  assert.equal(confLine('password ='), 'password = "sesame"');
  await page.reload();
  await loaded(page);
  assert.equal(await page.inputValue('#lib-password'), '');
  assert.match(await text(page, '#lib-password-state'), /password is set/);
  assert.equal((await page.content()).includes('sesame'), false);
  await page.check('#lib-password-clear');
  await page.click('#lib-save');
  await waitText(page, '#library-msg', /Saved/);
  assert.match(conf(), /#\tpassword = ""/);
  assert.match(await waitText(page, '#lib-password-state', /No password/), /No password/);
  assert.equal(await page.isEditable('#lib-password'), true, 'a new password can be typed again');
  await page.close();
});

test('a folder is added by its share path and removed again', async () => {
  const page = await openPage();
  await loaded(page);
  await page.fill('#folder-add', '/Public/Mixes');
  await page.click('#folder-add-btn');
  await waitText(page, '#folder-add-msg', /Added/);
  assert.deepEqual(await folders(page), ['/Music', '/Public/Mixes']);
  assert.match(confLine('directories ='), new RegExp('"' + root + '/volume1/Public/Mixes"'));

  await page.fill('#folder-add', '/Nowhere/x');
  await page.click('#folder-add-btn');
  assert.match(await waitText(page, '#folder-add-msg', /share/), /no folder at that path/);
  assert.equal(await page.getAttribute('#folder-add', 'aria-invalid'), 'true');

  await page.click('button[aria-label="Remove the folder /Public/Mixes"]');
  await waitText(page, '#folder-list-msg', /^Removed \/Public\/Mixes\.$/);
  assert.deepEqual(await folders(page), ['/Music']);
  assert.equal(confLine('directories ='), 'directories = { "' + root + '/volume1/Music" }');
  await page.close();
});

test('the last folder cannot be removed, and the page says why', async () => {
  const page = await openPage();
  await loaded(page);
  assert.deepEqual(await folders(page), ['/Music']);
  const remove = page.locator('button[aria-label="Remove the folder /Music"]');
  assert.equal(await remove.isDisabled(), true);
  assert.equal(await page.isVisible('#folder-last'), true);
  assert.match(await text(page, '#folder-last'), /needs at least one folder/);
  assert.equal(await remove.getAttribute('aria-describedby'), 'folder-last');
  await page.close();
});

test('a folder is re-pointed by its shown form', async () => {
  const page = await openPage();
  await loaded(page);
  await page.click('button[aria-label="Point the folder /Music elsewhere"]');
  await page.fill('#folder-msg-0-new', '/Music/Jazz');
  await page.click('#folder-list button[type="submit"]');
  await waitText(page, '#folder-list-msg', /^\/Music now points to \/Music\/Jazz\.$/);
  assert.equal(confLine('directories ='), 'directories = { "' + root + '/volume1/Music/Jazz" }');
  assert.deepEqual(await folders(page), ['/Music/Jazz']);
  await page.click('button[aria-label="Point the folder /Music/Jazz elsewhere"]');
  await page.fill('#folder-msg-0-new', '/Music');
  await page.click('#folder-list button[type="submit"]');
  await waitText(page, '#folder-list-msg', /^\/Music\/Jazz now points to \/Music\.$/);
  assert.deepEqual(await folders(page), ['/Music']);
  await page.close();
});

test('ignored types are saved in the form the server reads', async () => {
  const page = await openPage();
  await loaded(page);
  await page.fill('#types-input', '.mp3, wav');
  await page.click('#types-save');
  await waitText(page, '#types-msg', /Saved/);
  assert.equal(confLine('filetypes_ignore ='), 'filetypes_ignore = { ".mp3", ".wav" }');
  await page.reload();
  await loaded(page);
  assert.equal(await page.inputValue('#types-input'), '.mp3, .wav');

  await page.fill('#types-input', '.mp3, {x}');
  await page.click('#types-save');
  assert.match(await text(page, '#types-msg'), /not a file type/);
  assert.equal(confLine('filetypes_ignore ='), 'filetypes_ignore = { ".mp3", ".wav" }');
  await page.close();
});

test('an audio output is chosen and shown as the current one', async () => {
  const page = await openPage();
  await loaded(page);
  const usb = page.getByLabel(/USB Audio DAC/);
  assert.equal(await usb.isChecked(), false);
  await page.getByLabel(/HDMI/).check();
  await usb.check();
  await page.click('#audio-save');
  assert.match(await text(page, '#audio-msg'), /restarting|starting/);
  await waitText(page, '#audio-msg', /plays through the chosen output/);
  assert.match(await text(page, '#audio-current'), /USB Audio/);
  assert.equal(await page.getByLabel(/USB Audio DAC/).isChecked(), true);
  assert.match(confLine('card ='), /^card = "hw:1(,0)?"$/);
  assert.equal(await text(page, '#server-state'), 'running', 'choosing an output starts the server');
  await page.close();
});

test('the log pages from the newest lines, with first line, count and total', async () => {
  const page = await openPage();
  await loaded(page);
  const log = readFileSync(join(app, 'var/forked-daapd.log'), 'utf8').split('\n').slice(0, -1);
  const total = log.length;
  const window = async () => (await text(page, '#log-text')).replace(/\n$/, '').split('\n');
  const steps = [
    { name: 'newest page first', act: null, first: total - 25, count: 25 },
    { name: 'older', act: '#log-older', first: total - 50, count: 25 },
    { name: 'newer', act: '#log-newer', first: total - 25, count: 25 },
    { name: 'oldest', act: '#log-oldest', first: 0, count: 25 },
    { name: 'ten a page', act: async () => page.selectOption('#log-count', '10'), first: 0, count: 10 },
    { name: 'from line 100', act: async () => { await page.fill('#log-first', '100'); await page.click('#log-show'); },
      first: 99, count: 10 },
    { name: 'newest again', act: '#log-newest', first: total - 10, count: 10 },
  ];
  for (const s of steps) {
    if (typeof s.act === 'string') await page.click(s.act);
    else if (s.act) await s.act();
    const range = 'Lines ' + (s.first + 1) + '–' + (s.first + s.count) + ' of ' + total;
    await waitText(page, '#log-range', new RegExp('^' + range + '$'));
    assert.deepEqual(await window(), log.slice(s.first, s.first + s.count), s.name);
  }
  // The download link carries the session and hands over the whole log.
  const href = await page.getAttribute('#log-download', 'href');
  assert.equal(href, 'cgi-bin/daaplogdl.cgi?act=get_log&sid=' + sid);
  const download = await page.request.get(baseUrl + href);
  assert.equal(download.status(), 200);
  assert.equal(await download.text(), readFileSync(join(app, 'var/forked-daapd.log'), 'utf8'));
  await page.close();
});

test('a remote is paired with its 4-digit code', async (t) => {
  const page = await openPage();
  await loaded(page);
  await page.getByLabel('Living Room iPad', { exact: true }).check();
  for (const bad of ['12a4', '123', '', '12 4']) {
    await t.test('code "' + bad + '" is refused before sending', async () => {
      await page.fill('#pair-code', bad);
      await page.click('#pair-btn');
      assert.match(await text(page, '#pair-msg'), /4 digits/);
      assert.equal(await page.getAttribute('#pair-code', 'aria-invalid'), 'true');
    });
  }
  await page.fill('#pair-code', '4321');
  await page.click('#pair-btn');
  assert.match(await waitText(page, '#pair-msg', /went to the server/), /Living Room iPad/);
  await page.click('#remotes-refresh');
  await waitText(page, '#remotes-msg', /2 remotes found/);
  await page.close();
});

test('the server starts and stops, with the wait shown and the buttons held meanwhile', async () => {
  const page = await openPage();
  await loaded(page);
  if ((await text(page, '#server-state')) === 'running') {
    await page.click('#server-stop');
    await waitText(page, '#server-state', /^stopped$/);
  }
  await page.click('#server-start');
  // The click itself holds every button and shows the wait; the double takes 1.5 s to start.
  assert.match(await text(page, '#server-msg'), /Starting the server/);
  assert.equal(await page.locator('main button:not([disabled])').count(), 0);
  await waitText(page, '#server-state', /^running$/);
  assert.match(await text(page, '#server-msg'), /The server is running/);
  assert.equal(await page.isDisabled('#server-start'), true);
  assert.equal(await page.isDisabled('#server-stop'), false);
  const pid = Number(readFileSync(join(root, 'var/run/forked-daapd.pid'), 'utf8'));
  assert.ok(pid > 0 && existsSync('/proc/' + pid), 'no live server after start');

  await page.click('#server-stop');
  await waitText(page, '#server-state', /^stopped$/);
  assert.match(await text(page, '#server-msg'), /stopped/);
  assert.equal(existsSync('/proc/' + pid + '/stat') && !readFileSync('/proc/' + pid + '/stat', 'utf8').includes(') Z'), false);
  await page.close();
});

test('an expired session says so in words, not as a code', async (t) => {
  for (const c of [{ name: 'unknown session', sid: 'A'.repeat(40) }, { name: 'no session', sid: '' }]) {
    await t.test(c.name, async () => {
      const page = await openPage(c.sid);
      await waitText(page, '#expired', /Your session has expired; sign in again/);
      assert.equal(await page.isVisible('#expired'), true);
      await page.waitForFunction(() => document.getElementById('library-msg').textContent !== '', null, { timeout: WAIT });
      const all = await page.locator('body').innerText();
      assert.equal(/5000/.test(all), false, 'the code shows on the page');
      assert.match(await text(page, '#library-msg'), /Your session has expired; sign in again/);
      await page.close();
    });
  }
});

test('every control has a name for a screen reader', async () => {
  const page = await openPage();
  await loaded(page);
  const unnamed = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('main input, main select, main button')) {
      const name = el.getAttribute('aria-label') || (el.labels && [...el.labels].map((l) => l.textContent).join(' ')) ||
        (el.tagName === 'BUTTON' ? el.textContent : '');
      if (!name || !name.trim()) out.push(el.outerHTML.slice(0, 80));
    }
    return out;
  });
  assert.deepEqual(unnamed, []);
  // From the top, the keyboard meets the skip link, then the server's enabled button.
  const running = (await text(page, '#server-state')) === 'running';
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), running ? 'server-stop' : 'server-start');
  await page.close();
});
