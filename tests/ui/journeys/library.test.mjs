// Importing songs by path and by folder, errors beside the bad paths,
// removing, and the list as it stands after a reload.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, waitFor, artifactDir } from '../support/harness.mjs';

test('import by paths and folder, remove, and the list after a reload', { timeout: 180000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const service = await world.service();
  const songs = world.path('songs');
  const first = makeMedia(path.join(songs, '晴天.mp3'), 3);
  const notes = path.join(songs, 'notes.txt');
  writeFileSync(notes, 'not a song');
  makeMedia(world.path('album', '01 稻香.mp3'), 3);
  makeMedia(world.path('album', 'disc2', '02 夜曲.mp4'), 3);
  mkdirSync(world.path('empty'));
  writeFileSync(world.path('empty', 'cover.jpg'), 'x');
  const missing = world.path('songs', '不存在.mp3');

  const page = await (await world.browser()).newPage();
  await page.goto(`${service.url}/`);
  const names = () => page.locator('[data-testid=song-row] .name').allTextContents();

  // Paths: one song, one missing file, one file that is not media.
  await page.fill('[data-testid=import-paths]', [first, missing, notes].join('\n'));
  await page.click('[data-testid=import-paths-button]');
  const report = page.locator('[data-testid=import-report]');
  await report.getByText('已导入 1 首').waitFor();
  const errors = await page.locator('[data-testid=import-error]').allTextContents();
  assert.deepEqual(errors, [`${missing}素材文件不存在，请重新导入`, `${notes}不支持此素材格式`]);
  // The text box keeps the paths so they can be corrected.
  assert.ok((await page.inputValue('[data-testid=import-paths]')).includes(missing));

  // A folder with songs in a sub-folder.
  await page.fill('[data-testid=import-folder]', world.path('album'));
  await page.click('[data-testid=import-folder-button]');
  await report.getByText('已从文件夹导入 2 首').waitFor();
  await waitFor(async () => (await names()).length === 3, 'three songs listed');
  assert.deepEqual(await names(), ['晴天.mp3', '01 稻香.mp3', '02 夜曲.mp4']);

  // A folder without media, and one that does not exist.
  await page.fill('[data-testid=import-folder]', world.path('empty'));
  await page.click('[data-testid=import-folder-button]');
  await report.getByText(`文件夹中没有可导入的音频文件：${world.path('empty')}`).waitFor();
  await page.fill('[data-testid=import-folder]', world.path('nowhere'));
  await page.click('[data-testid=import-folder-button]');
  await page.locator('[data-testid=import-error]', { hasText: '文件夹不存在，请重新选择。' }).waitFor();
  assert.equal((await names()).length, 3, 'nothing was lost or added by the bad imports');

  await page.screenshot({ path: path.join(artifactDir(), 'library.png') });

  // Remove one song; the rest survive a reload.
  await page.locator('[data-testid=song-row]', { hasText: '01 稻香.mp3' }).locator('input[type=checkbox]').check();
  await page.click('[data-testid=remove]');
  await waitFor(async () => (await names()).length === 2, 'song removed');
  await page.reload();
  await waitFor(async () => (await names()).length === 2, 'list after reload');
  assert.deepEqual(await names(), ['晴天.mp3', '02 夜曲.mp4']);
  assert.equal((await service.get('/api/library')).entries.length, 2);
});
