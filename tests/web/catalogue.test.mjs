// The page's catalogues: every language holds exactly the English keys, with the same places to fill.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const tags = ['en', 'de', 'fr', 'zh-Hant', 'zh-Hans', 'ja'];
const cats = {};
for (const tag of tags) cats[tag] = (await import('../../app/web/i18n/' + tag + '.js')).default;
const places = (s) => (s.match(/\{\w+\}/g) || []).sort().join(' ');

for (const tag of tags.slice(1)) {
  test(tag + ' has every key of English and no other, each with the same places', () => {
    const en = cats.en;
    const cat = cats[tag];
    assert.deepEqual(Object.keys(cat).filter((k) => !(k in en)), [], 'keys English does not have');
    assert.deepEqual(Object.keys(en).filter((k) => !(k in cat)), [], 'keys missing');
    const wrong = Object.keys(en).filter((k) => places(en[k]) !== places(cat[k]));
    assert.deepEqual(wrong, [], 'places to fill that differ');
    const empty = Object.keys(cat).filter((k) => typeof cat[k] !== 'string' || cat[k].trim() === '');
    assert.deepEqual(empty, []);
  });
}

test('every key the page asks for exists in English', async () => {
  const { readFileSync, readdirSync } = await import('node:fs');
  const web = new URL('../../app/web/', import.meta.url);
  const used = new Set();
  for (const m of readFileSync(new URL('index.html', web), 'utf8').matchAll(/data-i18n(?:-[a-z]+)?="([^"]+)"/g)) used.add(m[1]);
  for (const f of readdirSync(new URL('js/', web))) {
    const src = readFileSync(new URL('js/' + f, web), 'utf8');
    for (const m of src.matchAll(/'((?:server|library|stats|change|folders|picker|types|audio|remotes|pair|log|load|err|cause|sys|expired|wait)\.[a-z0-9_.-]+)'/g)) {
      if (!m[1].endsWith('.')) used.add(m[1]);
    }
  }
  assert.deepEqual([...used].filter((k) => !(k in cats.en)), []);
});
