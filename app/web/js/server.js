// The server section: its live state asked every few seconds (more often during a change), start and stop.
import { call, PageError } from './api.js';
import { t } from './i18n.js';
import { $, state, say, sayError, sayWait, setBusy, whileBusy } from './ui.js';

const CALM_MS = 5000;
const BUSY_MS = 1000;
const STATES = ['running', 'starting', 'stopping', 'stopped', 'failed'];
const listeners = [];
let timer = null;
let fast = 0; // changes under way that want the state more often
let last = null; // the last answer, for a language switch

export const onStatus = (fn) => listeners.push(fn);

// The state word of an answer: "state" where the back end tells it, else from "running".
function stateOf(a) {
  if (typeof a.state === 'string' && STATES.includes(a.state)) return a.state;
  return a.running === true ? 'running' : 'stopped';
}

function show() {
  const el = $('server-state');
  const detail = $('server-detail');
  detail.replaceChildren();
  if (!last) {
    el.textContent = t(state.status === 'unknown' ? 'server.state.unknown' : 'server.state.checking');
    $('server-version').textContent = '';
    return;
  }
  el.textContent = t('server.state.' + state.status);
  el.dataset.state = state.status;
  const what = [last.program, last.version].filter((s) => typeof s === 'string' && s).join(' ');
  $('server-version').textContent = what ? '(' + what + ')' : '';
  if (state.status === 'failed' && typeof last.reason === 'string' && last.reason) {
    const p = document.createElement('p');
    p.className = 'msg error';
    p.append(t('server.failed-why') + ' ');
    const q = document.createElement('span');
    q.className = 'reason';
    q.setAttribute('translate', 'no');
    q.textContent = last.reason;
    p.append(q);
    detail.append(p);
  }
  if (state.running && Number.isInteger(last.port) && last.port > 0) {
    const p = document.createElement('p');
    p.className = 'hint';
    const host = window.location.hostname || 'localhost';
    p.append(t('server.address', { port: last.port }) + ' ');
    const code = document.createElement('code');
    code.setAttribute('translate', 'no');
    code.textContent = host + ':' + last.port;
    p.append(code);
    if (/owntone/i.test(String(last.program || ''))) {
      // OwnTone serves its own web interface on the same port.
      p.append(' ' + t('server.webui') + ' ');
      const a = document.createElement('a');
      a.href = window.location.protocol + '//' + host + ':' + last.port + '/';
      a.rel = 'noopener noreferrer';
      a.target = '_blank';
      a.setAttribute('translate', 'no');
      a.textContent = a.href;
      p.append(a);
    }
    detail.append(p);
  }
}

export async function loadStatus() {
  try {
    const a = await call('get_status');
    last = a;
    state.running = a.running === true;
    state.status = stateOf(a);
    say($('server-msg-load'), null);
  } catch (err) {
    last = null;
    state.running = null;
    state.status = 'unknown';
    if (!(err instanceof PageError && err.kind === 'expired')) sayError($('server-msg-load'), err);
  }
  show();
  setBusy(state.busy);
  listeners.forEach((fn) => fn(state.status));
  return state.status;
}

function schedule() {
  clearTimeout(timer);
  timer = null;
  if (document.visibilityState === 'hidden' || state.expired) return;
  const soon = fast > 0 || state.status === 'starting' || state.status === 'stopping';
  timer = setTimeout(async () => {
    await loadStatus();
    schedule();
  }, soon ? BUSY_MS : CALM_MS);
}

// A change asks for the state every second while it runs.
export async function watchingClosely(work) {
  fast += 1;
  schedule();
  try {
    return await work();
  } finally {
    fast -= 1;
    schedule();
  }
}

export function startLiveState() {
  document.addEventListener('visibilitychange', async () => {
    if (document.visibilityState === 'visible') {
      await loadStatus();
      schedule();
    } else {
      clearTimeout(timer);
    }
  });
  schedule();
}

async function serverAction(act, waitKey, doneKey) {
  const msg = $('server-msg');
  await whileBusy(() => watchingClosely(async () => {
    sayWait(msg, waitKey);
    try {
      await call(act, {}, { change: true });
      await loadStatus();
      say(msg, doneKey, null, 'ok');
    } catch (err) {
      sayError(msg, err);
      await loadStatus();
    }
  }));
}

export function wireServer() {
  $('server-start').addEventListener('click', () => serverAction('start_server', 'server.starting', 'server.started'));
  $('server-stop').addEventListener('click', () => serverAction('stop_server', 'server.stopping', 'server.stopped'));
}

export const rerenderServer = show;
