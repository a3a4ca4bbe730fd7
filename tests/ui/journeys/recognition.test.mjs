// Recognition from the library: a batch of two songs going from queued to
// ready; a two-chunk song with its live preview, paused and resumed, each
// chunk charged once.
import test from 'node:test';
import assert from 'node:assert/strict';
import { World, makeMedia, waitFor, openWithCloud } from '../support/harness.mjs';

const cue = (start, end, text) => ({ start, end, text });

const row = (page, name) => page.locator('[data-testid=song-row]', { hasText: name });
const status = async (page, name) => row(page, name).locator('[data-testid=song-status]').textContent();

test('a batch of two songs goes from queued to ready', { timeout: 180000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const sim = await world.sim({ statuses: ['running', 'running', 'complete'], cues: [cue(1, 3, '天青色等烟雨')] });
  const service = await world.service();
  const a = makeMedia(world.path('a', '青花瓷.mp3'), 6);
  const b = makeMedia(world.path('a', '东风破.mp3'), 6);
  await service.post('/api/library/add', { paths: [a, b] });
  const page = await openWithCloud(world, service, sim);

  await page.locator('[aria-label=全选]').check();
  await page.click('[data-testid=start]');
  await page.locator('[data-testid=song-list][data-polling=on]').waitFor();
  // The second song waits its turn while the first runs.
  await waitFor(async () => (await status(page, '东风破.mp3')) === '排队中', 'second song queued');
  await waitFor(async () => (await status(page, '青花瓷.mp3')).startsWith('识别中'), 'first song running');
  for (const name of ['青花瓷.mp3', '东风破.mp3']) {
    await waitFor(async () => (await status(page, name)) === '已完成 · 1 行', `${name} ready`);
  }
  assert.equal((await sim.state()).charged, 2);
  // Nothing is queued any more, so the list stops polling.
  await page.locator('[data-testid=song-list][data-polling=off]').waitFor();
});

test('a two-chunk song: live preview, pause and resume, each chunk charged once', { timeout: 240000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const sim = await world.sim({
    tasks: [{ statuses: ['running', 'complete'], cues: [cue(2, 5, '第一段歌词')] },
      { statuses: ['running', 'running', 'running', 'running', 'running', 'running', 'complete'], cues: [cue(1, 3, '第二段歌词')] }],
  });
  const service = await world.service();
  const song = makeMedia(world.path('long', '长歌.wav'), 605, { silent: true });
  await service.post('/api/library/add', { paths: [song] });
  const page = await openWithCloud(world, service, sim);

  await row(page, '长歌.wav').click();
  await row(page, '长歌.wav').locator('input[type=checkbox]').check();
  await page.click('[data-testid=start]');
  // The first chunk's lines appear read-only while the second is recognised.
  const preview = page.locator('[data-testid=preview]');
  await preview.locator('[data-testid=preview-line]', { hasText: '第一段歌词' }).waitFor();
  assert.match(await preview.locator('[data-testid=preview-status]').textContent(), /预览第 1 版 · 已识别到 10:00\.00 · 1 行/);
  assert.equal(await preview.locator('input').count(), 0, 'the preview cannot be edited');

  await waitFor(async () => (await sim.state()).charged === 2, 'second chunk uploaded');
  await page.click('[data-testid=pause]');
  await waitFor(async () => (await status(page, '长歌.wav')) === '已暂停', 'song stopped and waiting');
  assert.ok((await service.get('/api/library')).paused);

  await page.click('[data-testid=resume]');
  await waitFor(async () => (await status(page, '长歌.wav')) === '已完成 · 2 行', 'song ready', 60000);
  assert.equal((await sim.state()).charged, 2, 'no chunk was charged twice');
  // The editor opens on the final result.
  const texts = () => page.locator('[data-testid=line-text]').evaluateAll((inputs) => inputs.map((i) => i.value).join('|'));
  await waitFor(async () => (await texts()) === '第一段歌词|第二段歌词', 'final lines in the editor');
  assert.equal(await page.locator('[data-testid=preview]').count(), 0);
});
