// The list while a song runs: each poll asks what changed since the last
// answer; a change and a removal arrive as such, and after a restart of the
// service the page takes the whole listing it is given.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, waitFor, openWithCloud } from '../support/harness.mjs';

const names = (page) => page.locator('[data-testid=song-row] .name').allTextContents();
const status = (page, name) => page.locator('[data-testid=song-row]', { hasText: name }).locator('[data-testid=song-status]').textContent();

test('polls merge changes and removals, and a restarted service gives the whole listing', { timeout: 240000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const sim = await world.sim({ statuses: ['running'] });
  const service = await world.service();
  const songs = ['晴天.mp3', '稻香.mp3', '夜曲.mp3', '七里香.mp3'].map((name) => makeMedia(world.path('m', name), 3));
  await service.post('/api/library/add', { paths: songs });
  const ids = Object.fromEntries((await service.get('/api/library')).entries.map((e) => [e.name, e.id]));
  const page = await openWithCloud(world, service, sim);
  const answers = [];
  page.on('response', async (response) => {
    if (!new URL(response.url()).pathname.endsWith('/api/library')) return;
    answers.push({ since: new URL(response.url()).searchParams.get('since'), body: await response.json().catch(() => null) });
  });
  await waitFor(async () => (await names(page)).length === 4, 'four songs listed');

  // The gateway keeps 夜曲 running, so the page polls.
  await page.locator('[data-testid=song-row]', { hasText: '夜曲.mp3' }).locator('input[type=checkbox]').check();
  await page.click('[data-testid=start]');
  await page.locator('[data-testid=song-list][data-polling=on]').waitFor();
  await waitFor(async () => (await status(page, '夜曲.mp3')).startsWith('识别中'), '夜曲 running');

  // Behind the page's back: one song gets lyrics, another goes.
  const saved = await service.post('/api/cache/save', { mediaId: ids['晴天.mp3'], result: {
    segments: [{ text: '刮风这天', start: 1, end: 2, words: [] }], lrc: '[00:01.00]刮风这天\n[00:02.00]', engine: 'manual', language: 'zh' } });
  assert.equal(saved.status, 200);
  await service.post('/api/library/remove', { ids: [ids['稻香.mp3']] });
  await waitFor(async () => (await status(page, '晴天.mp3')) === '已完成 · 1 行', 'the hand save seen');
  await waitFor(async () => !(await names(page)).includes('稻香.mp3'), 'the removal seen');
  assert.deepEqual(await names(page), ['晴天.mp3', '夜曲.mp3', '七里香.mp3']);
  const merged = answers.filter((a) => a.body && a.body.full === false);
  assert.ok(merged.some((a) => a.body.removed.includes(ids['稻香.mp3'])), 'the removal came as a change');
  assert.ok(merged.some((a) => a.body.entries.some((e) => e.id === ids['晴天.mp3'] && e.status === 'ready')), 'the save came as a change');
  assert.ok(merged.every((a) => a.body.entries.length < 3), 'changes carry only the songs that changed');
  assert.ok(answers.slice(1).every((a) => a.since), 'every poll names the revision it has');

  // A restart between two polls, with 七里香 gone from the library file
  // meanwhile: the whole listing the new service gives replaces the page's.
  await service.stop();
  const file = path.join(service.dataDir(), 'song-library-v1.json');
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  stored.entries = stored.entries.filter((e) => e.name !== '七里香.mp3');
  writeFileSync(file, JSON.stringify(stored));
  await page.locator('[data-testid=notice]').waitFor();
  const before = answers.length;
  await service.start();
  await waitFor(async () => (await names(page)).join() === '晴天.mp3,夜曲.mp3', 'the listing after the restart');
  assert.equal(await status(page, '夜曲.mp3'), '未识别', 'the stopped job left its song waiting');
  const after = answers.slice(before).filter((a) => a.body);
  assert.equal(after[0].body.full, true);
  await page.locator('[data-testid=notice]').waitFor({ state: 'detached' });
  await page.locator('[data-testid=song-list][data-polling=off]').waitFor();
});
