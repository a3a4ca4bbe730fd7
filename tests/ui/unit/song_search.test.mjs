// Finding songs: folding of the search text, the status filter, the sorts
// and their ties.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fold, searchKey, shownEntries, sortOrder, statusGroup } from '../../../assets/js/lib/song_search.js';

const entry = (name, folder, status = 'waiting', addedAt = 0) => ({ id: name, name, path: `${folder}/${name}`, status, addedAt });
const LIBRARY = [
  entry('Ｂｅａｔ Ｉｔ.mp3', '/music/ＤＩＳＣＯ', 'ready', 3),
  entry('稻香.mp3', '/music/周杰伦', 'queued', 1),
  entry('夜曲.mp3', '/music/周杰伦', 'running', 5),
  entry('beat street.flac', '/music/hip hop', 'failed', 2),
  entry('晴天.mp3', '/music/beat', 'waiting', 4),
];
const names = (entries) => entries.map((e) => e.name);
const shown = (filter, entries = LIBRARY) => names(shownEntries(entries, sortOrder(entries, filter.sort || 'added'), filter));

test('the search folds case and full-width forms of both the query and the names', () => {
  assert.equal(fold('ＢＥＡＴ１２３ｘ'), 'beat123x');
  assert.equal(fold('Ａ　Ｂ'), 'a b');
  const cases = [
    ['beat it', ['Ｂｅａｔ Ｉｔ.mp3']],
    ['ＢＥＡＴ', ['beat street.flac', 'Ｂｅａｔ Ｉｔ.mp3', '晴天.mp3']],  // the last by its folder
    ['disco', ['Ｂｅａｔ Ｉｔ.mp3']],
    ['周杰伦', ['稻香.mp3', '夜曲.mp3']],
    ['  稻香 ', ['稻香.mp3']],
    ['/music/', names(sortedByAdded())],
    ['没有', []],
  ];
  for (const [query, expected] of cases) assert.deepEqual(shown({ query }), expected, query);
});

function sortedByAdded() { return [...LIBRARY].sort((a, b) => a.addedAt - b.addedAt); }

test('the folder is searched, never the rest of the file name beyond it', () => {
  // "mp3" is in every name, "music" only in the folders.
  assert.equal(shown({ query: 'music' }).length, 5);
  assert.deepEqual(shown({ query: '.flac' }), ['beat street.flac']);
  assert.match(searchKey(LIBRARY[0]), /^beat it\.mp3\n\/music\/disco\/$/);
  assert.equal(searchKey({ name: 'a.mp3', path: 'C:\\Songs\\Ｘ\\a.mp3' }), 'a.mp3\nc:\\songs\\x\\');
});

test('the status filter groups statuses as the list reads them', () => {
  assert.deepEqual(['waiting', 'queued', 'running', 'ready', 'failed', 'cancelled', undefined].map(statusGroup),
    ['waiting', 'busy', 'busy', 'ready', 'failed', 'waiting', 'waiting']);
  const cases = [
    ['all', 5], ['waiting', ['晴天.mp3']], ['busy', ['稻香.mp3', '夜曲.mp3']], ['ready', ['Ｂｅａｔ Ｉｔ.mp3']],
    ['failed', ['beat street.flac']],
  ];
  for (const [status, expected] of cases) {
    const got = shown({ status });
    if (typeof expected === 'number') assert.equal(got.length, expected); else assert.deepEqual(got, expected, status);
  }
  assert.deepEqual(shown({ status: 'busy', query: '夜' }), ['夜曲.mp3']);
});

test('sorts: by date added either way, by name, and by status in groups; ties keep the listing order', () => {
  assert.deepEqual(shown({ sort: 'added' }), ['稻香.mp3', 'beat street.flac', 'Ｂｅａｔ Ｉｔ.mp3', '晴天.mp3', '夜曲.mp3']);
  assert.deepEqual(shown({ sort: 'newest' }), ['夜曲.mp3', '晴天.mp3', 'Ｂｅａｔ Ｉｔ.mp3', 'beat street.flac', '稻香.mp3']);
  const byName = shown({ sort: 'name' });
  assert.ok(byName.indexOf('Ｂｅａｔ Ｉｔ.mp3') < byName.indexOf('beat street.flac'), 'full-width names sort as their letters');
  assert.deepEqual(shown({ sort: 'status' }), ['稻香.mp3', '夜曲.mp3', 'beat street.flac', '晴天.mp3', 'Ｂｅａｔ Ｉｔ.mp3']);
  const same = [entry('b', '/x', 'waiting', 1), entry('a', '/x', 'waiting', 1), entry('c', '/x', 'waiting', 1)];
  assert.deepEqual(shown({ sort: 'added' }, same), ['b', 'a', 'c']);
  assert.deepEqual(shown({ sort: 'newest' }, same), ['b', 'a', 'c']);
  const numbered = ['Track 10.mp3', 'track 9.mp3', 'Track 1.mp3'].map((n) => entry(n, '/x'));
  assert.deepEqual(shown({ sort: 'name' }, numbered), ['Track 1.mp3', 'track 9.mp3', 'Track 10.mp3']);
  const noDates = [{ id: 'x', name: 'x', path: '/x', status: 'ready' }, entry('y', '/y', 'ready', 9)];
  assert.deepEqual(shown({ sort: 'newest' }, noDates), ['y', 'x']);
});

test('a changed entry is found by its new status with the order kept from before', () => {
  const order = sortOrder(LIBRARY, 'name');
  const polled = LIBRARY.slice();
  polled[1] = { ...LIBRARY[1], status: 'ready' };
  const ready = names(shownEntries(polled, order, { status: 'ready', sort: 'name' }));
  assert.deepEqual(ready.sort(), ['Ｂｅａｔ Ｉｔ.mp3', '稻香.mp3'].sort());
});
