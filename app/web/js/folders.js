// The folders section: the list (compact with a filter when long), add by typing or picking, remove
// after asking, re-point; focus and messages stay where the owner is looking.
import { call, localError, PageError } from './api.js';
import { t } from './i18n.js';
import { $, state, say, sayError, clearInvalid, setBusy } from './ui.js';
import { change } from './change.js';
import { openPicker } from './picker.js';

const LONG = 8; // from this many folders on, the list scrolls and offers a filter
let folders = [];
let loaded = false;

export async function loadFolders() {
  try {
    const a = await call('get_dirs');
    folders = Array.isArray(a.dirs) ? a.dirs.map((d) => String(d.path)) : [];
    loaded = true;
    say($('folder-load'), null);
    $('folder-add-btn').dataset.blocked = '';
  } catch (err) {
    loaded = false;
    folders = [];
    $('folder-add-btn').dataset.blocked = '1';
    if (!(err instanceof PageError && err.kind === 'expired')) say($('folder-load'), 'load.section', null, 'error');
    renderFolders();
    throw err;
  }
  renderFolders();
}

export function renderFolders() {
  const list = $('folder-list');
  list.replaceChildren();
  const long = folders.length >= LONG;
  $('folder-filter-box').hidden = !long;
  list.classList.toggle('long', long);
  const filter = long ? $('folder-filter').value.trim().toLowerCase() : '';
  const last = folders.length === 1;
  $('folder-last').hidden = !last;
  if (loaded && folders.length === 0) {
    const li = document.createElement('li');
    li.textContent = t('folders.none');
    list.append(li);
  }
  let shown = 0;
  folders.forEach((path, i) => {
    if (filter && !path.toLowerCase().includes(filter)) return;
    shown += 1;
    list.append(folderRow(path, i, last));
  });
  $('folder-count').textContent = long ? t('folders.count', { shown, total: folders.length }) : '';
  setBusy(state.busy);
}

function button(key, vars, ariaKey, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls || 'secondary';
  b.textContent = t(key, vars);
  // The spoken name starts with the visible words, so voice control finds it by what it shows.
  if (ariaKey) b.setAttribute('aria-label', t(ariaKey, vars));
  return b;
}

function folderRow(path, i, last) {
  const li = document.createElement('li');
  li.dataset.path = path;
  const shown = document.createElement('span');
  shown.className = 'folder-path';
  shown.setAttribute('translate', 'no');
  shown.textContent = path;
  const row = document.createElement('div');
  row.className = 'row tight';
  const rm = button('folders.remove', { path }, 'folders.remove.aria');
  if (last) {
    rm.dataset.blocked = '1';
    rm.setAttribute('aria-describedby', 'folder-last');
  }
  const edit = button('folders.change', { path }, 'folders.change.aria');
  edit.setAttribute('aria-expanded', 'false');
  const msg = document.createElement('p');
  msg.className = 'msg';
  msg.id = 'folder-msg-' + i;
  msg.setAttribute('role', 'alert');
  rm.addEventListener('click', () => askRemove(li, path, row, rm, msg));
  edit.addEventListener('click', () => toggleRepoint(li, path, edit, msg));
  row.append(rm, edit);
  li.append(shown, row, msg);
  return li;
}

// Remove asks first, in the row itself, and says what follows.
function askRemove(li, path, row, rm, msg) {
  if (folders.length <= 1) {
    sayError(msg, localError('folders.last'));
    return;
  }
  if (li.querySelector('.confirm')) return;
  const box = document.createElement('div');
  box.className = 'confirm';
  box.setAttribute('role', 'group');
  const q = document.createElement('p');
  q.id = msg.id + '-ask';
  q.textContent = t(state.running ? 'folders.ask.running' : 'folders.ask.stopped', { path });
  box.setAttribute('aria-labelledby', q.id);
  const yes = button('folders.ask.yes', { path }, null, 'danger');
  const no = button('folders.ask.no', { path });
  const close = () => {
    box.remove();
    row.hidden = false;
    rm.focus();
  };
  no.addEventListener('click', close);
  box.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') close(); });
  yes.addEventListener('click', () => removeFolder(path));
  box.append(q, yes, no);
  row.hidden = true;
  li.insertBefore(box, msg);
  no.focus();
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
  label.textContent = t('folders.repoint.label', { path });
  const input = document.createElement('input');
  input.type = 'text';
  input.id = id;
  input.placeholder = '/Music/Albums';
  input.autocomplete = 'off';
  input.setAttribute('aria-describedby', msg.id);
  const browse = button('picker.open', {}, null);
  browse.addEventListener('click', () => openPicker(input, browse));
  const save = document.createElement('button');
  save.type = 'submit';
  save.textContent = t('folders.repoint.save');
  form.append(label, input, browse, save);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    repointFolder(path, input, msg);
  });
  li.insertBefore(form, msg);
  editButton.setAttribute('aria-expanded', 'true');
  input.focus();
}

// The share path typed into `input`, trimmed; null after saying in `msg` why it can't be used.
function typedSharePath(input, msg) {
  clearInvalid(input);
  const value = input.value.trim();
  let key = null;
  if (value === '') key = 'folders.path.empty';
  else if (!value.startsWith('/')) key = 'folders.path.slash';
  else if (value.split('/').includes('..')) key = 'cause.outside_shares';
  if (key) {
    sayError(msg, localError(key), input);
    return null;
  }
  return value;
}

// After a change the message stands at the top of the list and takes the focus, so the owner
// never has to look for it in a long list.
function announce(key, vars, err, focusAt) {
  const top = $('folder-list-msg');
  if (err) sayError(top, err);
  else say(top, key, vars, 'ok');
  (focusAt || top).focus();
}

function removeFolder(path) {
  const top = $('folder-list-msg');
  change(top, { act: 'rm_dir', params: { dirpath: path }, reload: loadFolders, restarts: 'if-running' }, (err, done) => {
    if (err) announce(null, null, err);
    else announce('folders.removed', { path, what: t(done) });
  });
}

function repointFolder(path, input, msg) {
  const target = typedSharePath(input, msg);
  if (target === null) return;
  // A failed re-point keeps its form and the typed path: the list is read again only on success.
  change(msg, { act: 'edit_dir', params: { dirpath: path, newdirpath: target }, reload: async () => {}, restarts: 'if-running' },
    async (err, done) => {
      if (err) {
        sayError(msg, err, document.body.contains(input) ? input : null);
        return;
      }
      try {
        await loadFolders();
      } catch (e) {
        /* said by the section */
      }
      announce('folders.repointed', { path, target, what: t(done) });
    });
}

function addFolder(ev) {
  ev.preventDefault();
  const input = $('folder-add');
  const msg = $('folder-add-msg');
  say(msg, null);
  const path = typedSharePath(input, msg);
  if (path === null) return;
  change(msg, { act: 'add_dir', params: { dirpath: path }, reload: loadFolders, restarts: 'if-running' }, (err, done) => {
    if (err) {
      sayError(msg, err, input);
      return;
    }
    input.value = '';
    say(msg, 'folders.added', { path, what: t(done) }, 'ok');
  });
}

export function wireFolders() {
  $('folder-add-form').addEventListener('submit', addFolder);
  $('folder-add').addEventListener('input', () => {
    clearInvalid($('folder-add'));
    say($('folder-add-msg'), null);
  });
  $('folder-browse').addEventListener('click', () => openPicker($('folder-add'), $('folder-browse')));
  $('folder-filter').addEventListener('input', renderFolders);
}
