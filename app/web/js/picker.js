// The folder picker: the NAS's shares and their subfolders, browsed level by level, paged when long.
import { call, PageError } from './api.js';
import { t } from './i18n.js';
import { $, say, sayError } from './ui.js';

const PAGE = 50;
let available = true;
let target = null; // the input the chosen path goes into
let opener = null;
let here = '/';
let shown = [];
let total = 0;

// Whether the back end can list folders; without it the picker is not offered at all.
export async function probePicker() {
  try {
    await call('list_folders', { path: '/', offset: '0', limit: '1' });
  } catch (err) {
    if (err instanceof PageError && err.notThere) available = false;
  }
  document.querySelectorAll('.browse').forEach((b) => { b.hidden = !available; });
  return available;
}
export const pickerAvailable = () => available;

function crumbs() {
  const nav = $('picker-path');
  nav.replaceChildren();
  const parts = here === '/' ? [] : here.split('/').filter(Boolean);
  const add = (label, path, current) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'link';
    b.textContent = label;
    if (current) b.setAttribute('aria-current', 'location');
    b.addEventListener('click', () => browse(path, 0));
    nav.append(b);
  };
  add(t('picker.shares'), '/', parts.length === 0);
  parts.forEach((p, i) => {
    nav.append(' / ');
    add(p, '/' + parts.slice(0, i + 1).join('/'), i === parts.length - 1);
  });
  nav.querySelectorAll('button:not([aria-current])').forEach((b) => b.setAttribute('translate', 'no'));
}

function renderList() {
  const list = $('picker-list');
  list.replaceChildren();
  shown.forEach((f) => {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'link folder';
    b.setAttribute('translate', 'no');
    b.textContent = String(f.name);
    b.addEventListener('click', () => browse(String(f.path), 0));
    li.append(b);
    list.append(li);
  });
  if (shown.length === 0) {
    const li = document.createElement('li');
    li.textContent = t(here === '/' ? 'picker.no-shares' : 'picker.empty');
    list.append(li);
  }
  $('picker-more').hidden = shown.length >= total;
  const use = $('picker-use');
  use.hidden = here === '/';
  use.textContent = t('picker.use', { path: here });
}

async function browse(path, offset) {
  const msg = $('picker-msg');
  say(msg, 'picker.reading', null, 'wait');
  try {
    const a = await call('list_folders', { path, offset: String(offset), limit: String(PAGE) });
    here = typeof a.path === 'string' ? a.path : path;
    const got = Array.isArray(a.folders) ? a.folders : [];
    shown = offset === 0 ? got : shown.concat(got);
    total = Number.isFinite(a.total) ? a.total : shown.length;
    say(msg, null);
    crumbs();
    renderList();
    if (offset === 0) $('picker-h').focus();
  } catch (err) {
    sayError(msg, err);
  }
}

export function openPicker(input, from) {
  if (!available) return;
  const panel = $('picker');
  target = input;
  opener = from;
  // The panel opens right under the form it fills.
  input.form.after(panel);
  panel.hidden = false;
  const start = input.value.trim().startsWith('/') ? input.value.trim().replace(/\/+$/, '') || '/' : '/';
  browse(start, 0).then(() => {
    if ($('picker-msg').classList.contains('error') && start !== '/') browse('/', 0);
  });
}

function closePicker(focusTo) {
  $('picker').hidden = true;
  if (focusTo && document.body.contains(focusTo)) focusTo.focus();
}

export function wirePicker() {
  $('picker-more').addEventListener('click', () => browse(here, shown.length));
  $('picker-use').addEventListener('click', () => {
    if (target) {
      target.value = here;
      target.removeAttribute('aria-invalid');
    }
    closePicker(target);
  });
  $('picker-close').addEventListener('click', () => closePicker(opener));
  $('picker').addEventListener('keydown', (ev) => { if (ev.key === 'Escape') closePicker(opener); });
}
export const rerenderPicker = () => {
  if (!$('picker').hidden) {
    crumbs();
    renderList();
  }
};
