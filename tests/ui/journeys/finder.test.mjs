// A library of a few thousand songs: the search as you type over names and
// folders (case and full-width forms folded), the status filter, the sorts,
// "select all" over what is shown, Shift ranges, the list's keys, and a file
// name with markup shown as written.
import test from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, waitFor, artifactDir, KEY } from '../support/harness.mjs';

const FILLER = 3000;
const MARKUP = '<img src=x onerror=window.__pwned=1>.mp3';

// Empty files: registration takes any file, and a job on one fails.
function touch(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  closeSync(openSync(file, 'w'));
}

test('search, filter, sort and select in a library of thousands of songs', { timeout: 240000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const service = await world.service();
  const root = world.path('lib');
  for (let i = 0; i < FILLER; i++) touch(path.join(root, '流行', `歌曲 ${String(i).padStart(4, '0')}.mp3`));
  for (const name of ['Beat It.mp3', 'Ｆｕｎｋｙ Ｔｏｗｎ.mp3']) touch(path.join(root, 'ＤＩＳＣＯ', name));
  touch(path.join(root, 'hiphop', 'BEAT STREET.mp3'));
  touch(path.join(root, 'hiphop', MARKUP));
  makeMedia(path.join(root, '现场', '在识别.mp3'), 3);
  const imported = await service.post('/api/library/add-folder', { folder: root, recursive: true });
  const total = imported.body.added.length;
  assert.equal(total, FILLER + 5);
  const listed = (await service.get('/api/library')).entries;
  const idOf = (name) => listed.find((e) => e.name === name).id;

  // One song of each state: a hand save (ready), a job on an empty file
  // (failed), one that the gateway keeps running and one queued behind it.
  const saved = await service.post('/api/cache/save', { mediaId: idOf('歌曲 0007.mp3'), result: {
    segments: [{ text: '一', start: 1, end: 2, words: [] }], lrc: '[00:01.00]一\n[00:02.00]', engine: 'manual', language: 'zh' } });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  const sim = await world.sim({ statuses: ['running'] });
  const cloud = { model: 'lyrics-service', serviceUrl: sim.url, key: KEY, customerId: 1001, trimHead: 0, trimTail: 0 };
  await service.post('/api/library/start', { ids: [idOf('Beat It.mp3')], engine: 'cloud', cloud });
  await waitFor(async () => (await service.get('/api/library')).entries.find((e) => e.name === 'Beat It.mp3').status === 'failed', 'a failed job');
  await service.post('/api/library/start', { ids: [idOf('在识别.mp3'), idOf('歌曲 0002.mp3')], engine: 'cloud', cloud });
  const busy = listed.filter((e) => ['在识别.mp3', '歌曲 0002.mp3'].includes(e.name)).map((e) => e.name);

  const page = await (await world.browser()).newPage();
  await page.goto(`${service.url}/`);
  await page.locator('[data-testid=counts]', { hasText: `共 ${total} 首` }).waitFor();
  const list = page.locator('[data-testid=song-list]');
  const shown = async () => Number(await list.getAttribute('data-shown'));
  const names = () => page.locator('[data-testid=song-row] .name').allTextContents();
  const rows = async () => (await page.locator('[data-testid=song-row]').count());
  assert.ok(await rows() < 100, 'the list renders only the rows in view');

  // Search as you type: case, full-width letters and folders.
  const search = page.locator('[data-testid=search]');
  const cases = [
    ['beat', ['Beat It.mp3', 'BEAT STREET.mp3']],
    ['ＢＥＡＴ ｓｔ', ['BEAT STREET.mp3']],
    ['disco', ['Beat It.mp3', 'Ｆｕｎｋｙ Ｔｏｗｎ.mp3']],
    ['funky town', ['Ｆｕｎｋｙ Ｔｏｗｎ.mp3']],
    ['HIPHOP', ['BEAT STREET.mp3', MARKUP]],
    ['歌曲 2999', ['歌曲 2999.mp3']],
    ['没有这首', []],
  ];
  for (const [query, expected] of cases) {
    await search.fill(query);
    await waitFor(async () => (await shown()) === expected.length, `${expected.length} shown for ${query}`);
    assert.deepEqual((await names()).sort(), [...expected].sort(), query);
  }
  await page.locator('[data-testid=nothing-shown]').waitFor();
  await search.pressSequentially('x');
  await search.fill('流行');
  await waitFor(async () => (await shown()) === FILLER, 'a folder search');

  // Statuses, alone and with the search.
  await search.fill('');
  const filters = [['ready', ['歌曲 0007.mp3']], ['failed', ['Beat It.mp3']], ['busy', busy]];
  for (const [status, expected] of filters) {
    await page.click(`[data-testid=filter-${status}]`);
    await waitFor(async () => (await shown()) === expected.length, `${status} filter`);
    assert.deepEqual(await names(), expected, status);
  }
  await page.click('[data-testid=filter-waiting]');
  await waitFor(async () => (await shown()) === total - 4, 'waiting filter');
  await search.fill('beat');
  await waitFor(async () => (await shown()) === 1, 'waiting and searched');
  assert.deepEqual(await names(), ['BEAT STREET.mp3']);
  await page.click('[data-testid=filter-all]');

  // Sorts.
  await page.selectOption('[data-testid=sort]', 'name');
  await waitFor(async () => (await names()).join() === 'Beat It.mp3,BEAT STREET.mp3', 'by name');
  await search.fill('');
  await page.selectOption('[data-testid=sort]', 'status');
  await waitFor(async () => (await names()).slice(0, 3).join() === [...busy, 'Beat It.mp3'].join(), 'by status');
  await page.selectOption('[data-testid=sort]', 'newest');
  const newest = (await names())[0];
  await page.selectOption('[data-testid=sort]', 'added');
  assert.notEqual((await names())[0], newest, 'newest first is the other end of the added order');

  // "Select all" covers what the filter shows.
  const counts = page.locator('[data-testid=counts]');
  await search.fill('beat');
  await waitFor(async () => (await shown()) === 2, 'two beats');
  await page.check('[data-testid=select-all]');
  await counts.getByText('已选 2').waitFor();
  assert.equal(await page.isChecked('[data-testid=select-all]'), true);
  await search.fill('');
  await waitFor(async () => (await shown()) === total, 'everything shown again');
  assert.equal(await page.isChecked('[data-testid=select-all]'), false);
  await page.check('[data-testid=select-all]');
  await counts.getByText(`已选 ${total}`).waitFor();
  await page.uncheck('[data-testid=select-all]');
  await waitFor(async () => !(await counts.textContent()).includes('已选'), 'nothing selected');

  // Shift-click ticks the range between the last tick and this one.
  await search.fill('歌曲 00');
  await waitFor(async () => (await shown()) === 100, 'a hundred songs');
  const box = (name) => page.locator('[data-testid=song-row]', { hasText: name }).locator('input[type=checkbox]');
  await box('歌曲 0003.mp3').click();
  await box('歌曲 0008.mp3').click({ modifiers: ['Shift'] });
  await counts.getByText('已选 6').waitFor();
  for (const n of [3, 5, 8]) assert.equal(await box(`歌曲 000${n}.mp3`).isChecked(), true);
  assert.equal(await box('歌曲 0009.mp3').isChecked(), false);
  // From the same anchor, Shift on a ticked song clears its range.
  await box('歌曲 0005.mp3').click({ modifiers: ['Shift'] });
  await counts.getByText('已选 3').waitFor();
  assert.equal(await box('歌曲 0003.mp3').isChecked(), false);
  assert.equal(await box('歌曲 0006.mp3').isChecked(), true);

  // The list's keys: Home, arrows, space ticks, Enter opens, End reaches the last song.
  await list.focus();
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const cursor = page.locator('[data-testid=song-row].cursor .name');
  assert.equal(await cursor.textContent(), '歌曲 0002.mp3');
  await page.keyboard.press(' ');
  await counts.getByText('已选 4').waitFor();
  await page.keyboard.press('Enter');
  await page.locator('[data-testid=song-row].current', { hasText: '歌曲 0002.mp3' }).waitFor();
  await page.keyboard.press('ArrowUp');
  assert.equal(await cursor.textContent(), '歌曲 0001.mp3');
  await search.fill('');
  await list.focus();
  await page.keyboard.press('End');
  const lastName = listed[listed.length - 1].name;
  await waitFor(async () => (await cursor.textContent({ timeout: 1000 })) === lastName, 'the last song under the cursor');
  assert.ok(await rows() < 100, 'still only the rows in view');
  await page.screenshot({ path: path.join(artifactDir(), 'finder.png') });

  // The file name with markup reads as written and runs nothing.
  await search.fill('onerror');
  await waitFor(async () => (await shown()) === 1, 'the markup name');
  assert.deepEqual(await names(), [MARKUP]);
  assert.equal(await page.locator('.library img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
