// Talking to daapadmin: the session kept out of the address bar, POST requests with a timeout, errors by code.
import { t } from './i18n.js';

const SID_KEY = 'daap-sid';
const body = document.body;
export const adminUrl = body.dataset.adminUrl;
export const logdlUrl = body.dataset.logdlUrl;
const READ_MS = Number(body.dataset.readTimeoutMs) || 20000;
const CHANGE_MS = Number(body.dataset.changeTimeoutMs) || 100000;

// The id arrives once in the address (?sid=...); it is kept in this tab's storage and taken out of
// the address, so it is neither bookmarked nor sent on as a referrer.
export function takeSession() {
  const url = new URL(window.location.href);
  const fromUrl = url.searchParams.get('sid');
  let sid = fromUrl || '';
  if (fromUrl !== null) {
    try {
      sessionStorage.setItem(SID_KEY, fromUrl);
    } catch (e) {
      /* no storage: the id lives in this page only */
    }
    url.searchParams.delete('sid');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } else {
    try {
      sid = sessionStorage.getItem(SID_KEY) || '';
    } catch (e) {
      sid = '';
    }
  }
  return sid;
}
export const session = { sid: '' };

// Codes that mean "this NAS has no such action": a feature of a newer back end.
export const NOT_THERE = new Set([3202, 5301]);
// A start that failed after a change was saved: the change is in, the server is not running.
const START_CODES = new Set([5008, 5010, 5018, 5402]);
const FOLDER_ACTS = new Set(['add_dir', 'edit_dir']);
const CHANGE_ACTS = new Set(['set_infor', 'add_dir', 'rm_dir', 'edit_dir', 'set_card', 'edit_ignore_type']);

export class PageError extends Error {
  // kind: refused (an error answer), expired, timeout, network, unreadable, local (the page's own check)
  constructor(kind, fields) {
    super(kind);
    Object.assign(this, { kind, act: '', code: 0, cause: '', detail: '', reason: '', status: 0 }, fields || {});
  }
  get startFailed() {
    return this.kind === 'refused' && CHANGE_ACTS.has(this.act) && START_CODES.has(this.code) &&
      !(FOLDER_ACTS.has(this.act) && this.code === 5008);
  }
  get notThere() {
    return this.kind === 'refused' && NOT_THERE.has(this.code);
  }
}

export const localError = (key, vars) => new PageError('local', { key, vars });

// The system's own words some answers carry (the C library's error texts), in the reader's language.
const SYSTEM_TEXTS = {
  'No space left on device': 'sys.nospace',
  'Disk quota exceeded': 'sys.nospace',
  'Read-only file system': 'sys.readonly',
  'Permission denied': 'sys.denied',
  'Operation not permitted': 'sys.denied',
  'No such file or directory': 'sys.missing',
  'Input/output error': 'sys.io',
  'Cannot allocate memory': 'sys.memory',
};

function lookup(keys, vars) {
  for (const k of keys) {
    const text = t(k, vars);
    if (text !== k) return text;
  }
  return null;
}

// The words for an error, from the catalogue: by action and code, then cause, then code alone.
export function message(err) {
  if (!(err instanceof PageError)) return t('err.page', { what: String(err) });
  switch (err.kind) {
    case 'local': return t(err.key, err.vars);
    case 'expired': return t('err.expired');
    case 'timeout': return t(err.change ? 'err.timeout.change' : 'err.timeout.read', { s: Math.round(err.ms / 1000) });
    case 'network': return t('err.network');
    case 'unreadable': return t('err.unreadable', { status: err.status });
    default: break;
  }
  const code = err.code;
  let text = null;
  if (err.startFailed) {
    text = t('err.saved-but', { what: lookup(['err.start_server.' + code], {}) || t('err.start.other') });
  } else {
    const keys = [];
    if (err.cause) keys.push('err.' + err.act + '.' + code + '.' + err.cause, 'err.code.' + code + '.' + err.cause, 'cause.' + err.cause);
    keys.push('err.' + err.act + '.' + code, 'err.code.' + code);
    text = lookup(keys, {});
  }
  if (text === null) text = t('err.other', { code: Number.isFinite(code) ? code : '?' });
  const sys = SYSTEM_TEXTS[err.detail];
  if (sys) text += ' ' + t(sys);
  return text;
}

// One request to daapadmin: resolves with the answer when it says success, else throws a PageError.
// A change is sent once: after its timeout the page says so and never sends it again by itself.
export async function call(act, params, opts) {
  const change = !!(opts && opts.change);
  const ms = (opts && opts.timeoutMs) || (change ? CHANGE_MS : READ_MS);
  const form = new URLSearchParams(Object.assign({ act: act }, params || {}));
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), ms);
  let response;
  let text;
  try {
    response = await fetch(adminUrl, {
      method: 'POST',
      headers: { 'X-Session-Id': session.sid, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: form.toString(),
      cache: 'no-store',
      credentials: 'same-origin',
      signal: abort.signal,
    });
    text = await response.text();
  } catch (e) {
    if (abort.signal.aborted) throw new PageError('timeout', { act, change, ms });
    throw new PageError('network', { act });
  } finally {
    clearTimeout(timer);
  }
  let answer;
  try {
    answer = JSON.parse(text);
  } catch (e) {
    throw new PageError('unreadable', { act, status: response.status });
  }
  if (!answer || typeof answer !== 'object') throw new PageError('unreadable', { act, status: response.status });
  if (answer.success === true) return answer;
  if (answer.error_code === 5000) {
    onExpired();
    throw new PageError('expired', { act, code: 5000 });
  }
  throw new PageError('refused', {
    act,
    code: Number(answer.error_code),
    cause: typeof answer.cause === 'string' ? answer.cause : '',
    detail: typeof answer.error_msg === 'string' ? answer.error_msg : '',
    reason: typeof answer.reason === 'string' ? answer.reason : '',
  });
}

const expiredListeners = [];
export const whenExpired = (fn) => expiredListeners.push(fn);
function onExpired() {
  expiredListeners.forEach((fn) => fn());
}
