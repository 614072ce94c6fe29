// The ignored file types section.
import { call, localError, PageError } from './api.js';
import { $, state, say, sayError, clearInvalid } from './ui.js';
import { change } from './change.js';

export async function loadTypes() {
  const save = $('types-save');
  try {
    const a = await call('get_ignore_type');
    const types = Array.isArray(a.file_type) ? a.file_type.map((x) => String(x.type)) : [];
    $('types-input').value = types.filter((x) => x !== '').join(', ');
    delete save.dataset.blocked;
    say($('types-load'), null);
  } catch (err) {
    // Saving after a failed read would drop the stored list: Save waits for a read that works.
    save.dataset.blocked = '1';
    if (!(err instanceof PageError && err.kind === 'expired')) say($('types-load'), 'load.section', null, 'error');
    throw err;
  } finally {
    save.disabled = state.busy || state.expired || save.dataset.blocked === '1';
  }
}

// The typed list as the server's configuration holds it: each type quoted, with its dot.
export function typesForServer(text) {
  const items = text.split(',').map((s) => s.trim()).filter((s) => s !== '');
  for (const item of items) {
    if (/["{}#\\\s\u0000-\u001f]/.test(item)) throw localError('types.bad', { type: item });
  }
  return items.map((x) => '"' + (x.startsWith('.') ? x : '.' + x) + '"').join(', ');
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
    sayError(msg, err, input);
    return;
  }
  await change(msg, { act: 'edit_ignore_type', params: { types }, reload: loadTypes, restarts: 'always' }, (err, done) => {
    if (err) sayError(msg, err, input);
    else say(msg, done, null, 'ok');
  });
}

export function wireTypes() {
  $('types-form').addEventListener('submit', saveTypes);
}
