// The settings page's start: language, session, every section read at once, one calm message when reads fail.
import { LANGUAGES, initialLanguage, loadLanguage, translateStatic } from './i18n.js';
import { session, takeSession, whenExpired, PageError } from './api.js';
import { $, state, say, setBusy, rerenderMessages } from './ui.js';
import { loadStatus, startLiveState, wireServer, rerenderServer } from './server.js';
import { loadInfo, loadStats, wireLibrary, rerenderLibrary } from './library.js';
import { loadFolders, wireFolders, renderFolders } from './folders.js';
import { probePicker, wirePicker, rerenderPicker } from './picker.js';
import { loadTypes, wireTypes } from './types.js';
import { loadAudio, wireAudio, rerenderAudio } from './audio.js';
import { loadRemotes, wireRemotes, rerenderRemotes, startPairingWatch } from './remotes.js';
import { loadLogNewest, wireLog, rerenderLog } from './log.js';

// The reads whose failure the top message speaks for; Retry reads again only those that failed.
const READS = { info: loadInfo, folders: loadFolders, types: loadTypes, audio: loadAudio };
const failedReads = new Set();

function expired() {
  if (state.expired) return;
  state.expired = true;
  $('load-error').hidden = true;
  $('expired').hidden = false;
  setBusy(state.busy);
}

async function read(name) {
  try {
    await READS[name]();
    failedReads.delete(name);
  } catch (err) {
    if (!(err instanceof PageError && err.kind === 'expired')) failedReads.add(name);
  }
}

function showLoadError() {
  const banner = $('load-error');
  banner.hidden = state.expired || failedReads.size === 0;
}

async function readAll(names) {
  await Promise.all(names.map(read));
  showLoadError();
}

async function retry() {
  const btn = $('load-retry');
  btn.disabled = true;
  say($('load-error-text'), 'load.retrying');
  await Promise.all([loadStatus(), readAll([...failedReads])]);
  say($('load-error-text'), 'load.failed');
  btn.disabled = false;
  if (failedReads.size === 0) $('main').focus();
}

// A note the installation may put beside the page (the demo says which server it runs).
async function loadNotice() {
  try {
    const r = await fetch('notice.txt', { cache: 'no-store' });
    if (!r.ok) return;
    const words = (await r.text()).trim();
    if (words) {
      $('notice').textContent = words;
      $('notice').hidden = false;
    }
  } catch (e) {
    /* no note */
  }
}

async function switchLanguage(tag) {
  await loadLanguage(tag, true);
  translateStatic(document);
  rerenderMessages();
  rerenderServer();
  rerenderLibrary();
  renderFolders();
  rerenderPicker();
  rerenderAudio();
  rerenderRemotes();
  rerenderLog();
}

async function start() {
  const lang = $('lang');
  LANGUAGES.forEach((l) => {
    const o = document.createElement('option');
    o.value = l.tag;
    o.lang = l.tag;
    o.textContent = l.name;
    lang.append(o);
  });
  lang.value = await loadLanguage(initialLanguage(), false);
  translateStatic(document);
  lang.addEventListener('change', () => switchLanguage(lang.value));

  session.sid = takeSession();
  loadNotice();
  whenExpired(expired);
  say($('load-error-text'), 'load.failed');
  $('load-retry').addEventListener('click', retry);
  wireServer();
  wireLibrary();
  wireFolders();
  wirePicker();
  wireTypes();
  wireAudio();
  wireRemotes();
  wireLog();
  if (!session.sid) {
    expired();
    return;
  }
  // The sections' own reads first: the browser opens only a few connections at once, and none of
  // them may wait behind the slow asks (remote discovery, the library's counts), sent after.
  say($('remotes-msg'), 'remotes.looking', null, 'wait');
  const first = [loadStatus(), readAll(Object.keys(READS)), loadLogNewest()];
  first[0].then(startLiveState);
  await Promise.allSettled(first);
  // Every section shows what it read: the moment the page is complete for its owner.
  performance.mark('sections-read');
  loadRemotes();
  loadStats();
  probePicker();
  startPairingWatch();
}

start();
