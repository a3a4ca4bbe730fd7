// Clip repair: a region over 60 s is refused, a repair during a running
// batch is refused with the offer to pause, a rejected result changes
// nothing, and an accepted one replaces its span and is saved.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { World, makeMedia, waitFor, openWithCloud, recognise, artifactDir } from '../support/harness.mjs';

const cue = (start, end, text) => ({ start, end, text });

test('clip repair refused, rejected, then accepted and saved', { timeout: 240000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const sim = await world.sim({ tasks: [
    { statuses: ['complete'], cues: [cue(1, 3, '第一句'), cue(12, 15, '原来的句子'), cue(16, 18, '被修的句子'), cue(40, 42, '后面的句子')] },
    { statuses: ['running'] },  // a song that keeps the queue busy
    { statuses: ['complete'], cues: [cue(2, 5, '修好的句子')] },
  ] });
  const service = await world.service();
  const song = makeMedia(world.path('m', '夜曲.mp3'), 75);
  const other = makeMedia(world.path('m', '忙碌.mp3'), 8);
  await service.post('/api/library/add', { paths: [song, other] });
  const page = await openWithCloud(world, service, sim);
  const row = (name) => page.locator('[data-testid=song-row]', { hasText: name });
  await row('夜曲.mp3').click();
  await recognise(page, ['夜曲.mp3']);
  const id = (await service.get('/api/library')).entries[0].id;
  const stored = () => service.storedRecord(id).result.segments.map((c) => c.text);

  // Another song starts and keeps the queue busy.
  await row('夜曲.mp3').locator('input[type=checkbox]').uncheck();
  await row('忙碌.mp3').locator('input[type=checkbox]').check();
  await page.click('[data-testid=start]');
  await waitFor(async () => (await service.get('/api/library')).active, 'a job running');
  // Its task is charged once it reaches the gateway, which may come later.
  await waitFor(async () => (await sim.state()).charged === 2, 'the busy song charged');

  await page.click('[data-testid=tab-repair]');
  const wave = page.locator('[data-testid=waveform]');
  await page.locator('[data-testid=waveform][data-duration]:not([data-duration="0"])').waitFor();
  // A region dragged on the waveform.
  const box = await wave.boundingBox();
  const duration = Number(await wave.getAttribute('data-duration'));
  const x = (t) => box.x + (t / duration) * box.width;
  await page.mouse.move(x(10), box.y + 60);
  await page.mouse.down();
  await page.mouse.move(x(15), box.y + 60, { steps: 4 });
  await page.mouse.move(x(20), box.y + 60, { steps: 4 });
  await page.mouse.up();
  const length = () => page.locator('[data-testid=repair-length]').textContent();
  await waitFor(async () => Math.abs(parseFloat(await length()) - 10) < 0.3, 'dragged region of about 10 s');

  const setRegion = async (start, end) => {
    await page.fill('[data-testid=repair-start]', String(start));
    await page.locator('[data-testid=repair-start]').press('Tab');
    await page.fill('[data-testid=repair-end]', String(end));
    await page.locator('[data-testid=repair-end]').press('Tab');
  };
  // Over 60 seconds: refused here, nothing sent.
  // The page renders after the events: the length is waited for, not read at once.
  await setRegion(2, 70);
  await waitFor(async () => (await length()) === '68.0 秒', 'a region of 68.0 s');
  await page.check('[data-testid=repair-confirm]');
  await page.click('[data-testid=repair-run]');
  await page.locator('[data-testid=repair-error]', { hasText: '补识别片段不能超过 60 秒（当前 68.0 秒）' }).first().waitFor();
  assert.equal((await sim.state()).charged, 2);

  // While the batch runs the service refuses; pausing lets the repair in.
  await setRegion(10, 20);
  // Under load the click could otherwise send the region of 68 s still shown.
  await waitFor(async () => (await length()) === '10.0 秒', 'a region of 10.0 s');
  await page.click('[data-testid=repair-run]');
  await page.locator('[data-testid=repair-error]', { hasText: '识别任务正在运行，请完成或取消后再补识别' }).waitFor();
  await page.click('[data-testid=repair-pause-queue]');
  await waitFor(async () => (await service.get('/api/library')).active === null, 'queue paused and idle');
  await page.click('[data-testid=repair-run]');
  const result = page.locator('[data-testid=repair-result]');
  await result.getByText('修好的句子').waitFor();
  const current = () => page.locator('[data-testid=repair-current] .text').allTextContents();
  await waitFor(async () => (await current()).join('|') === '原来的句子|被修的句子', 'the lines the repair replaces');
  await page.screenshot({ path: path.join(artifactDir(), 'repair.png') });

  // Rejected: the stored lyrics stay as they were.
  await page.click('[data-testid=repair-reject]');
  await page.locator('[data-testid=repair-status]', { hasText: '已放弃补识别结果，歌词未改动' }).waitFor();
  assert.deepEqual(stored(), ['第一句', '原来的句子', '被修的句子', '后面的句子']);

  // The same span again reuses the paid task; accepted, it is saved.
  await page.click('[data-testid=repair-run]');
  await page.locator('[data-testid=repair-accept]').waitFor();
  assert.equal((await sim.state()).charged, 3, 'the second repair of the span bought nothing');
  await page.click('[data-testid=repair-accept]');
  await waitFor(() => stored().join('|') === '第一句|修好的句子|后面的句子', 'repaired span saved');
  const segments = service.storedRecord(id).result.segments;
  assert.deepEqual([segments[1].start, segments[1].end], [12, 15]);
});
