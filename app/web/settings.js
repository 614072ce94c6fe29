// The settings page's behaviour: asks daapadmin for each section, shows its answers, sends changes.
'use strict';

(function () {
  const NAME_LIMIT = 63; // bytes: one DNS-SD label, or the library is never announced
  const EXPIRED = 'Your session has expired; sign in again';
  const body = document.body;
  const adminUrl = body.dataset.adminUrl;
  const logdlUrl = body.dataset.logdlUrl;
  const sid = new URLSearchParams(window.location.search).get('sid') || '';
  const $ = (id) => document.getElementById(id);

  const state = {
    busy: false,
    running: null,
    folders: [],
    log: { first: 0, count: 25, total: 0 },
  };

  // The answers' own messages in plain words; any other message is shown as it comes.
  const PLAIN = {
    'Process is already existed': 'The server is already running.',
    'Over the time for waiting process start':
      'The server did not start within 30 seconds. The log below may say why.',
    'Over the time for waiting process stop': 'The server was not running, or did not stop within 30 seconds.',
    "Can't start iTunes server": 'The server could not be started. The log below may say why.',
    "Can't stop iTunes server": 'The server could not be stopped.',
    "Can't create the json object.": 'The NAS ran out of memory; try again.',
    'The file is not existed': "The server's settings file is missing.",
    "Can't read the configure file": "The server's settings file could not be read.",
    'Failed to read the configuration': "The server's settings file could not be read.",
    'The parameters(libname) are invalid - too long': 'The name is too long: at most ' + NAME_LIMIT + ' bytes.',
    "Can't apply the setting": 'The setting could not be saved.',
    'The parameters(dir path) are invalid.':
      'There is no folder at that path in a share. Check the share name and the folder path.',
    'The directory is existed': 'That folder is already in the library.',
    'The new directory is existed': 'That folder is already in the library.',
    'The directory is inexistent': 'That folder is no longer in the library; the list has been read again.',
    'The current directory is inexistent':
      'That folder is no longer in the library; the list has been read again.',
    "Can't add this directory": 'The folder could not be added.',
    'Failed to remove the directory': 'The folder could not be removed.',
    'Failed to edit directory': 'The folder could not be changed.',
    'Failed to get the device list': 'The list of remotes could not be read.',
    'The parameters(dev name) are invalid.': 'Choose a remote first.',
    'The parameters(pass code) are invalid.': 'The pairing code is the 4 digits the remote shows.',
    "Can't add a remote device to iTunes Server": 'The pairing code could not be handed to the server.',
    'Failed to get log messages': 'The log could not be read; there may be no log yet.',
  };
  const PLAIN_BY_CODE = {
    3202: 'This NAS does not know that request; the app may need an update.',
    5301: 'This NAS does not know that request; the app may need an update.',
    5006: "The server's settings file could not be read.",
  };

  // The start's own failures: after a saved change they mean the change is in, the server is not.
  const START_FAILURES = new Set(['Process is already existed', 'Over the time for waiting process start',
    "Can't start iTunes server", "Can't create the json object."]);

  class PageError extends Error {
    constructor(message, code, startFailed) {
      super(message);
      this.code = code;
      this.startFailed = !!startFailed;
    }
  }

  function plainMessage(answer) {
    const msg = typeof answer.error_msg === 'string' ? answer.error_msg : '';
    if (PLAIN[msg]) return PLAIN[msg];
    if (PLAIN_BY_CODE[answer.error_code]) return PLAIN_BY_CODE[answer.error_code];
    // A system error text (set_card, edit_ignore_type, get_ignore_type) says what, not where.
    if (msg && (answer.error_code === 5401 || answer.error_code === 5005 || answer.error_code === 5015) &&
        !/\s.*\s.*\s.*\s/.test(msg))
      return 'The NAS could not do it: ' + msg.charAt(0).toLowerCase() + msg.slice(1) + (/[.!?]$/.test(msg) ? '' : '.');
    if (msg) return msg.charAt(0).toUpperCase() + msg.slice(1) + (/[.!?]$/.test(msg) ? '' : '.');
    return 'The NAS refused the request (code ' + answer.error_code + ').';
  }

  // One request to daapadmin; resolves with the answer object when it says success, else throws
  // a PageError whose message is ready to show.
  async function call(act, params) {
    const form = new URLSearchParams(Object.assign({ act: act }, params || {}));
    let response;
    try {
      response = await fetch(adminUrl, {
        method: 'POST',
        headers: { 'X-Session-Id': sid, 'Content-Type': 'application/x-www-form-urlencoded' },
        body: form.toString(),
        cache: 'no-store',
        credentials: 'same-origin',
      });
    } catch (e) {
      throw new PageError('The NAS did not answer. Check the connection and try again.');
    }
    const text = await response.text();
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      throw new PageError('The NAS gave an answer this page cannot read (HTTP ' + response.status + ').');
    }
    if (answer && answer.success === true) return answer;
    if (answer && answer.error_code === 5000) {
      showExpired();
      throw new PageError(EXPIRED);
    }
    throw new PageError(plainMessage(answer || {}), answer && answer.error_code,
      answer && START_FAILURES.has(answer.error_msg));
  }

  function showExpired() {
    $('expired-text').textContent = EXPIRED;
    $('expired').hidden = false;
  }

  // Messages beside the controls. Always textContent: nothing from the NAS is read as HTML.
  function say(el, text, kind) {
    if (el._timer) {
      clearInterval(el._timer);
      el._timer = null;
    }
    el.textContent = text || '';
    el.className = 'msg' + (kind ? ' ' + kind : '');
  }
  function fail(el, err, input) {
    say(el, err instanceof PageError ? err.message : 'Something went wrong: ' + err, 'error');
    // A change that was saved before its restart failed: the field was fine, the server was not.
    if (err instanceof PageError && err.startFailed) input = null;
    if (input) {
      input.setAttribute('aria-invalid', 'true');
      input.focus();
    }
  }
  function clearInvalid(input) {
    input.removeAttribute('aria-invalid');
  }
  // A wait that shows its seconds, for requests that may start or stop the server.
  function sayWait(el, text) {
    say(el, text, 'wait');
    const started = Date.now();
    el._timer = setInterval(() => {
      el.textContent = text + ' ' + Math.round((Date.now() - started) / 1000) + ' s';
    }, 1000);
  }

  // While a change runs, no other can start: every button and field that sends waits.
  function setBusy(on) {
    state.busy = on;
    document.querySelectorAll('main button').forEach((b) => {
      b.disabled = on || b.dataset.blocked === '1';
    });
    $('server-start').disabled = on || state.running === true;
    $('server-stop').disabled = on || state.running === false;
    body.setAttribute('aria-busy', on ? 'true' : 'false');
  }
  // The control that started the change gets the focus back, so a keyboard user stays in place.
  async function whileBusy(work) {
    const focused = document.activeElement;
    setBusy(true);
    try {
      return await work();
    } finally {
      setBusy(false);
      if (focused && focused !== document.body && document.body.contains(focused) && !focused.disabled &&
          (document.activeElement === document.body || document.activeElement === null)) focused.focus();
    }
  }

  // The error of a change whose restart failed: the change itself was saved.
  function changeError(err) {
    if (!(err instanceof PageError) || !err.startFailed) return err;
    const m = err.message;
    return new PageError('Saved, but ' + m.charAt(0).toLowerCase() + m.slice(1), err.code, true);
  }

  function restartWords(always) {
    if (always) return state.running ? 'Saving and restarting the server…' : 'Saving and starting the server…';
    return state.running ? 'Saving and restarting the server…' : 'Saving…';
  }

  // One change: the wait shown, every button held, the request, the affected sections read again,
  // and only then the outcome, so what the outcome says matches what the page shows. done gets
  // null or the error to show.
  async function change(msg, waitText, request, reload, done) {
    await whileBusy(async () => {
      sayWait(msg, waitText);
      let error = null;
      try {
        await request();
      } catch (err) {
        error = changeError(err);
      }
      await reload();
      await loadStatus();
      done(error);
    });
  }

  // ---- Server ----
  async function loadStatus() {
    const el = $('server-state');
    try {
      const a = await call('get_status');
      state.running = a.running === true;
      el.textContent = state.running ? 'running' : 'stopped';
      const what = [a.program, a.version].filter((s) => typeof s === 'string' && s).join(' ');
      $('server-version').textContent = what ? '(' + what + ')' : '';
    } catch (err) {
      state.running = null;
      el.textContent = 'unknown';
      fail($('server-msg'), err);
    }
    setBusy(state.busy);
  }

  async function serverAction(act, waitText, doneText) {
    const msg = $('server-msg');
    await whileBusy(async () => {
      sayWait(msg, waitText);
      try {
        await call(act);
        say(msg, doneText, 'ok');
      } catch (err) {
        fail(msg, err);
      }
      await loadStatus();
    });
    loadLogNewest();
  }

  // ---- Library ----
  async function loadLibrary() {
    try {
      const a = await call('get_infor');
      $('lib-name').value = typeof a.library === 'string' ? a.library : '';
      $('lib-password-state').textContent = a.password
        ? 'A password is set (it is never shown).'
        : 'No password is set.';
      $('lib-password-clear').disabled = !a.password;
      $('lib-password-clear').checked = false;
      $('lib-password').disabled = false;
    } catch (err) {
      fail($('library-msg'), err);
    }
    try {
      const m = await call('ck_media');
      $('lib-media').textContent = m.supportmedia ? 'supported' : 'not supported';
    } catch (err) {
      $('lib-media').textContent = 'unknown';
    }
  }

  // What the server would refuse or mangle, told before sending.
  function nameProblem(name) {
    const bytes = new TextEncoder().encode(name).length;
    if (bytes > NAME_LIMIT)
      return 'The name is ' + bytes + ' bytes long; the limit is ' + NAME_LIMIT + ' bytes.';
    if (/%(?![hv])/.test(name)) return 'A % may only stand in %h (this NAS\u2019s name) or %v (the version).';
    if (/["\\\u0000-\u001f\u007f]/.test(name)) return 'The name cannot hold a double quote, a backslash or a line break.';
    return '';
  }

  async function saveLibrary(ev) {
    ev.preventDefault();
    const nameInput = $('lib-name');
    const pwInput = $('lib-password');
    const clear = $('lib-password-clear').checked;
    [nameInput, pwInput].forEach(clearInvalid);
    say($('lib-name-msg'), '');
    say($('lib-password-msg'), '');
    say($('library-msg'), '');
    const problem = nameProblem(nameInput.value);
    if (problem) {
      fail($('lib-name-msg'), new PageError(problem), nameInput);
      return;
    }
    const params = { libname: nameInput.value };
    if (clear) params.libpassword = '';
    else if (pwInput.value !== '') {
      if (/["\\\u0000-\u001f\u007f]/.test(pwInput.value)) {
        fail($('lib-password-msg'), new PageError('The password cannot hold a double quote, a backslash or a line break.'), pwInput);
        return;
      }
      params.libpassword = pwInput.value;
    }
    const msg = $('library-msg');
    await change(msg, restartWords(false), () => call('set_infor', params), loadLibrary, (err) => {
      if (!err) {
        pwInput.value = '';
        say(msg, 'Saved.', 'ok');
        return;
      }
      const beside = !err.startFailed && /name/i.test(err.message) ? $('lib-name-msg') : msg;
      if (beside !== msg) say(msg, '');
      fail(beside, err, beside !== msg ? nameInput : null);
    });
  }

  // ---- Folders ----
  async function loadFolders() {
    const list = $('folder-list');
    try {
      const a = await call('get_dirs');
      state.folders = Array.isArray(a.dirs) ? a.dirs.map((d) => String(d.path)) : [];
      renderFolders();
      say($('folder-list-msg'), '');
    } catch (err) {
      list.replaceChildren();
      fail($('folder-list-msg'), err);
    }
  }

  function renderFolders() {
    const list = $('folder-list');
    list.replaceChildren();
    const last = state.folders.length === 1;
    $('folder-last').hidden = !last;
    if (state.folders.length === 0) {
      const li = document.createElement('li');
      li.textContent = 'No folder yet: the server has nothing to share.';
      list.append(li);
    }
    state.folders.forEach((path, i) => {
      const li = document.createElement('li');
      const shown = document.createElement('span');
      shown.className = 'folder-path';
      shown.textContent = path;
      const row = document.createElement('div');
      row.className = 'row';
      const rm = document.createElement('button');
      rm.type = 'button';
      rm.className = 'secondary';
      rm.textContent = 'Remove';
      rm.setAttribute('aria-label', 'Remove the folder ' + path);
      if (last) {
        rm.dataset.blocked = '1';
        rm.setAttribute('aria-describedby', 'folder-last');
      }
      rm.disabled = state.busy || last;
      const edit = document.createElement('button');
      edit.type = 'button';
      edit.className = 'secondary';
      edit.textContent = 'Change';
      edit.setAttribute('aria-label', 'Point the folder ' + path + ' elsewhere');
      edit.setAttribute('aria-expanded', 'false');
      edit.disabled = state.busy;
      const msg = document.createElement('p');
      msg.className = 'msg';
      msg.id = 'folder-msg-' + i;
      msg.setAttribute('role', 'alert');
      rm.addEventListener('click', () => removeFolder(path, msg));
      edit.addEventListener('click', () => toggleRepoint(li, path, edit, msg));
      row.append(rm, edit);
      li.append(shown, row, msg);
      list.append(li);
    });
  }

  function toggleRepoint(li, path, editButton, msg) {
    const open = li.querySelector('form');
    if (open) {
      open.remove();
      editButton.setAttribute('aria-expanded', 'false');
      editButton.focus();
      return;
    }
    const form = document.createElement('form');
    form.noValidate = true;
    const id = msg.id + '-new';
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = 'New path in a share for ' + path;
    const input = document.createElement('input');
    input.type = 'text';
    input.id = id;
    input.placeholder = '/Music/Albums';
    input.autocomplete = 'off';
    input.setAttribute('aria-describedby', msg.id);
    const save = document.createElement('button');
    save.type = 'submit';
    save.textContent = 'Save the new path';
    form.append(label, input, save);
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      repointFolder(path, input, msg);
    });
    li.insertBefore(form, msg);
    editButton.setAttribute('aria-expanded', 'true');
    input.focus();
  }

  function sharePathProblem(value) {
    if (value.trim() === '') return 'Enter the folder as a path in a share, as in /Music/Albums.';
    if (!value.startsWith('/')) return 'The path starts with a slash and the share name, as in /Music/Albums.';
    return '';
  }

  // A folder's own message goes with the list when it is read again; its error then stands
  // under the list.
  async function folderChange(act, params, msg, input, doneText, doneEl) {
    await change(msg, restartWords(false), () => call(act, params), loadFolders, (err) => {
      if (!err) {
        if (input && document.body.contains(input)) input.value = '';
        say(doneEl, doneText, 'ok');
      } else if (document.body.contains(msg)) {
        fail(msg, err, input);
      } else {
        fail($('folder-list-msg'), err);
      }
    });
  }

  // The share path typed into `input`, trimmed; null after saying in `msg` why it can't be used.
  function typedSharePath(input, msg) {
    clearInvalid(input);
    const problem = sharePathProblem(input.value);
    if (problem) {
      fail(msg, new PageError(problem), input);
      return null;
    }
    return input.value.trim();
  }

  function addFolder(ev) {
    ev.preventDefault();
    const input = $('folder-add');
    const msg = $('folder-add-msg');
    const path = typedSharePath(input, msg);
    if (path === null) return;
    folderChange('add_dir', { dirpath: path }, msg, input, 'Added ' + path + '.', msg);
  }

  function removeFolder(path, msg) {
    if (state.folders.length <= 1) {
      fail(msg, new PageError('The library needs at least one folder; add another before removing this one.'));
      return;
    }
    folderChange('rm_dir', { dirpath: path }, msg, null, 'Removed ' + path + '.', $('folder-list-msg'));
  }

  function repointFolder(path, input, msg) {
    const target = typedSharePath(input, msg);
    if (target === null) return;
    folderChange('edit_dir', { dirpath: path, newdirpath: target }, msg, input,
      path + ' now points to ' + target + '.', $('folder-list-msg'));
  }

  // ---- Ignored file types ----
  async function loadTypes() {
    try {
      const a = await call('get_ignore_type');
      const types = Array.isArray(a.file_type) ? a.file_type.map((t) => String(t.type)) : [];
      $('types-input').value = types.filter((t) => t !== '').join(', ');
    } catch (err) {
      fail($('types-msg'), err);
    }
  }

  // The typed list as the server's configuration holds it: each type quoted, with its dot.
  function typesForServer(text) {
    const items = text.split(',').map((s) => s.trim()).filter((s) => s !== '');
    for (const t of items) {
      if (/["{}#\\\s\u0000-\u001f]/.test(t)) throw new PageError('"' + t + '" is not a file type; write types as .mp3, .wav');
    }
    return items.map((t) => '"' + (t.startsWith('.') ? t : '.' + t) + '"').join(', ');
  }

  async function saveTypes(ev) {
    ev.preventDefault();
    const input = $('types-input');
    const msg = $('types-msg');
    clearInvalid(input);
    let types;
    try {
      types = typesForServer(input.value);
    } catch (err) {
      fail(msg, err, input);
      return;
    }
    await change(msg, restartWords(true), () => call('edit_ignore_type', { types: types }), loadTypes, (err) => {
      if (err) fail(msg, err, input);
      else say(msg, 'Saved; the server has been restarted.', 'ok');
    });
  }

  // ---- Audio output ----
  function outputText(o) {
    const info = o.information && o.information !== o.name ? ' \u2013 ' + o.information : '';
    return o.name + info + ' (card ' + o.id + ', device ' + o.dev + ')';
  }

  async function loadAudio() {
    let current = null;
    try {
      const c = await call('get_current_card_id');
      current = Array.isArray(c.data) && c.data.length ? c.data[0] : null;
      $('audio-current').textContent =
        !current || String(current.id) === '-1' ? 'no audio output found' : outputText(current);
    } catch (err) {
      $('audio-current').textContent = 'unknown';
      fail($('audio-msg'), err);
    }
    const box = $('audio-list');
    box.replaceChildren();
    try {
      const a = await call('get_card_list');
      const outputs = Array.isArray(a.data) ? a.data : [];
      if (outputs.length === 0) {
        const p = document.createElement('p');
        p.textContent = 'This NAS reports no audio output.';
        box.append(p);
        $('audio-save').dataset.blocked = '1';
      } else {
        delete $('audio-save').dataset.blocked;
      }
      outputs.forEach((o, i) => {
        const div = document.createElement('div');
        div.className = 'choice';
        const input = document.createElement('input');
        input.type = 'radio';
        input.name = 'output';
        input.id = 'output-' + i;
        input.value = String(i);
        input.dataset.card = String(o.id);
        input.dataset.dev = String(o.dev);
        input.checked = !!current && String(current.id) === String(o.id) && String(current.dev) === String(o.dev);
        const label = document.createElement('label');
        label.htmlFor = input.id;
        label.textContent = outputText(o);
        div.append(input, label);
        box.append(div);
      });
    } catch (err) {
      fail($('audio-msg'), err);
    }
    setBusy(state.busy);
  }

  async function saveAudio(ev) {
    ev.preventDefault();
    const msg = $('audio-msg');
    const chosen = document.querySelector('input[name="output"]:checked');
    if (!chosen) {
      fail(msg, new PageError('Choose an output first.'));
      return;
    }
    const params = { cardid: chosen.dataset.card, devid: chosen.dataset.dev };
    await change(msg, restartWords(true), () => call('set_card', params), loadAudio, (err) => {
      if (err) fail(msg, err);
      else say(msg, 'The server now plays through the chosen output.', 'ok');
    });
  }

  // ---- Remotes ----
  async function loadRemotes() {
    const msg = $('remotes-msg');
    const box = $('remote-list');
    say(msg, 'Looking for remotes on the network…', 'wait');
    $('remotes-refresh').dataset.blocked = '1';
    $('remotes-refresh').disabled = true;
    try {
      const a = await call('get_dev_list');
      const names = Array.isArray(a.dev) ? a.dev.map((d) => String(d.name)) : [];
      box.replaceChildren();
      names.forEach((name, i) => {
        const div = document.createElement('div');
        div.className = 'choice';
        const input = document.createElement('input');
        input.type = 'radio';
        input.name = 'remote';
        input.id = 'remote-' + i;
        input.value = name;
        input.checked = names.length === 1;
        const label = document.createElement('label');
        label.htmlFor = input.id;
        label.textContent = name;
        div.append(input, label);
        box.append(div);
      });
      say(msg, names.length ? names.length + (names.length === 1 ? ' remote found.' : ' remotes found.')
        : 'No remote offers to pair right now. Start pairing on the remote, then look again.');
    } catch (err) {
      fail(msg, err);
    }
    delete $('remotes-refresh').dataset.blocked;
    setBusy(state.busy);
  }

  async function pairRemote(ev) {
    ev.preventDefault();
    const msg = $('pair-msg');
    const codeInput = $('pair-code');
    clearInvalid(codeInput);
    const chosen = document.querySelector('input[name="remote"]:checked');
    if (!chosen) {
      fail(msg, new PageError('Choose a remote first.'));
      return;
    }
    const code = codeInput.value.trim();
    if (!/^[0-9]{4}$/.test(code)) {
      fail(msg, new PageError('The pairing code is the 4 digits the remote shows.'), codeInput);
      return;
    }
    await whileBusy(async () => {
      say(msg, 'Handing the code to the server…', 'wait');
      try {
        await call('add_remote', { devname: chosen.value, passcode: code });
        say(msg, 'The code went to the server for ' + chosen.value + '; the remote shows when it is paired.', 'ok');
        codeInput.value = '';
      } catch (err) {
        fail(msg, err, codeInput);
      }
    });
  }

  // ---- Log ----
  // A window of `count` lines from line `first` (0-based). The log action's window holds both
  // ends, so it is asked for count - 1 after the first.
  async function loadLog(first) {
    const log = state.log;
    log.count = parseInt($('log-count').value, 10) || 25;
    const msg = $('log-msg');
    try {
      const a = await call('get_log', { index: String(Math.max(0, first)), lines: String(log.count - 1) });
      log.total = Number(a.total) || 0;
      log.first = Math.max(0, Math.min(first, Math.max(0, log.total - 1)));
      const text = typeof a.msg === 'string' ? a.msg : '';
      $('log-text').textContent = text;
      const shown = text === '' ? 0 : text.replace(/\n$/, '').split('\n').length;
      $('log-range').textContent = log.total === 0
        ? 'The log is empty.'
        : 'Lines ' + (log.first + 1) + '\u2013' + (log.first + shown) + ' of ' + log.total;
      $('log-first').value = String(log.first + 1);
      say(msg, '');
    } catch (err) {
      $('log-text').textContent = '';
      $('log-range').textContent = '';
      fail(msg, err);
    }
  }
  async function loadLogNewest() {
    try {
      const a = await call('get_log', { index: '0', lines: '1' });
      state.log.total = Number(a.total) || 0;
    } catch (err) {
      fail($('log-msg'), err);
      return;
    }
    const count = parseInt($('log-count').value, 10) || 25;
    await loadLog(Math.max(0, state.log.total - count));
    const pre = $('log-text');
    pre.scrollTop = pre.scrollHeight; // the newest line in view
  }

  function wire() {
    $('server-start').addEventListener('click', () =>
      serverAction('start_server', 'Starting the server; this can take up to 30 seconds…', 'The server is running.'));
    $('server-stop').addEventListener('click', () =>
      serverAction('stop_server', 'Stopping the server; this can take up to 30 seconds…', 'The server has stopped.'));
    $('library-form').addEventListener('submit', saveLibrary);
    $('lib-name').addEventListener('input', () => {
      const problem = nameProblem($('lib-name').value);
      if (problem) {
        $('lib-name').setAttribute('aria-invalid', 'true');
        say($('lib-name-msg'), problem, 'error');
      } else {
        clearInvalid($('lib-name'));
        say($('lib-name-msg'), '');
      }
    });
    $('lib-password-clear').addEventListener('change', () => {
      $('lib-password').disabled = $('lib-password-clear').checked;
    });
    $('folder-add-form').addEventListener('submit', addFolder);
    $('types-form').addEventListener('submit', saveTypes);
    $('audio-form').addEventListener('submit', saveAudio);
    $('remotes-refresh').addEventListener('click', loadRemotes);
    $('pair-form').addEventListener('submit', pairRemote);
    $('log-show').addEventListener('click', () => loadLog((parseInt($('log-first').value, 10) || 1) - 1));
    $('log-count').addEventListener('change', () => loadLog(state.log.first));
    $('log-newest').addEventListener('click', loadLogNewest);
    $('log-oldest').addEventListener('click', () => loadLog(0));
    $('log-older').addEventListener('click', () => loadLog(Math.max(0, state.log.first - state.log.count)));
    $('log-newer').addEventListener('click', () => {
      const next = state.log.first + state.log.count;
      if (next >= state.log.total) loadLogNewest();
      else loadLog(Math.min(next, Math.max(0, state.log.total - state.log.count)));
    });
    $('log-download').href = logdlUrl + '?act=get_log&sid=' + encodeURIComponent(sid);
  }

  // A notice the installation may put beside the page (the demo says which server it runs).
  async function loadNotice() {
    try {
      const r = await fetch('notice.txt', { cache: 'no-store' });
      if (!r.ok) return;
      const text = (await r.text()).trim();
      if (text) {
        $('notice').textContent = text;
        $('notice').hidden = false;
      }
    } catch (e) {
      /* no notice */
    }
  }

  wire();
  if (!sid) showExpired();
  loadNotice();
  loadStatus();
  loadLibrary();
  loadFolders();
  loadTypes();
  loadAudio();
  loadLogNewest();
  loadRemotes();
})();
