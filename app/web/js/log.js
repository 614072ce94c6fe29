// The log section: pages of lines, the newest window in one request, and the download by a form POST.
import { call, logdlUrl, session } from './api.js';
import { t, num } from './i18n.js';
import { $, say, sayError } from './ui.js';

// first: the 0-based number of the window's first line; fromEnd: the window was asked from the end.
const log = { first: 0, count: 25, total: 0, shown: 0, newest: true };

const count = () => parseInt($('log-count').value, 10) || 25;

function showRange() {
  const range = $('log-range');
  if (log.total === 0) say(range, 'log.empty');
  else say(range, 'log.range', { from: num(log.first + 1), to: num(log.first + log.shown), total: num(log.total) });
}

function showWindow(a) {
  log.total = Number(a.total) || 0;
  const text = typeof a.msg === 'string' ? a.msg : '';
  $('log-text').textContent = text;
  log.shown = text === '' ? 0 : text.replace(/\n$/, '').split('\n').length;
  $('log-first').value = String(log.first + 1);
  showRange();
  say($('log-msg'), null);
}

function failed(err) {
  $('log-text').textContent = '';
  say($('log-range'), null);
  sayError($('log-msg'), err);
}

// A window of `count` lines from line `first`. The log action's window holds both ends, so it
// is asked for count - 1 after the first.
export async function loadLog(first) {
  log.count = count();
  log.newest = false;
  try {
    const a = await call('get_log', { index: String(Math.max(0, first)), lines: String(log.count - 1) });
    const total = Number(a.total) || 0;
    log.first = Math.max(0, Math.min(first, Math.max(0, total - 1)));
    showWindow(a);
  } catch (err) {
    failed(err);
  }
}

// The newest `count` lines in one request, counted back from the end.
export async function loadLogNewest() {
  log.count = count();
  log.newest = true;
  try {
    const a = await call('get_log', { from_end: '1', index: '0', lines: String(log.count - 1) });
    const total = Number(a.total) || 0;
    const text = typeof a.msg === 'string' ? a.msg : '';
    const lines = text === '' ? 0 : text.replace(/\n$/, '').split('\n').length;
    log.first = Math.max(0, total - lines);
    showWindow(a);
    const pre = $('log-text');
    pre.scrollTop = pre.scrollHeight; // the newest line in view
  } catch (err) {
    failed(err);
  }
}

// The download is a form POST with the session in its body: no address that carries the id.
function download(ev) {
  ev.preventDefault();
  const form = $('log-download-form');
  form.action = logdlUrl;
  $('log-download-sid').value = session.sid;
  form.submit();
  $('log-download-sid').value = '';
}

export function wireLog() {
  $('log-show').addEventListener('click', () => loadLog((parseInt($('log-first').value, 10) || 1) - 1));
  $('log-count').addEventListener('change', () => (log.newest ? loadLogNewest() : loadLog(log.first)));
  $('log-newest').addEventListener('click', loadLogNewest);
  $('log-oldest').addEventListener('click', () => loadLog(0));
  $('log-older').addEventListener('click', () => loadLog(Math.max(0, log.first - count())));
  $('log-newer').addEventListener('click', () => {
    const next = log.first + count();
    if (next + count() >= log.total) loadLogNewest();
    else loadLog(next);
  });
  $('log-download-form').addEventListener('submit', download);
}
export const rerenderLog = showRange;
