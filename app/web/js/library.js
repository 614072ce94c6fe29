// The library section: name and password, the media mode, and the library's own counts with Rescan.
import { call, localError, PageError } from './api.js';
import { t, num } from './i18n.js';
import { $, state, say, sayError, clearInvalid } from './ui.js';
import { change } from './change.js';
import { onStatus } from './server.js';

const NAME_LIMIT = 63; // bytes: one DNS-SD label, or the library is never announced
const UNSAFE = /["\\\u0000-\u001f\u007f]/;
let stats = null; // the last get_library answer; null when unknown
let statsMissing = false; // the back end has no get_library
let rescanning = false;
let rescanTimer = null;

// Reads name and password; until a read succeeds the Save stays off, so a blank field never
// overwrites a name that could not be read.
export async function loadInfo() {
  const save = $('lib-save');
  try {
    // The answer also says whether the NAS supports media mode: no second request on every load.
    const a = await call('get_infor');
    const media = { true: 'library.media.yes', false: 'library.media.no' }[a.supportmedia];
    say($('lib-media'), media || 'library.media.unknown');
    $('lib-name').value = typeof a.library === 'string' ? a.library : '';
    say($('lib-password-state'), a.password ? 'library.password.set' : 'library.password.none');
    // A read that lands after the session expired must not hand the fields back.
    $('lib-password-clear').disabled = !a.password || state.expired;
    $('lib-password-clear').checked = false;
    $('lib-password').disabled = state.expired;
    delete save.dataset.blocked;
    say($('library-load'), null);
  } catch (err) {
    save.dataset.blocked = '1';
    say($('lib-media'), 'library.media.unknown');
    if (!(err instanceof PageError && err.kind === 'expired')) say($('library-load'), 'load.section', null, 'error');
    throw err;
  } finally {
    save.disabled = state.busy || state.expired || save.dataset.blocked === '1';
  }
}

// What the server would refuse or mangle, told before sending: the key of the problem, or null.
export function nameProblem(name) {
  const bytes = new TextEncoder().encode(name).length;
  if (name.trim() === '') return { key: 'library.name.empty' };
  if (bytes > NAME_LIMIT) return { key: 'library.name.long', vars: { bytes, limit: NAME_LIMIT } };
  if (/%(?![hv])/.test(name)) return { key: 'library.name.percent' };
  if (UNSAFE.test(name)) return { key: 'library.name.chars' };
  return null;
}

async function saveInfo(ev) {
  ev.preventDefault();
  const nameInput = $('lib-name');
  const pwInput = $('lib-password');
  const clear = $('lib-password-clear').checked;
  [nameInput, pwInput].forEach(clearInvalid);
  ['lib-name-msg', 'lib-password-msg', 'library-msg'].forEach((id) => say($(id), null));
  const problem = nameProblem(nameInput.value);
  if (problem) {
    sayError($('lib-name-msg'), localError(problem.key, problem.vars), nameInput);
    return;
  }
  const params = { libname: nameInput.value };
  if (clear) params.libpassword = '';
  else if (pwInput.value !== '') {
    if (UNSAFE.test(pwInput.value)) {
      sayError($('lib-password-msg'), localError('library.password.chars'), pwInput);
      return;
    }
    params.libpassword = pwInput.value;
  }
  const msg = $('library-msg');
  await change(msg, { act: 'set_infor', params, reload: loadInfo, restarts: 'if-running' }, (err, doneKey) => {
    if (!err) {
      pwInput.value = '';
      say(msg, doneKey, null, 'ok');
      return;
    }
    const beside = err.act === 'set_infor' && err.code === 5302;
    sayError(beside ? $('lib-name-msg') : msg, err, beside ? nameInput : null);
  });
}

// ---- The library's own status, where the back end can ask the server ----
function showStats() {
  const box = $('stats');
  const list = $('stats-list');
  list.replaceChildren();
  if (statsMissing) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const rescan = $('rescan');
  const line = $('stats-state');
  if (!stats) {
    say(line, 'stats.checking');
  } else if (!stats.running) {
    say(line, 'stats.stopped');
  } else if (stats.updating || rescanning) {
    say(line, 'stats.updating', null, 'wait');
  } else {
    say(line, null);
  }
  if (stats && stats.running) {
    const add = (key, value) => {
      if (value === undefined || value === null) return;
      const dt = document.createElement('dt');
      dt.textContent = t(key);
      const dd = document.createElement('dd');
      dd.textContent = value;
      list.append(dt, dd);
    };
    const count = (n) => (Number.isFinite(n) ? num(n) : undefined);
    add('stats.songs', count(stats.songs));
    add('stats.albums', count(stats.albums));
    add('stats.artists', count(stats.artists));
    if (Number.isFinite(stats.playtime)) add('stats.playtime', playtime(stats.playtime));
    if (typeof stats.updated === 'string' && stats.updated) {
      const d = /^\d{4}-\d\d-\d\d/.test(stats.updated) ? new Date(stats.updated) : null;
      add('stats.updated', d && !isNaN(d) ? d.toLocaleString(document.documentElement.lang) : stats.updated);
    }
  }
  const ann = $('stats-announced');
  if (stats && stats.running && 'announced' in stats) {
    ann.hidden = false;
    ann.replaceChildren();
    if (stats.announced === null) {
      ann.className = 'msg error';
      ann.textContent = t('stats.not-announced');
    } else {
      ann.className = 'hint';
      ann.append(t('stats.announced') + ' ');
      const b = document.createElement('bdi');
      b.setAttribute('translate', 'no');
      b.textContent = String(stats.announced);
      ann.append(b);
      if (typeof stats.password_required === 'boolean') {
        ann.append(' ' + t(stats.password_required ? 'stats.password-yes' : 'stats.password-no'));
      }
    }
  } else {
    ann.hidden = true;
  }
  rescan.dataset.blocked = !stats || !stats.running || stats.updating || rescanning ? '1' : '';
  rescan.disabled = state.busy || state.expired || rescan.dataset.blocked === '1';
  rescan.setAttribute('aria-busy', stats && (stats.updating || rescanning) ? 'true' : 'false');
}

function playtime(seconds) {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? t('stats.hm', { h: num(h), m: num(m) }) : t('stats.m', { m: num(m) });
}

export async function loadStats() {
  if (statsMissing) return;
  try {
    stats = await call('get_library');
    say($('stats-msg'), null);
  } catch (err) {
    if (err instanceof PageError && err.notThere) {
      statsMissing = true;
    } else {
      stats = null;
      if (!(err instanceof PageError && err.kind === 'expired')) sayError($('stats-msg'), err);
    }
  }
  // A scan running (ours or another's): follow it until it ends.
  clearTimeout(rescanTimer);
  if (stats && stats.running && stats.updating) rescanTimer = setTimeout(loadStats, 2000);
  else rescanning = false;
  showStats();
}

async function rescan() {
  const msg = $('stats-msg');
  rescanning = true;
  showStats();
  try {
    await call('rescan_library', {}, { change: true });
    say(msg, 'stats.rescan-started', null, 'ok');
  } catch (err) {
    rescanning = false;
    sayError(msg, err);
  }
  await loadStats();
}

export function wireLibrary() {
  $('library-form').addEventListener('submit', saveInfo);
  $('lib-name').addEventListener('input', () => {
    const problem = nameProblem($('lib-name').value);
    if (problem) {
      $('lib-name').setAttribute('aria-invalid', 'true');
      say($('lib-name-msg'), problem.key, problem.vars, 'error');
    } else {
      clearInvalid($('lib-name'));
      say($('lib-name-msg'), null);
    }
  });
  $('lib-password-clear').addEventListener('change', () => {
    $('lib-password').disabled = $('lib-password-clear').checked;
  });
  $('rescan').addEventListener('click', rescan);
  // The counts follow the server: stopped, started or crashed, the section says so at once.
  let seen = null;
  onStatus((s) => {
    if (statsMissing) return;
    if (s !== seen) {
      seen = s;
      loadStats();
    }
  });
}

export const rerenderLibrary = showStats;
