// The settings page in Debian's chromium against the demo's NAS (server double), through lighttpd on 127.0.0.1.
// Run by scripts/test-web inside a private network and mount namespace; never on the host's network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { makeDemo, loaded, text, waitText, folders, intercept, WAIT } from './harness.mjs';

const demo = makeDemo('page');
const { root, app } = demo;
const shotsDir = process.env.WEB_SCREENSHOTS_DIR || join(demo.work, 'shots');
const conf = demo.conf;
const confLine = demo.confLine;
const open = demo.open;

before(async () => {
  await demo.start(8080);
  await demo.launch();
});
after(async () => {
  const left = await demo.finish();
  // The demo's Ctrl-C stops lighttpd and the server; nothing may be left running from the root.
  assert.equal(left, false, 'the demo left its lighttpd pid file behind');
});

test('the page loads every section from the NAS, and asks for nothing that is not there', async () => {
  const missing = [];
  const page = await open({ before: (p) => p.on('response', (r) => { if (r.status() >= 400) missing.push(r.status() + ' ' + r.url()); }) });
  await loaded(page);
  assert.deepEqual(missing, []);
  assert.equal(await page.inputValue('#lib-name'), 'My Music on NAS');
  assert.deepEqual(await folders(page), ['/Music']);
  assert.match(await text(page, '#server-state'), /^(stopped|running)$/);
  assert.match(await text(page, '#notice'), /stand-in/);
  assert.equal(await page.isVisible('#notice'), true);
  const stored = confLine('filetypes_ignore =').replace(/^.*\{(.*)\}.*$/, '$1').split(',').map((s) => s.trim().replace(/^"|"$/g, ''));
  assert.equal(await page.inputValue('#types-input'), stored.join(', '));
  const outputs = await page.locator('#audio-list label').allTextContents();
  assert.ok(outputs.some((o) => /USB Audio/.test(o)), 'outputs: ' + outputs.join(' | '));
  assert.deepEqual(await page.locator('#remote-list bdi.name').allTextContents(), ["Anna's iPhone", 'Living Room iPad']);
  assert.equal(await page.isVisible('#load-error'), false);
  await page.close();
});

test('the media mode is read with the name, as the NAS tells it, without a request of its own', async () => {
  const modeFile = join(root, 'etc/nas_mode.conf');
  const shipped = readFileSync(modeFile, 'utf8');
  try {
    for (const c of [{ mode: shipped, shown: 'supported' },
      { mode: '[Mode]\nmedia = 0\nmultimedia = 0\nhdmi = 0\n', shown: 'not supported' }]) {
      writeFileSync(modeFile, c.mode);
      const acts = [];
      const page = await open({ before: (p) => p.on('request', (r) => {
        const body = r.postData() || '';
        const m = body.match(/(?:^|&)act=([a-z_]+)/);
        if (m) acts.push(m[1]);
      }) });
      await loaded(page);
      assert.equal(await text(page, '#lib-media'), c.shown);
      assert.ok(acts.includes('get_infor'), 'asked: ' + acts.join(' '));
      assert.ok(!acts.includes('ck_media'), 'asked: ' + acts.join(' '));
      await page.close();
    }
  } finally {
    writeFileSync(modeFile, shipped);
  }
});

test('the session id leaves the address bar and stays with the tab', async () => {
  const page = await open();
  await loaded(page);
  assert.equal(new URL(page.url()).searchParams.has('sid'), false, 'the address still holds the id: ' + page.url());
  assert.equal(await page.evaluate(() => sessionStorage.getItem('daap-sid')), demo.sid);
  // A reload without the id in the address keeps working from the tab's storage.
  await page.reload();
  await loaded(page);
  assert.equal(await page.isVisible('#expired'), false);
  assert.equal(await page.inputValue('#lib-name'), 'My Music on NAS');
  await page.close();
});

test('the page and the endpoints are served with CSP, no referrer and nosniff, and cannot be framed', async (t) => {
  const page = await open();
  await loaded(page);
  const cases = [
    { name: 'the page', url: demo.baseUrl },
    { name: 'a module', url: demo.baseUrl + 'js/main.js' },
    { name: 'the settings endpoint', url: demo.baseUrl + 'cgi-bin/daapadmin.cgi' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const r = await page.request.get(c.url);
      const h = r.headers();
      assert.match(h['content-security-policy'] || '', /frame-ancestors 'none'/);
      assert.match(h['content-security-policy'] || '', /script-src 'self'(;|$)/);
      assert.doesNotMatch(h['content-security-policy'] || '', /unsafe-inline|unsafe-eval/);
      assert.equal(h['referrer-policy'], 'no-referrer');
      assert.equal(h['x-content-type-options'], 'nosniff');
    });
  }
  await page.close();
});

test('the page fits a 360 px phone and a desktop (screenshots)', async (t) => {
  mkdirSync(shotsDir, { recursive: true });
  const views = [
    { name: 'phone', width: 360, height: 780, full: false },
    { name: 'desktop', width: 1280, height: 900, full: true },
    { name: 'dark', width: 1280, height: 900, full: true, colorScheme: 'dark' },
    { name: 'zh-Hant', width: 1280, height: 900, full: true, lang: 'zh-Hant' },
  ];
  for (const v of views) {
    await t.test(v.name + ' ' + v.width + ' px', async () => {
      const page = await open({ viewport: { width: v.width, height: v.height }, colorScheme: v.colorScheme || 'light' });
      await loaded(page);
      if (v.lang) {
        await page.selectOption('#lang', v.lang);
        await waitText(page, '#server-h', /伺服器/);
      }
      const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(scroll <= v.width, 'the page is ' + scroll + ' px wide at ' + v.width + ' px');
      await page.screenshot({ path: join(shotsDir, 'settings-' + v.name + '.png'), fullPage: v.full });
      if (v.lang) await page.selectOption('#lang', 'en');
      await page.close();
    });
  }
});

test('the library name is saved and read back', async () => {
  const page = await open();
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
  const page = await open();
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
  const page = await open();
  await loaded(page);
  const before = confLine('name =');
  const cases = [
    { name: 'an empty name', value: '', error: /Give the library a name/ },
    { name: 'only spaces', value: '   ', error: /Give the library a name/ },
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
  const page = await open();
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

test('a folder is added by its share path, and removed only after the owner says yes', async () => {
  const page = await open();
  await loaded(page);
  await page.fill('#folder-add', '/Public/Mixes');
  await page.click('#folder-add-btn');
  await waitText(page, '#folder-add-msg', /Added/);
  assert.deepEqual(await folders(page), ['/Music', '/Public/Mixes']);
  assert.match(confLine('directories ='), new RegExp('"' + root + '/volume1/Public/Mixes"'));

  await page.fill('#folder-add', '/Nowhere/x');
  await page.click('#folder-add-btn');
  assert.match(await waitText(page, '#folder-add-msg', /share/), /no folder|no share/i);
  assert.equal(await page.getAttribute('#folder-add', 'aria-invalid'), 'true');
  // Typing again clears the stale error, so one sentence never stands twice.
  await page.fill('#folder-add', '/Music/Jazz');
  assert.equal(await text(page, '#folder-add-msg'), '');
  await page.fill('#folder-add', '');

  const stored = confLine('directories =');
  const remove = page.getByRole('button', { name: 'Remove /Public/Mixes' });
  await remove.click();
  assert.match(await text(page, '#folder-list .confirm'), /Remove \/Public\/Mixes from the library\?/);
  assert.equal(confLine('directories ='), stored, 'Remove changed the configuration before the owner said yes');
  await page.getByRole('button', { name: 'Keep it' }).click();
  assert.equal(await page.locator('#folder-list .confirm').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove /Public/Mixes');
  assert.equal(confLine('directories ='), stored);

  await remove.click();
  await page.getByRole('button', { name: 'Yes, remove it' }).click();
  await waitText(page, '#folder-list-msg', /^Removed \/Public\/Mixes\. /);
  assert.deepEqual(await folders(page), ['/Music']);
  assert.equal(confLine('directories ='), 'directories = { "' + root + '/volume1/Music" }');
  // The outcome stands where the owner looks: at the top of the list, with the focus.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'folder-list-msg');
  await page.close();
});

test('a long folder list stays compact and can be filtered', async () => {
  const many = Array.from({ length: 300 }, (_, i) => ({ path: '/Music/Album ' + String(i).padStart(3, '0') }));
  const page = await open({ before: (p) => intercept(p, (act) => (act === 'get_dirs' ? { success: true, dirs: many } : null)) });
  await loaded(page);
  const height = await page.evaluate(() => document.getElementById('folders').getBoundingClientRect().height);
  assert.ok(height < 900, 'the folders section is ' + height + ' px tall with 300 folders');
  await page.fill('#folder-filter', 'Album 12');
  assert.deepEqual(await folders(page), ['/Music/Album 120', '/Music/Album 121', '/Music/Album 122',
    '/Music/Album 123', '/Music/Album 124', '/Music/Album 125', '/Music/Album 126', '/Music/Album 127', '/Music/Album 128',
    '/Music/Album 129']);
  assert.match(await text(page, '#folder-count'), /Showing 10 of 300 folders/);
  await page.close();
});

test('the last folder cannot be removed, and the page says why', async () => {
  const page = await open();
  await loaded(page);
  assert.deepEqual(await folders(page), ['/Music']);
  const remove = page.getByRole('button', { name: 'Remove /Music' });
  assert.equal(await remove.isDisabled(), true);
  assert.equal(await page.isVisible('#folder-last'), true);
  assert.match(await text(page, '#folder-last'), /needs at least one folder/);
  assert.equal(await remove.getAttribute('aria-describedby'), 'folder-last');
  await page.close();
});

test('a folder is re-pointed by its shown form; a refused path keeps the form and what was typed', async () => {
  const page = await open();
  await loaded(page);
  await page.getByRole('button', { name: 'Change /Music' }).click();
  await page.fill('#folder-msg-0-new', '/Music/NoSuchFolder');
  await page.click('#folder-list button[type="submit"]');
  await waitText(page, '#folder-msg-0', /folder/);
  assert.equal(await page.inputValue('#folder-msg-0-new'), '/Music/NoSuchFolder');
  await page.fill('#folder-msg-0-new', '/Music/Jazz');
  await page.click('#folder-list button[type="submit"]');
  await waitText(page, '#folder-list-msg', /^\/Music now points to \/Music\/Jazz\. /);
  assert.equal(confLine('directories ='), 'directories = { "' + root + '/volume1/Music/Jazz" }');
  assert.deepEqual(await folders(page), ['/Music/Jazz']);
  await page.getByRole('button', { name: 'Change /Music/Jazz' }).click();
  await page.fill('#folder-msg-0-new', '/Music');
  await page.click('#folder-list button[type="submit"]');
  await waitText(page, '#folder-list-msg', /^\/Music\/Jazz now points to \/Music\. /);
  assert.deepEqual(await folders(page), ['/Music']);
  await page.close();
});

test('the folder picker browses the shares level by level and fills the path', async (t) => {
  const page = await open();
  await loaded(page);
  const probe = await page.evaluate(async (sid) => (await fetch('cgi-bin/daapadmin.cgi', { method: 'POST',
    headers: { 'X-Session-Id': sid, 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'act=list_folders&path=/' })).json(),
  demo.sid);
  if (probe.success !== true && [3202, 5301].includes(probe.error_code)) {
    // A back end without the folder listing: the page offers no picker at all.
    assert.equal(await page.isVisible('#folder-browse'), false);
    t.skip('the back end has no list_folders yet');
    await page.close();
    return;
  }
  await page.click('#folder-browse');
  await page.getByRole('button', { name: 'Public', exact: true }).click();
  await page.getByRole('button', { name: 'Mixes', exact: true }).click();
  await page.getByRole('button', { name: 'Use /Public/Mixes' }).click();
  assert.equal(await page.inputValue('#folder-add'), '/Public/Mixes');
  assert.equal(await page.isVisible('#picker'), false);
  await page.click('#folder-add-btn');
  await waitText(page, '#folder-add-msg', /Added/);
  assert.match(confLine('directories ='), new RegExp('"' + root + '/volume1/Public/Mixes"'));
  // Each refusal in its own words, by the cause the back end gives.
  const refusals = [
    { path: '/Public/Mixes', want: /^That folder is already in the library\.$/ },
    { path: '/Music/Jazz', want: /^That folder is inside a folder the library already has\.$/ },
    { path: '/Videos', want: /^There is no share of that name on this NAS\.$/ },
    { path: '/Music/Nowhere', want: /^That share has no folder at that path\.$/ },
  ];
  for (const r of refusals) {
    await page.fill('#folder-add', r.path);
    await page.click('#folder-add-btn');
    await page.waitForFunction(() => document.getElementById('folder-add-msg').classList.contains('error'), null, { timeout: WAIT });
    assert.match(await text(page, '#folder-add-msg'), r.want, r.path);
  }
  await page.getByRole('button', { name: 'Remove /Public/Mixes' }).click();
  await page.getByRole('button', { name: 'Yes, remove it' }).click();
  await waitText(page, '#folder-list-msg', /^Removed/);
  await page.close();
});

test('ignored types are saved in the form the server reads', async () => {
  const page = await open();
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

test('outputs are named as people say them, the same in the current line and the list', async () => {
  const page = await open();
  await loaded(page);
  const kinds = await page.locator('#audio-list .output-kind').allTextContents();
  assert.deepEqual(kinds, ['Analogue line out', 'HDMI', 'USB audio']);
  const checked = await page.locator('#audio-list input:checked + label').textContent();
  assert.equal(await text(page, '#audio-current'), checked);
  await page.close();
});

test('an audio output is chosen; the message says what happened to the server', async () => {
  const page = await open();
  await loaded(page);
  if ((await text(page, '#server-state')) === 'running') {
    await page.click('#server-stop');
    await waitText(page, '#server-state', /^stopped$/);
  }
  const usb = page.getByLabel(/USB Audio DAC/);
  assert.equal(await usb.isChecked(), false);
  await usb.check();
  await page.click('#audio-save');
  assert.match(await text(page, '#audio-msg'), /starting/);
  // The server was stopped: choosing an output started it, and the words say started.
  await waitText(page, '#audio-msg', /^Saved; the server has been started with it\.$/);
  assert.match(await text(page, '#audio-current'), /USB/);
  assert.equal(await page.getByLabel(/USB Audio DAC/).isChecked(), true);
  assert.match(confLine('card ='), /^card = "hw:1(,0)?"$/);
  assert.equal(await text(page, '#server-state'), 'running');
  await page.getByLabel(/HDMI/).check();
  await page.click('#audio-save');
  await waitText(page, '#audio-msg', /^Saved; the server has been restarted with it\.$/);
  await page.close();
});

test('the log pages from the newest lines, and downloads by a POST without the id in its address', async () => {
  const page = await open();
  await loaded(page);
  const fromEnd = await page.evaluate(async (sid) => (await fetch('cgi-bin/daapadmin.cgi', { method: 'POST',
    headers: { 'X-Session-Id': sid, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'act=get_log&from_end=1&index=0&lines=1' })).json(), demo.sid);
  const log = readFileSync(demo.logPath, 'utf8').split('\n').slice(0, -1);
  const total = log.length;
  const window = async () => (await text(page, '#log-text')).replace(/\n$/, '').split('\n');
  const knowsFromEnd = String(fromEnd.msg || '').replace(/\n$/, '') === log.slice(-2).join('\n');
  const steps = [
    { name: 'oldest', act: '#log-oldest', first: 0, count: 25 },
    { name: 'ten a page', act: async () => page.selectOption('#log-count', '10'), first: 0, count: 10 },
    { name: 'from line 100', act: async () => { await page.fill('#log-first', '100'); await page.click('#log-show'); },
      first: 99, count: 10 },
    { name: 'older', act: '#log-older', first: 89, count: 10 },
  ];
  if (knowsFromEnd) {
    steps.push({ name: 'newest', act: '#log-newest', first: total - 10, count: 10 },
      { name: 'a hundred a page from the newest', act: async () => page.selectOption('#log-count', '100'), first: total - 100, count: 100 });
  }
  for (const s of steps) {
    if (typeof s.act === 'string') await page.click(s.act);
    else await s.act();
    const range = 'Lines ' + (s.first + 1) + '–' + (s.first + s.count) + ' of ' + total;
    await waitText(page, '#log-range', new RegExp('^' + range + '$'));
    assert.deepEqual(await window(), log.slice(s.first, s.first + s.count), s.name);
  }
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#log-download')]);
  const got = readFileSync(await download.path(), 'utf8');
  assert.equal(got, readFileSync(demo.logPath, 'utf8'));
  assert.equal(download.url().includes(demo.sid), false, 'the download address carries the session: ' + download.url());
  assert.equal(await page.inputValue('#log-download-sid'), '', 'the id stays in the form after the download');
  await page.close();
});

test('a remote is paired with its 4-digit code', async (t) => {
  const page = await open();
  await loaded(page);
  await page.getByLabel('Living Room iPad').check();
  for (const bad of ['12a4', '123', '', '12 4']) {
    await t.test('code "' + bad + '" is refused before sending', async () => {
      await page.fill('#pair-code', bad);
      await page.click('#pair-btn');
      assert.match(await text(page, '#pair-msg'), /4 digits/);
      assert.equal(await page.getAttribute('#pair-code', 'aria-invalid'), 'true');
    });
  }
  // What the back end then says depends on it (a server double never reads the code): the page
  // words it either way, and never in the back end's own English.
  const answers = [];
  page.on('response', async (r) => {
    if (r.url().includes('daapadmin.cgi') && /act=add_remote/.test(r.request().postData() || '')) answers.push(await r.json());
  });
  await page.fill('#pair-code', '4321');
  await page.click('#pair-btn');
  await page.waitForFunction(() => document.getElementById('pair-msg').className !== 'msg wait' ||
    /waiting for the remote/.test(document.getElementById('pair-msg').textContent), null, { timeout: WAIT });
  await page.waitForFunction(() => !document.body.getAttribute('aria-busy') || document.body.getAttribute('aria-busy') === 'false',
    null, { timeout: WAIT });
  const said = await text(page, '#pair-msg');
  assert.equal(answers.length, 1);
  if (answers[0].success === true) {
    assert.match(said, /went to the server for \u2068Living Room iPad\u2069/);
  } else {
    assert.doesNotMatch(said, /code \d+|Can't add a remote/, 'the refusal is not worded: ' + said);
    assert.equal(said.includes(answers[0].error_msg), false);
  }
  await page.click('#remotes-refresh');
  await waitText(page, '#remotes-msg', /2 remotes found/);
  await page.close();
});

test('the server starts and stops, with the wait shown and the buttons held meanwhile', async () => {
  const page = await open();
  await loaded(page);
  if ((await text(page, '#server-state')) === 'running') {
    await page.click('#server-stop');
    await waitText(page, '#server-state', /^stopped$/);
  }
  await page.click('#server-start');
  // The click itself holds every button and shows the wait; the double takes 1.5 s to start.
  assert.match(await text(page, '#server-msg'), /Starting the server/);
  assert.equal(await page.locator('main button:not([disabled])').count(), 0);
  await waitText(page, '#server-msg', /The server is running/);
  // The success words come only with the state that matches them.
  assert.equal(await text(page, '#server-state'), 'running');
  assert.equal(await page.isDisabled('#server-start'), true);
  assert.equal(await page.isDisabled('#server-stop'), false);
  const pid = Number(readFileSync(join(root, 'var/run/forked-daapd.pid'), 'utf8'));
  assert.ok(pid > 0 && existsSync('/proc/' + pid), 'no live server after start');

  await page.click('#server-stop');
  await waitText(page, '#server-msg', /The server has stopped/);
  assert.equal(await text(page, '#server-state'), 'stopped');
  assert.equal(existsSync('/proc/' + pid + '/stat') && !readFileSync('/proc/' + pid + '/stat', 'utf8').includes(') Z'), false);
  await page.close();
});

test('the state follows the server behind the page, without a reload, in this tab and another', async () => {
  const page = await open();
  const second = await open();
  await loaded(page);
  await loaded(second);
  const ask = (act) => page.request.post(demo.baseUrl + 'cgi-bin/daapadmin.cgi', {
    headers: { 'X-Session-Id': demo.sid }, form: { act } }).then((r) => r.json());
  // Each turn needs a fresh look at the server: started from outside the page, then killed.
  for (let turn = 0; turn < 2; turn++) {
    const started = await ask('start_server');
    assert.ok(started.success === true || started.error_code === 5008, JSON.stringify(started));
    for (const p of [page, second]) {
      await waitText(p, '#server-state', /^running$/);
      assert.equal(await p.isDisabled('#server-stop'), false);
    }
    const pid = Number(readFileSync(join(root, 'var/run/forked-daapd.pid'), 'utf8'));
    process.kill(pid, 'SIGKILL');
    for (const p of [page, second]) {
      await waitText(p, '#server-state', /^(stopped|failed)$/);
      assert.equal(await p.isDisabled('#server-start'), false);
      assert.equal(await p.isDisabled('#server-stop'), true);
    }
  }
  await second.close();
  await page.close();
});

// ---- The page's side of a back end's answers, given by a stand-in for one action at a time ----

const HOLD = 'hang';
test('failed reads: one calm message with a retry, the section says so once, and its Save stays off', async (t) => {
  const reads = ['get_infor', 'get_dirs', 'get_ignore_type', 'get_card_list'];
  const cases = [
    { name: 'HTTP 500', answer: { status: 500, body: '<h1>Internal Server Error</h1>' } },
    { name: 'a bare {"success":false}', answer: { success: false } },
    { name: 'an unknown error code', answer: { success: false, error_code: 5999, error_msg: 'Broken in English' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let failing = true;
      const page = await open({ before: (p) => intercept(p, (act) => (failing && reads.includes(act) ? c.answer : null)) });
      await page.waitForFunction(() => !document.getElementById('load-error').hidden, null, { timeout: WAIT });
      const body = await page.locator('body').innerText();
      assert.equal(body.split('could not be read from the NAS').length - 1, 1, 'the load failure is said more than once');
      assert.equal(/undefined|Broken in English|HTTP 500/.test(body), false, 'raw answer text on the page: ' + body);
      for (const [save, line] of [['#lib-save', '#library-load'], ['#types-save', '#types-load'], ['#audio-save', '#audio-load'],
        ['#folder-add-btn', '#folder-load']]) {
        assert.equal(await page.isDisabled(save), true, save + ' is enabled after a failed read');
        assert.match(await text(page, line), /could not be read/);
      }
      failing = false;
      await page.click('#load-retry');
      await page.waitForFunction(() => document.getElementById('load-error').hidden, null, { timeout: WAIT });
      assert.equal(await page.inputValue('#lib-name'), (confLine('name =').match(/"(.*)"/) || [])[1]);
      for (const save of ['#lib-save', '#types-save', '#audio-save', '#folder-add-btn']) {
        assert.equal(await page.isDisabled(save), false, save + ' stays off after a read that worked');
      }
      assert.equal(await text(page, '#library-load'), '');
      await page.close();
    });
  }
});

test('a change that is never answered times out once, re-enables the page and is not sent again', async () => {
  const sent = [];
  const page = await open({
    before: async (p) => {
      // Short timeouts for this page: the markup names them.
      await p.route((url) => url.pathname === '/', async (route) => {
        const r = await route.fetch();
        const body = (await r.text()).replace('data-change-timeout-ms="100000"', 'data-change-timeout-ms="1500"');
        await route.fulfill({ response: r, body });
      });
      await intercept(p, (act) => {
        if (act === 'set_infor') {
          sent.push(act);
          return HOLD;
        }
        return null;
      });
    },
  });
  await loaded(page);
  await page.fill('#lib-name', 'Never Arrives');
  await page.click('#lib-save');
  await waitText(page, '#library-msg', /did not answer within 2 seconds.*sent once/);
  assert.equal(await page.isDisabled('#lib-save'), false);
  assert.equal(await page.locator('main button:not([disabled])').count() > 0, true);
  assert.deepEqual(sent, ['set_infor']);
  assert.notEqual(confLine('name ='), 'name = "Never Arrives"');
  await page.close();
});

test('an expired session says how to sign in again and holds every change', async (t) => {
  const cases = [
    { name: 'unknown session', open: { sid: 'A'.repeat(40) } },
    { name: 'no session', open: { sid: '' } },
    {
      name: 'a session that expires while the page is open', open: {},
      act: async (page) => {
        await intercept(page, (act) => (act === 'set_infor' ? { success: false, error_code: 5000 } : null));
        await page.fill('#lib-name', 'Too Late');
        await page.click('#lib-save');
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await open(c.open);
      if (c.act) {
        await loaded(page);
        await c.act(page);
      }
      await page.waitForFunction(() => !document.getElementById('expired').hidden, null, { timeout: WAIT });
      assert.match(await text(page, '#expired'), /Sign in to the NAS again/);
      assert.equal(await page.locator('main button:not([disabled])').count(), 0, 'a button stays enabled');
      assert.equal(await page.locator('main input:not([disabled]):not([type=hidden])').count(), 0, 'a field stays enabled');
      const all = await page.locator('body').innerText();
      assert.equal(/5000/.test(all), false, 'the code shows on the page');
      assert.equal(await page.isVisible('#load-error'), false, 'a failed load is said beside the expired session');
      await page.close();
    });
  }
});

test('error answers are told by their code and cause, in the page\'s words and language', async (t) => {
  const english = 'English words of the back end';
  const cases = [
    { act: 'add_dir', answer: { error_code: 5008 }, want: /^That folder is already in the library\.$/ },
    { act: 'add_dir', answer: { error_code: 5302, cause: 'no_share' }, want: /^There is no share of that name on this NAS\.$/ },
    { act: 'add_dir', answer: { error_code: 5302, cause: 'inside_listed' }, want: /inside a folder the library already has/ },
    { act: 'add_dir', answer: { error_code: 5401 }, want: /^The folder could not be added\.$/ },
    { act: 'add_dir', answer: { error_code: 5401, error_msg: 'No space left on device' }, want: /could not be added\. The disk is full\.$/ },
    { act: 'add_dir', answer: { error_code: 5018, reason: 'Could not create HTTP server on port 3689' },
      want: /^Saved, but the server could not be started\..*The server said: Could not create HTTP server on port 3689$/ },
    { act: 'add_dir', answer: { error_code: 5001 }, want: /another site/ },
    { act: 'add_dir', answer: { error_code: 5150 }, want: /^The NAS could not do it \(code 5150\)\.$/ },
    { act: 'add_dir', answer: { error_code: 5121, cause: 'not_listening' }, want: /^The server is not accepting connections yet/ },
    { act: 'add_dir', answer: { error_code: 5008 }, lang: 'zh-Hant', want: /^這個資料夾已在音樂庫中。$/ },
    { act: 'add_dir', answer: { error_code: 5302, cause: 'outside_shares' }, lang: 'de', want: /aus den Freigaben hinaus/ },
  ];
  const page = await open({
    before: (p) => intercept(p, (act) => {
      const c = cases.current;
      if (c && act === c.act) return Object.assign({ success: false, error_msg: english }, c.answer);
      return null;
    }),
  });
  await loaded(page);
  for (const c of cases) {
    await t.test(c.act + ' ' + JSON.stringify(c.answer) + (c.lang ? ' in ' + c.lang : ''), async () => {
      cases.current = c;
      if (c.lang) await page.selectOption('#lang', c.lang);
      await page.fill('#folder-add', '/Music/Jazz');
      await page.click('#folder-add-btn');
      await page.waitForFunction(() => document.getElementById('folder-add-msg').classList.contains('error'), null, { timeout: WAIT });
      const said = await text(page, '#folder-add-msg');
      assert.match(said, c.want);
      assert.equal(said.includes(english), false);
      if (c.lang) await page.selectOption('#lang', 'en');
    });
  }
  cases.current = null;
  await page.close();
});

test('remote names cannot pass for one another, and long ones wrap', async (t) => {
  const devs = [
    { name: 'Kitchen iPhone', address: '192.168.1.40', id_tail: '6071' },
    { name: '\u202eenohPi nehctiK', address: '192.168.1.66', id_tail: '9f3a' },
    { name: 'Kitchen\u200b iPhone', address: '192.168.1.67', id_tail: '0b0b' },
    { name: 'x'.repeat(250) },
  ];
  const page = await open({ viewport: { width: 360, height: 780 },
    before: (p) => intercept(p, (act) => (act === 'get_dev_list' ? { success: true, init: 0, dev: devs } : null)) });
  await loaded(page);
  const labels = await page.locator('#remote-list label').allInnerTexts();
  const cases = [
    { name: 'the real name as it is, with its address and id', i: 0, want: /^Kitchen iPhone 192\.168\.1\.40 · ID …6071$/ },
    { name: 'a right-to-left override shown, not obeyed', i: 1, want: /^\[U\+202E\]enohPi nehctiK 192\.168\.1\.66 · ID …9f3a \(this name holds hidden characters/ },
    { name: 'an invisible space shown', i: 2, want: /^Kitchen\[U\+200B\] iPhone/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => assert.match(labels[c.i], c.want));
  }
  await t.test('each name is isolated from the text around it', async () => {
    const isolated = await page.$$eval('#remote-list bdi.name', (els) => els.map((e) => getComputedStyle(e).unicodeBidi));
    assert.deepEqual(isolated, ['isolate', 'isolate', 'isolate', 'isolate']);
  });
  await t.test('a 250-character name wraps on a 360 px phone', async () => {
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scroll <= 360, 'the page is ' + scroll + ' px wide');
  });
  await page.close();
});

test('the pairing outcome is followed, and a remote asking to pair is offered without a refresh', async (t) => {
  const script = { asking: null, outcomes: [] };
  const page = await open({
    before: (p) => intercept(p, (act) => {
      if (act === 'get_pairing') {
        const outcome = script.outcomes.length > 1 ? script.outcomes.shift() : script.outcomes[0] || { outcome: 'none' };
        return Object.assign({ success: true, asking: script.asking }, outcome);
      }
      if (act === 'add_remote') return { success: true };
      return null;
    }),
  });
  await loaded(page);
  await t.test('a remote asking is offered', async () => {
    script.asking = 'Kitchen iPad';
    await waitText(page, '#pair-offer', /Kitchen iPad.*asks to pair/);
    assert.match(await page.locator('#remote-list').innerText(), /Kitchen iPad \(asks to pair now\)/);
  });
  const outcomes = [
    { name: 'paired', seq: [{ outcome: 'waiting' }, { outcome: 'paired', remote: 'Kitchen iPad' }], want: /^\u2068Kitchen iPad\u2069 is paired\.$/ },
    { name: 'failed with the reason', seq: [{ outcome: 'waiting' }, { outcome: 'failed', remote: 'Kitchen iPad', reason: 'no reply from Remote' }],
      want: /^Pairing with \u2068Kitchen iPad\u2069 failed\. The server said: no reply from Remote$/ },
  ];
  for (const o of outcomes) {
    await t.test(o.name, async () => {
      script.outcomes = o.seq.slice();
      await page.getByLabel(/Kitchen iPad/).check();
      await page.fill('#pair-code', '1234');
      await page.click('#pair-btn');
      await waitText(page, '#pair-msg', /waiting for the remote/);
      assert.match(await waitText(page, '#pair-msg', /paired|failed/), o.want);
    });
  }
  await page.close();
});

test('the library counts follow the server, rescan stays busy until the scan ends, and announcement is said plainly', async (t) => {
  const lib = { current: { success: true, running: false, announced: null } };
  let rescans = 0;
  const page = await open({
    before: (p) => intercept(p, (act) => {
      if (act === 'get_library') return typeof lib.current === 'function' ? lib.current() : lib.current;
      if (act === 'rescan_library') {
        rescans += 1;
        return { success: true };
      }
      return null;
    }),
  });
  await loaded(page);
  const cases = [
    { name: 'stopped', answer: { success: true, running: false, announced: null }, state: /server is stopped/, rescanOff: true, noCounts: true },
    { name: 'running and announced', answer: { success: true, running: true, songs: 1234, albums: 56, artists: 7, playtime: 3725,
      updating: false, updated: '2026-01-05T09:02:00Z', announced: 'Family Songs', password_required: true },
    counts: ['Songs', '1,234', 'Albums', '56', 'Artists', '7', 'Playing time', '1 h 2 min'], announced: /Announced on the network as Family Songs \(a password is asked\)/ },
    { name: 'running, not announced', answer: { success: true, running: true, songs: 3, updating: false, announced: null },
      announced: /^Not announced on the network/ },
    { name: 'scanning', answer: { success: true, running: true, songs: 3, updating: true, announced: 'X' }, state: /scanning/, rescanOff: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      lib.current = c.answer;
      await page.reload();
      await loaded(page);
      await page.waitForFunction(() => !document.getElementById('stats').hidden &&
        !/Asking the server/.test(document.getElementById('stats-state').textContent), null, { timeout: WAIT });
      if (c.state) assert.match(await text(page, '#stats-state'), c.state);
      if (c.counts) assert.deepEqual(await page.locator('#stats-list dt, #stats-list dd').allTextContents().then((a) => a.slice(0, 8)), c.counts);
      if (c.noCounts) assert.equal(await page.locator('#stats-list dt').count(), 0);
      if (c.announced) assert.match(await text(page, '#stats-announced'), c.announced);
      assert.equal(await page.isDisabled('#rescan'), !!c.rescanOff);
    });
  }
  await t.test('Rescan is busy until the scan ends', async () => {
    let polls = 0;
    lib.current = { success: true, running: true, songs: 3, updating: false, announced: 'X' };
    await page.reload();
    await loaded(page);
    await page.waitForFunction(() => !document.getElementById('rescan').disabled, null, { timeout: WAIT });
    lib.current = () => {
      polls += 1;
      return { success: true, running: true, songs: polls < 3 ? 3 : 4, updating: polls < 3, announced: 'X' };
    };
    await page.click('#rescan');
    assert.equal(await page.getAttribute('#rescan', 'aria-busy'), 'true');
    assert.equal(await page.isDisabled('#rescan'), true);
    await waitText(page, '#stats-state', /scanning/);
    assert.equal(await page.isDisabled('#rescan'), true, 'Rescan is offered again while the scan runs');
    await page.waitForFunction(() => document.getElementById('rescan').getAttribute('aria-busy') === 'false', null, { timeout: WAIT });
    assert.equal(rescans, 1);
    assert.ok(polls >= 3, 'the scan was not followed to its end');
    assert.equal(await page.isDisabled('#rescan'), false);
    assert.deepEqual(await page.locator('#stats-list dd').first().textContent(), '4');
  });
  await page.close();
});

test('every control has a name for a screen reader, and the keyboard starts at the skip link', async () => {
  const page = await open();
  await loaded(page);
  const unnamed = await page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('input:not([type=hidden]), select, button')) {
      const name = el.getAttribute('aria-label') || (el.labels && [...el.labels].map((l) => l.textContent).join(' ')) ||
        (el.tagName === 'BUTTON' ? el.textContent : '');
      if (!name || !name.trim()) out.push(el.outerHTML.slice(0, 80));
    }
    return out;
  });
  assert.deepEqual(unnamed, []);
  // From the top, the keyboard meets the skip link, the language, then the server's enabled button.
  const running = (await text(page, '#server-state')) === 'running';
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lang');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), running ? 'server-stop' : 'server-start');
  await page.close();
});

// ---- Another site with the session id in hand ----
test('another origin holding the session id changes nothing: img GET, form POST, fetch', async (t) => {
  const page = await open();
  await loaded(page);
  const probe = await page.request.post(demo.baseUrl + 'cgi-bin/daapadmin.cgi', {
    headers: { Origin: 'http://127.0.0.1:9', 'X-Session-Id': demo.sid, 'Sec-Fetch-Site': 'cross-site' },
    // A change that changes nothing where it gets through: a folder that is not listed.
    form: { act: 'rm_dir', dirpath: '/Music/Not Listed' },
  }).then((r) => r.json());
  const target = demo.baseUrl + 'cgi-bin/daapadmin.cgi';
  const evil = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    const kind = new URL(req.url, 'http://x').searchParams.get('kind');
    const sid = demo.sid;
    const pages = {
      img: '<img src="' + target + '?act=edit_ignore_type&types=%22.evil%22&sid=' + sid + '">',
      form: '<form id=f method=post action="' + target + '"><input name=act value=edit_ignore_type>' +
        '<input name=types value=\'".evil"\'><input name=sid value="' + sid + '"></form><script>document.getElementById("f").submit()</script>',
      fetch: '<script>fetch("' + target + '", { method: "POST", mode: "no-cors", credentials: "include", headers: { "Content-Type": ' +
        '"application/x-www-form-urlencoded" }, body: "act=edit_ignore_type&types=%22.evil%22&sid=' + sid + '" })</script>',
      frame: '<iframe id=fr src="' + demo.baseUrl + '"></iframe>',
    };
    res.end('<!doctype html><title>elsewhere</title>' + (pages[kind] || ''));
  });
  await new Promise((r) => evil.listen(0, '127.0.0.2', r));
  const other = 'http://127.0.0.2:' + evil.address().port + '/';
  await t.test('the page cannot be framed by another site', async () => {
    const p = await demo.context.newPage();
    await p.goto(other + '?kind=frame');
    const frame = await (await p.waitForSelector('#fr')).contentFrame();
    const inside = frame ? await frame.evaluate(() => !!document.getElementById('main')).catch(() => false) : false;
    assert.equal(inside, false, 'the settings page loaded inside another site\'s frame');
    await p.close();
  });
  if (probe.error_code !== 5001) {
    t.skip('the back end has no cross-site check yet (a foreign Origin got ' + JSON.stringify(probe) + ')');
  } else {
    for (const kind of ['img', 'form', 'fetch']) {
      await t.test(kind, async () => {
        const before = confLine('filetypes_ignore =');
        const p = await demo.context.newPage();
        // The answer reaches the other site or is blocked on its way (an image that is JSON): either ends the request.
        const answered = new Promise((resolve) => {
          const done = (r) => { if (r.url().startsWith(target)) resolve(); };
          p.on('requestfinished', done);
          p.on('requestfailed', done);
        });
        await p.goto(other + '?kind=' + kind);
        await answered;
        assert.equal(confLine('filetypes_ignore ='), before);
        await p.close();
      });
    }
  }
  await new Promise((r) => evil.close(r));
  await page.close();
});

// ---- Languages and accessibility ----
const catalogues = {};
for (const tag of ['en', 'de', 'fr', 'zh-Hant', 'zh-Hans', 'ja']) {
  catalogues[tag] = (await import('../../app/web/i18n/' + tag + '.js')).default;
}
// Every visible text of the page and every name given to a control, outside what is marked as not ours to translate.
const visibleTexts = (page) => page.evaluate(() => {
  const out = [];
  const shown = (el) => el && el.checkVisibility() && !el.closest('[translate="no"]');
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const s = n.textContent.trim();
    if (s && shown(n.parentElement)) out.push(s);
  }
  for (const el of document.querySelectorAll('[aria-label], [placeholder], [title]')) {
    if (!shown(el)) continue;
    for (const a of ['aria-label', 'placeholder', 'title']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
  }
  out.push(document.title);
  return out;
});
// Latin words that stay as they are in every language: names, formats and the examples of paths.
const KEPT = /iTunes|Server|NAS|HDMI|USB|S\/PDIF|HTTP|ASCII|App|ID|\/Music(\/Albums)?|\.mp3|\.wav|\.db|\.ini/g;
const pattern = (v) => new RegExp('^' + v.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{\w+\}/g, '[\\s\\S]*?') + '$');

test('every text of the page changes with the language, and none is left in English', async (t) => {
  const page = await open();
  await loaded(page);
  const en = catalogues.en;
  for (const tag of ['zh-Hant', 'zh-Hans', 'ja', 'de', 'fr']) {
    await t.test(tag, async () => {
      const cat = catalogues[tag];
      await page.selectOption('#lang', tag);
      await page.waitForFunction((h) => document.getElementById('server-h').textContent === h, cat['server.h']);
      assert.equal(await page.getAttribute('html', 'lang'), tag);
      const left = [];
      for (const s of await visibleTexts(page)) {
        if (/^(zh|ja)/.test(tag) && /[A-Za-z]{3,}/.test(s.replace(KEPT, ''))) left.push(s);
        for (const [key, value] of Object.entries(en)) {
          if (cat[key] !== value && (value.match(/[A-Za-z]/g) || []).length >= 4 && pattern(value).test(s)) left.push(s + ' (' + key + ')');
        }
      }
      assert.deepEqual([...new Set(left)], [], 'left in English in ' + tag);
    });
  }
  await page.selectOption('#lang', 'en');
  await page.waitForFunction(() => document.getElementById('server-h').textContent === 'Server');
  // The choice lasts: a new page opens in the language last chosen.
  await page.selectOption('#lang', 'fr');
  const again = await open();
  await again.waitForFunction(() => document.getElementById('server-h').textContent === 'Serveur', null, { timeout: WAIT });
  await again.selectOption('#lang', 'en');
  await again.close();
  await page.close();
});

test('the language follows the browser\'s languages until one is chosen', async (t) => {
  const cases = [
    { langs: ['zh-TW', 'en'], want: 'zh-Hant' },
    { langs: ['zh-HK'], want: 'zh-Hant' },
    { langs: ['zh-CN'], want: 'zh-Hans' },
    { langs: ['de-AT', 'en'], want: 'de' },
    { langs: ['pt-BR', 'fr-CA'], want: 'fr' },
    { langs: ['pt-BR'], want: 'en' },
  ];
  for (const c of cases) {
    await t.test(c.langs.join(','), async () => {
      const page = await demo.context.newPage();
      await page.addInitScript((langs) => {
        localStorage.removeItem('daap-lang');
        Object.defineProperty(navigator, 'languages', { get: () => langs });
      }, c.langs);
      await page.goto(demo.baseUrl + '?sid=' + demo.sid);
      await page.waitForFunction((h) => document.getElementById('server-h').textContent === h, catalogues[c.want]['server.h'], { timeout: WAIT });
      assert.equal(await page.inputValue('#lang'), c.want);
      await page.close();
    });
  }
});

test('axe-core finds no violation on desktop and phone, light and dark', async (t) => {
  const axe = readFileSync(new URL('./node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
  for (const colorScheme of ['light', 'dark']) {
    for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
      await t.test(colorScheme + ' ' + viewport.width + ' px', async () => {
        const page = await open({ viewport, colorScheme });
        await loaded(page);
        // Open what only shows on demand too: a remove's question and a re-point form.
        await page.fill('#folder-add', '/Public/Mixes');
        await page.click('#folder-add-btn');
        await waitText(page, '#folder-add-msg', /Added/);
        await page.getByRole('button', { name: 'Remove /Public/Mixes' }).click();
        await page.getByRole('button', { name: 'Change /Music' }).click();
        await page.evaluate(axe);
        const found = await page.evaluate(async () => {
          const r = await window.axe.run(document, { resultTypes: ['violations'] });
          return r.violations.map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
        });
        assert.deepEqual(found, []);
        await page.getByRole('button', { name: 'Yes, remove it' }).click();
        await waitText(page, '#folder-list-msg', /^Removed/);
        await page.close();
      });
    }
  }
});
