// The player and the lyrics editor on a recognised song: playback with the
// current line highlighted, seeking, tap-to-sync, nudges, shifting, undo and
// redo, saving (the stored cache matches), flagged lines, the LRC download,
// the draft after a reload and a save while the service is stopped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, waitFor, openWithCloud, recognise, artifactDir } from '../support/harness.mjs';

const CUES = [
  { start: 1, end: 2.5, text: '故事的小黄花', words: [{ word: '故', start: 1, end: 1.2, probability: 0.95 }] },
  { start: 3, end: 4.5, text: '从出生那年就飘着', review: true, reviewReasons: ['窗口拼接后请试听确认整句'] },
  { start: 5, end: 6.5, text: '童年的荡秋千', words: [{ word: '童', start: 5, end: 5.3, estimated: true, probability: 0.9 }] },
  { start: 7, end: 7.8, text: '随记忆一直晃到现在' },
];

test('play, edit, save and export the lyrics of a song', { timeout: 240000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const sim = await world.sim({ statuses: ['complete'], cues: CUES });
  const service = await world.service();
  const song = makeMedia(world.path('m', '稻香.mp3'), 9);
  await service.post('/api/library/add', { paths: [song] });
  const page = await openWithCloud(world, service, sim);
  await page.locator('[data-testid=song-row]').click();
  await recognise(page, ['稻香.mp3']);
  const id = (await service.get('/api/library')).entries[0].id;

  const line = (i) => page.locator(`[data-testid=lyric-line][data-index="${i}"]`);
  const starts = () => page.locator('[data-testid=line-start]').allTextContents();
  const ends = () => page.locator('[data-testid=line-end]').allTextContents();
  const playingLine = () => page.locator('[data-testid=lyric-line].playing').getAttribute('data-index', { timeout: 100 }).catch(() => null);
  const mediaTime = () => page.locator('[data-testid=media]').evaluate((m) => m.currentTime);
  const setTime = async (t) => {
    await page.locator('[data-testid=media]').evaluate((m, t) => { m.currentTime = t; }, t);
    await waitFor(async () => Math.abs((await mediaTime()) - t) < 0.01, `media at ${t}`);
  };
  await waitFor(async () => (await starts()).length === 4, 'four lines in the editor');

  // Playing: the highlight follows the playhead.
  await page.locator('[data-testid=waveform][data-duration]:not([data-duration="0"])').waitFor();
  // Space plays unless a focused button takes it (the start button still has focus).
  await page.evaluate(() => document.activeElement.blur());
  await page.locator('body').press('Space');
  await waitFor(async () => (await playingLine()) === '0', 'first line highlighted while it plays');
  await waitFor(async () => (await playingLine()) === '1', 'second line highlighted as playback reaches it');
  await page.locator('body').press('Space');
  // Clicking the waveform seeks there.
  const wave = page.locator('[data-testid=waveform]');
  const box = await wave.boundingBox();
  const duration = Number(await wave.getAttribute('data-duration'));
  await wave.click({ position: { x: box.width * (5.6 / duration), y: box.height / 2 } });
  await waitFor(async () => Math.abs((await mediaTime()) - 5.6) < 0.1, 'seeked by the waveform');
  await waitFor(async () => (await playingLine()) === '2', 'highlight after seeking');
  // Clicking a line's start seeks to it.
  await line(3).locator('[data-testid=line-start]').click();
  await waitFor(async () => (await mediaTime()) === 7, 'seeked to the line');

  // Tap-to-sync from the first line, with one tap taken back.
  await line(0).locator('.num').click();
  await page.click('[data-testid=tap-mode]');
  await setTime(0.5);
  await page.locator('body').press('t');
  await setTime(2.8);
  await page.locator('body').press('t');
  assert.deepEqual((await starts()).slice(0, 2), ['0:00.50', '0:02.80']);
  await page.locator('body').press('Shift+T');
  assert.deepEqual((await starts()).slice(0, 2), ['0:00.50', '0:03.00']);
  assert.equal((await ends())[0], '0:02.00');
  await page.click('[data-testid=tap-mode]');

  // Nudges on the third line; the fourth and everything after it shifted.
  await line(2).locator('.num').click();
  await page.click('[data-testid="nudge-start-0.1"]');
  await page.click('[data-testid="nudge-end--0.5"]');
  await line(3).locator('.num').click();
  await page.fill('[data-testid=shift-offset]', '0.25');
  await page.click('[data-testid=shift-from]');
  assert.deepEqual(await starts(), ['0:00.50', '0:03.00', '0:05.10', '0:07.25']);
  assert.deepEqual(await ends(), ['0:02.00', '0:04.50', '0:06.00', '0:08.05']);
  await page.locator('body').press('Control+z');
  assert.equal((await starts())[3], '0:07.00');
  await page.locator('body').press('Control+Shift+Z');
  assert.equal((await starts())[3], '0:07.25');

  // Save; the stored cache holds the edit.
  await page.click('[data-testid=save]');
  await page.locator('[data-testid=save-note]', { hasText: '已保存' }).waitFor();
  const expectedLrc = ['[00:00.50]故事的小黄花', '[00:02.00]', '[00:03.00]从出生那年就飘着', '[00:04.50]',
    '[00:05.10]童年的荡秋千', '[00:06.00]', '[00:07.25]随记忆一直晃到现在', '[00:08.05]'].join('\n');
  let record = service.storedRecord(id);
  assert.equal(record.manuallyCorrected, true);
  assert.deepEqual(record.result.segments.map((c) => [c.start, c.end]), [[0.5, 2], [3, 4.5], [5.1, 6], [7.25, 8.05]]);
  assert.equal(record.result.lrc, expectedLrc);
  assert.equal(record.result.segments[0].timingManual, true);
  assert.equal(record.result.reviewCount, 1);

  // Flagged lines: the stitched one, then the one with an estimated word.
  await page.click('[data-testid=next-review]');
  await line(1).and(page.locator('.selected')).waitFor();
  assert.match(await line(1).textContent(), /窗口拼接后请试听确认整句/);
  await page.locator('body').press('m');
  await page.locator('body').press('n');
  await line(2).and(page.locator('.selected')).waitFor();
  await page.screenshot({ path: path.join(artifactDir(), 'editor.png') });
  await page.click('[data-testid=mark-checked]');
  assert.equal(await page.locator('[data-testid=next-review]').isDisabled(), true);
  assert.equal(await page.locator('[data-testid=review-flag]').count(), 0);
  await page.locator('body').press('Control+s');
  await page.locator('[data-testid=save-note]', { hasText: '已保存' }).waitFor();
  record = service.storedRecord(id);
  assert.equal(record.result.reviewCount, 0);
  assert.equal(record.result.segments[1].review, false);

  // The LRC download is the stored text, named after the song.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-testid=export]')]);
  assert.equal(download.suggestedFilename(), '稻香.lrc');
  assert.equal(readFileSync(await download.path(), 'utf8'), expectedLrc);

  // An unsaved edit is kept with the project and comes back after a reload.
  await line(0).locator('[data-testid=line-text]').fill('改过的第一句');
  // Typing not yet committed survives the renders playback brings.
  await setTime(0);
  await page.locator('[data-testid=media]').evaluate((m) => m.play());
  await waitFor(async () => (await playingLine()) === '1', 'playback past the edited line');
  await page.locator('[data-testid=media]').evaluate((m) => m.pause());
  assert.equal(await line(0).locator('[data-testid=line-text]').inputValue(), '改过的第一句');
  await line(0).locator('[data-testid=line-text]').press('Tab');
  await page.locator('[data-testid=unsaved]').waitFor();
  await waitFor(() => service.storedProject().includes('改过的第一句'), 'draft in the project state');
  await page.reload();
  await waitFor(async () => (await line(0).locator('[data-testid=line-text]').inputValue().catch(() => '')) === '改过的第一句',
    'draft restored');
  await page.locator('[data-testid=unsaved]').waitFor();

  // Saving while the service is stopped loses nothing.
  await service.stop();
  await page.click('[data-testid=save]');
  await page.locator('[data-testid=save-note]', { hasText: '无法连接 Kelvo 服务' }).waitFor();
  assert.match(await page.locator('[data-testid=save-note]').textContent(), /修改仍保留在编辑器中/);
  assert.equal(await line(0).locator('[data-testid=line-text]').inputValue(), '改过的第一句');
  assert.equal(service.storedRecord(id).result.segments[0].text, '故事的小黄花');
  await service.start();
  await page.click('[data-testid=save]');
  await page.locator('[data-testid=save-note]', { hasText: '已保存' }).waitFor();
  assert.equal(service.storedRecord(id).result.segments[0].text, '改过的第一句');
});
