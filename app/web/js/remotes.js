// The remotes section: remotes found on the network (names shown so none can pass for another),
// pairing with the 4-digit code, and the pairing's outcome followed without a refresh.
import { call, localError, PageError } from './api.js';
import { t } from './i18n.js';
import { $, state, say, sayError, clearInvalid, whileBusy, nameElement, visibleName, isolated, setBusy } from './ui.js';

const FOLLOW_MS = 2000;
const FOLLOW_FOR_MS = 120000;
const CALM_MS = 5000;
let remotes = [];
let looking = false;
let pairingMissing = false;
let followTimer = null;
let followUntil = 0;
let pairedName = '';
let calmTimer = null;

function render() {
  const box = $('remote-list');
  const chosen = document.querySelector('input[name="remote"]:checked');
  const keep = chosen ? chosen.value : null;
  box.replaceChildren();
  remotes.forEach((r, i) => {
    const div = document.createElement('div');
    div.className = 'choice';
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'remote';
    input.id = 'remote-' + i;
    input.value = r.name;
    input.checked = keep !== null ? keep === r.name : remotes.length === 1;
    const label = document.createElement('label');
    label.htmlFor = input.id;
    label.append(nameElement(r.name));
    // Something beside the name that tells two devices apart.
    const tell = [];
    if (r.address) tell.push(r.address);
    if (r.idTail) tell.push(t('remotes.id', { tail: r.idTail }));
    if (tell.length) {
      const s = document.createElement('span');
      s.className = 'output-detail';
      s.setAttribute('translate', 'no');
      s.textContent = tell.join(' \u00b7 ');
      label.append(' ', s);
    }
    if (visibleName(r.name).changed) {
      const w = document.createElement('span');
      w.className = 'warn';
      w.textContent = t('remotes.hidden-chars');
      label.append(' ', w);
    }
    if (r.asking) {
      const w = document.createElement('span');
      w.className = 'asking';
      w.textContent = t('remotes.asking-tag');
      label.append(' ', w);
    }
    div.append(input, label);
    box.append(div);
  });
  if (!looking) {
    say($('remotes-msg'), remotes.length ? (remotes.length === 1 ? 'remotes.found.one' : 'remotes.found.many') : 'remotes.found.none',
      { n: remotes.length });
  }
  setBusy(state.busy);
}

// Discovery can take a while: the list fills in when it ends, and nothing else waits for it.
export async function loadRemotes() {
  const msg = $('remotes-msg');
  looking = true;
  say(msg, 'remotes.looking', null, 'wait');
  const refresh = $('remotes-refresh');
  refresh.dataset.blocked = '1';
  refresh.disabled = true;
  try {
    const a = await call('get_dev_list', {}, { timeoutMs: 30000 });
    const asking = remotes.filter((r) => r.asking).map((r) => r.name);
    remotes = (Array.isArray(a.dev) ? a.dev : []).map((d) => ({
      name: String(d.name),
      address: typeof d.address === 'string' ? d.address : '',
      idTail: typeof d.id_tail === 'string' ? d.id_tail : '',
      asking: asking.includes(String(d.name)),
    }));
    looking = false;
    render();
  } catch (err) {
    looking = false;
    sayError(msg, err);
  } finally {
    refresh.dataset.blocked = '';
    setBusy(state.busy);
  }
}

// ---- The pairing's outcome, and a remote asking to pair ----
function showOutcome(p) {
  const msg = $('pair-msg');
  if (p.outcome === 'paired') {
    say(msg, 'pair.paired', { name: isolated(p.remote || pairedName) }, 'ok');
  } else if (p.outcome === 'failed') {
    const err = localError('pair.failed', { name: isolated(p.remote || pairedName) });
    err.reason = typeof p.reason === 'string' ? p.reason : '';
    sayError(msg, err);
  } else if (p.outcome === 'waiting') {
    say(msg, 'pair.waiting', { name: isolated(p.remote || pairedName) }, 'wait');
  }
}

function offerAsking(name) {
  let r = remotes.find((x) => x.name === name);
  if (!r) {
    r = { name, address: '', idTail: '', asking: false };
    remotes.push(r);
  }
  if (r.asking) return;
  remotes.forEach((x) => { x.asking = x.name === name; });
  render();
  say($('pair-offer'), 'pair.offer', { name: isolated(name) }, 'wait');
}

async function askPairing() {
  if (pairingMissing) return null;
  try {
    const p = await call('get_pairing');
    if (typeof p.asking === 'string' && p.asking) offerAsking(p.asking);
    else if (p.asking === null && remotes.some((x) => x.asking)) {
      remotes.forEach((x) => { x.asking = false; });
      say($('pair-offer'), null);
      render();
    }
    return p;
  } catch (err) {
    if (err instanceof PageError && err.notThere) pairingMissing = true;
    return null;
  }
}

// After a code is handed over, its outcome is asked every two seconds until it is known.
function follow() {
  clearTimeout(followTimer);
  followTimer = setTimeout(async () => {
    const p = await askPairing();
    if (p && (p.outcome === 'paired' || p.outcome === 'failed')) {
      showOutcome(p);
      return;
    }
    if (p) showOutcome(p);
    if (p && Date.now() < followUntil) follow();
  }, FOLLOW_MS);
}

// A remote that asks to pair is offered without a refresh: the page asks now and then.
export function startPairingWatch() {
  const tick = async () => {
    if (document.visibilityState === 'visible' && !state.expired) await askPairing();
    if (!pairingMissing) calmTimer = setTimeout(tick, CALM_MS);
  };
  tick();
}

async function pairRemote(ev) {
  ev.preventDefault();
  const msg = $('pair-msg');
  const codeInput = $('pair-code');
  clearInvalid(codeInput);
  const chosen = document.querySelector('input[name="remote"]:checked');
  if (!chosen) {
    sayError(msg, localError('pair.choose'));
    return;
  }
  const code = codeInput.value.trim();
  if (!/^[0-9]{4}$/.test(code)) {
    sayError(msg, localError('pair.code'), codeInput);
    return;
  }
  await whileBusy(async () => {
    say(msg, 'pair.sending', null, 'wait');
    try {
      await call('add_remote', { devname: chosen.value, passcode: code }, { change: true });
      codeInput.value = '';
      pairedName = chosen.value;
      say($('pair-offer'), null);
      say(msg, pairingMissing ? 'pair.sent' : 'pair.waiting', { name: isolated(chosen.value) }, pairingMissing ? 'ok' : 'wait');
      followUntil = Date.now() + FOLLOW_FOR_MS;
      if (!pairingMissing) follow();
    } catch (err) {
      sayError(msg, err, codeInput);
    }
  });
}

export function wireRemotes() {
  $('remotes-refresh').addEventListener('click', loadRemotes);
  $('pair-form').addEventListener('submit', pairRemote);
}
export const rerenderRemotes = render;
export const stopPairingWatch = () => clearTimeout(calmTimer);
