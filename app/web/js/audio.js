// The audio output section: outputs named as people say them, the same in the current line and the list.
import { call, PageError } from './api.js';
import { t } from './i18n.js';
import { $, state, say, sayError, setBusy } from './ui.js';
import { change } from './change.js';

let current = null;
let outputs = [];
// What either answer says of an output, by card and device: the current one may name its device
// ("ALC892 Analog") where the list names only the card.
const words = new Map();
const keyOf = (o) => String(o.id) + ',' + String(o.dev);

// The kind of output its own names tell: HDMI, headphones, digital, USB or the analogue line out.
export function outputKind(o) {
  const said = String(o.name || '') + ' ' + String(o.information || '') + ' ' + (words.get(keyOf(o)) || '');
  if (/hdmi|displayport|\bdp\b/i.test(said)) return 'hdmi';
  if (/headphone|headset/i.test(said)) return 'headphones';
  if (/s\/?pdif|iec958|optical|digital/i.test(said)) return 'digital';
  if (/usb/i.test(said)) return 'usb';
  if (/analog|line|speaker|alc\d/i.test(said)) return 'analog';
  return 'other';
}

// One label for an output: its kind in words, then the card's name and numbers in small print.
export function outputLabel(o) {
  const frag = document.createDocumentFragment();
  const main = document.createElement('span');
  main.className = 'output-kind';
  const kind = outputKind(o);
  // An output whose names tell nothing is called by its card's name.
  if (kind === 'other') main.setAttribute('translate', 'no');
  main.textContent = kind === 'other' ? String(o.name || t('audio.kind.other')) : t('audio.kind.' + kind);
  const small = document.createElement('span');
  small.className = 'output-detail';
  const card = document.createElement('span');
  card.setAttribute('translate', 'no');
  card.textContent = String(o.name || '');
  if (kind !== 'other') small.append(card, ' \u00b7 ');
  small.append(t('audio.numbers', { card: o.id, dev: o.dev }));
  frag.append(main, ' ', small);
  return frag;
}
const same = (a, b) => !!a && !!b && String(a.id) === String(b.id) && String(a.dev) === String(b.dev);

function render() {
  const cur = $('audio-current');
  cur.replaceChildren();
  if (current === undefined) cur.textContent = t('audio.unknown');
  else if (!current || String(current.id) === '-1') cur.textContent = t('audio.none');
  else cur.append(outputLabel(outputs.find((o) => same(o, current)) || current));
  const box = $('audio-list');
  const chosen = document.querySelector('input[name="output"]:checked');
  const keep = chosen ? { id: chosen.dataset.card, dev: chosen.dataset.dev } : null;
  box.replaceChildren();
  if (outputs.length === 0) {
    const p = document.createElement('p');
    p.textContent = t('audio.no-outputs');
    box.append(p);
  }
  outputs.forEach((o, i) => {
    const div = document.createElement('div');
    div.className = 'choice';
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'output';
    input.id = 'output-' + i;
    input.dataset.card = String(o.id);
    input.dataset.dev = String(o.dev);
    input.checked = keep ? same(o, keep) : same(o, current);
    const label = document.createElement('label');
    label.htmlFor = input.id;
    label.append(outputLabel(o));
    div.append(input, label);
    box.append(div);
  });
}

export async function loadAudio() {
  const save = $('audio-save');
  let failed = null;
  // Both asked at once: the current output and the list.
  const [c, a] = await Promise.allSettled([call('get_current_card_id'), call('get_card_list')]);
  if (c.status === 'fulfilled') {
    current = Array.isArray(c.value.data) && c.value.data.length ? c.value.data[0] : null;
  } else {
    current = undefined;
    failed = c.reason;
  }
  if (a.status === 'fulfilled') {
    outputs = Array.isArray(a.value.data) ? a.value.data : [];
  } else {
    outputs = [];
    failed = failed || a.reason;
  }
  words.clear();
  for (const o of outputs.concat(current ? [current] : [])) {
    words.set(keyOf(o), (words.get(keyOf(o)) || '') + ' ' + String(o.name || '') + ' ' + String(o.information || ''));
  }
  save.dataset.blocked = failed || outputs.length === 0 ? '1' : '';
  if (failed && !(failed instanceof PageError && failed.kind === 'expired')) say($('audio-load'), 'load.section', null, 'error');
  else say($('audio-load'), null);
  render();
  setBusy(state.busy);
  if (failed) throw failed;
}

async function saveAudio(ev) {
  ev.preventDefault();
  const msg = $('audio-msg');
  const chosen = document.querySelector('input[name="output"]:checked');
  if (!chosen) {
    say(msg, 'audio.choose', null, 'error');
    return;
  }
  const params = { cardid: chosen.dataset.card, devid: chosen.dataset.dev };
  // The list is read again only after the answer, so the choice stays as made until then.
  await change(msg, { act: 'set_card', params, reload: loadAudio, restarts: 'always' }, (err, done) => {
    if (err) sayError(msg, err);
    else say(msg, done, null, 'ok');
  });
}

export function wireAudio() {
  $('audio-form').addEventListener('submit', saveAudio);
}
export const rerenderAudio = render;
