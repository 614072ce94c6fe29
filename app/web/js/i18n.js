// The page's languages: one catalogue per language, chosen from the browser's languages or the switch.
import en from '../i18n/en.js';

// The languages the page offers, each with its own name for the switch.
export const LANGUAGES = [
  { tag: 'en', name: 'English' },
  { tag: 'de', name: 'Deutsch' },
  { tag: 'fr', name: 'Français' },
  { tag: 'zh-Hant', name: '繁體中文' },
  { tag: 'zh-Hans', name: '简体中文' },
  { tag: 'ja', name: '日本語' },
];
const STORE_KEY = 'daap-lang';

let current = en;
let currentTag = 'en';

// The best offered language for a browser's list: Chinese by script or region, others by language.
export function pickLanguage(wanted) {
  for (const raw of wanted || []) {
    const tag = String(raw).toLowerCase();
    if (/^zh-(hant|tw|hk|mo)/.test(tag)) return 'zh-Hant';
    if (/^zh/.test(tag)) return 'zh-Hans';
    const base = tag.split('-')[0];
    const hit = LANGUAGES.find((l) => l.tag === base);
    if (hit) return hit.tag;
  }
  return 'en';
}

export function initialLanguage() {
  let stored = null;
  try {
    stored = localStorage.getItem(STORE_KEY);
  } catch (e) {
    stored = null;
  }
  if (stored && LANGUAGES.some((l) => l.tag === stored)) return stored;
  return pickLanguage(navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language]);
}

export async function loadLanguage(tag, remember) {
  const known = LANGUAGES.find((l) => l.tag === tag) ? tag : 'en';
  const mod = known === 'en' ? { default: en } : await import('../i18n/' + known + '.js');
  current = mod.default;
  currentTag = known;
  document.documentElement.lang = known;
  if (remember) {
    try {
      localStorage.setItem(STORE_KEY, known);
    } catch (e) {
      /* private mode: the choice lasts this page only */
    }
  }
  return known;
}

export const language = () => currentTag;

// The text for a key, with {name} places filled; a key missing from a catalogue falls back to English.
export function t(key, vars) {
  let text = Object.prototype.hasOwnProperty.call(current, key) ? current[key] : en[key];
  if (text === undefined) text = key;
  if (vars) text = text.replace(/\{(\w+)\}/g, (m, k) => (k in vars ? String(vars[k]) : m));
  return text;
}
export const has = (key) => Object.prototype.hasOwnProperty.call(en, key);

// Numbers in the reader's own form.
export const num = (n) => new Intl.NumberFormat(currentTag).format(n);

// Every marked element of the static page in the current language.
export function translateStatic(root) {
  root.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
  root.querySelectorAll('[data-i18n-aria]').forEach((el) => el.setAttribute('aria-label', t(el.dataset.i18nAria)));
  root.querySelectorAll('[data-i18n-placeholder]').forEach((el) => el.setAttribute('placeholder', t(el.dataset.i18nPlaceholder)));
  root.querySelectorAll('[data-i18n-title]').forEach((el) => { el.title = t(el.dataset.i18nTitle); });
  document.title = t('page.title');
}
