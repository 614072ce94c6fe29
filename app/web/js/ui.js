// Small page helpers shared by the sections: messages, the busy hold, waits that count seconds, focus.
import { t } from './i18n.js';
import { PageError, message } from './api.js';

export const $ = (id) => document.getElementById(id);
export const state = { busy: false, expired: false, running: null, status: null };

// What a message shows, kept so a language switch can show it again.
function render(el) {
  const spec = el._spec;
  if (!spec) {
    el.textContent = '';
    return;
  }
  let text = spec.err ? message(spec.err) : t(spec.key, spec.vars);
  if (spec.seconds !== undefined) text += ' ' + t('wait.seconds', { s: spec.seconds });
  el.textContent = text;
  if (spec.err && spec.err.reason) {
    // The server's own words for its failure, shown as they are and marked as not ours to translate.
    const quote = document.createElement('span');
    quote.className = 'reason';
    quote.setAttribute('translate', 'no');
    quote.textContent = spec.err.reason;
    el.append(' ', t('err.server-said'), ' ', quote);
  }
}

export function say(el, key, vars, kind) {
  if (el._timer) {
    clearInterval(el._timer);
    el._timer = null;
  }
  el._spec = key ? { key, vars } : null;
  el.dataset.spec = '';
  if (el.classList.contains('msg') || kind) el.className = 'msg' + (kind ? ' ' + kind : '');
  render(el);
}
export function sayError(el, err, input) {
  say(el, null);
  el._spec = { err: err instanceof PageError ? err : new PageError('local', { key: 'err.page', vars: { what: String(err) } }) };
  el.className = 'msg error';
  render(el);
  if (input && !(err instanceof PageError && err.startFailed)) {
    input.setAttribute('aria-invalid', 'true');
    input.focus();
  }
}
// A wait that counts its seconds, for requests that may start or stop the server.
export function sayWait(el, key, vars) {
  say(el, key, vars, 'wait');
  const started = Date.now();
  el._timer = setInterval(() => {
    el._spec.seconds = Math.round((Date.now() - started) / 1000);
    render(el);
  }, 1000);
}
export function rerenderMessages() {
  document.querySelectorAll('.msg, [data-spec]').forEach((el) => { if (el._spec) render(el); });
}
export const clearInvalid = (input) => input.removeAttribute('aria-invalid');

// While a change runs no other can start; an expired session holds every change for good.
export function setBusy(on) {
  state.busy = on;
  const hold = on || state.expired;
  document.querySelectorAll('main button').forEach((b) => {
    b.disabled = hold || b.dataset.blocked === '1';
  });
  if (state.expired) document.querySelectorAll('main input, main select').forEach((c) => { c.disabled = true; });
  const running = state.running;
  $('server-start').disabled = hold || running === true || state.status === 'starting';
  $('server-stop').disabled = hold || running === false || state.status === 'stopping';
  document.body.setAttribute('aria-busy', on ? 'true' : 'false');
}

// The control that started the work keeps the focus, or gets it back once it is enabled again.
export async function whileBusy(work) {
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

// A name from the network shown so it cannot pass for another: bidirectional and invisible controls
// are shown as their code points, and the whole name is isolated from the text around it.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff\ufff9-\ufffb]/g;
export function visibleName(name) {
  const shown = String(name).replace(HIDDEN, (c) => '[U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + ']');
  return { shown, changed: shown !== String(name) };
}
export function nameElement(name) {
  const bdi = document.createElement('bdi');
  bdi.className = 'name';
  bdi.setAttribute('translate', 'no');
  bdi.textContent = visibleName(name).shown;
  return bdi;
}
// The same inside a sentence: the name between first-strong isolate marks.
export const isolated = (name) => '\u2068' + visibleName(name).shown + '\u2069';
