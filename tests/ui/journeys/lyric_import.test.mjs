// Lyrics read from text: pasted plain text tapped in time and saved, pasted
// LRC with several stamps on a line and an offset, a chosen UTF-16 file,
// the LRC beside a song, and folder import taking each song's LRC (GBK
// bytes among them) with the unusable ones reported. Markup in lines and
// file names stays text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, waitFor, artifactDir } from '../support/harness.mjs';

const MARKUP_LINE = '<img src=x onerror=window.__pwned=1>';

function editorOf(page) {
  const lines = page.locator('[data-testid=lyric-line]');
  return {
    starts: () => page.locator('[data-testid=line-start]').allTextContents(),
    texts: () => lines.locator('[data-testid=line-text]').evaluateAll((inputs) => inputs.map((i) => i.value)),
    timed: () => lines.evaluateAll((rows) => rows.map((r) => r.dataset.timed)),
    note: () => page.locator('[data-testid=save-note]').textContent(),
  };
}

async function paste(page, text, screenshot) {
  await page.click('[data-testid=paste-lyrics]');
  await page.fill('[data-testid=paste-text]', text);
  if (screenshot) await page.screenshot({ path: path.join(artifactDir(), screenshot) });
  await page.click('[data-testid=paste-apply]');
  await page.locator('[data-testid=paste-dialog]').waitFor({ state: 'detached' });
}

test('paste plain text, tap it in time and save; paste LRC; a UTF-16 file; undo brings back what was there', { timeout: 180000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const service = await world.service();
  const song = makeMedia(world.path('m', '晴天.mp3'), 9);
  await service.post('/api/library/add', { paths: [song] });
  const id = (await service.get('/api/library')).entries[0].id;
  const page = await (await world.browser()).newPage();
  await page.goto(`${service.url}/`);
  await page.locator('[data-testid=song-row]').click();
  await page.locator('[data-testid=no-lyrics]').waitFor();
  const editor = editorOf(page);
  const setTime = async (time) => {
    await page.locator('[data-testid=media]').evaluate((m, time) => { m.currentTime = time; }, time);
    await waitFor(async () => Math.abs((await page.locator('[data-testid=media]').evaluate((m) => m.currentTime)) - time) < 0.01, `media at ${time}`);
  };
  await page.locator('[data-testid=waveform][data-duration]:not([data-duration="0"])').waitFor();

  // Plain text: blank rows dropped, every line untimed, tapping ready at line 1.
  await paste(page, '第一句\n\n  \n第二句\r\n第三句\n');
  assert.deepEqual(await editor.texts(), ['第一句', '第二句', '第三句']);
  assert.deepEqual(await editor.starts(), ['--:--', '--:--', '--:--']);
  assert.deepEqual(await editor.timed(), ['no', 'no', 'no']);
  assert.equal(await page.locator('[data-testid=tap-mode]').textContent(), '打点中 · 第 1 行');
  await page.click('[data-testid=save]');
  assert.equal(await editor.note(), '第 1、2、3 行还没有时间，请先打点或填写时间。');
  assert.equal((await service.get(`/api/cache/${id}`)).result, null, 'nothing was saved');

  await page.evaluate(() => document.activeElement.blur());
  for (const time of [1, 2.5]) { await setTime(time); await page.locator('body').press('t'); }
  await page.click('[data-testid=save]');
  assert.equal(await editor.note(), '第 3 行还没有时间，请先打点或填写时间。');
  await setTime(4);
  await page.locator('body').press('t');
  assert.deepEqual(await editor.starts(), ['0:01.00', '0:02.50', '0:04.00']);
  await page.click('[data-testid=save]');
  await page.locator('[data-testid=save-note]', { hasText: '已保存' }).waitFor();
  // The song turns ready by the save: no recognition finished, so the editor
  // keeps its note and undo history instead of opening the lyrics again.
  await waitFor(async () => (await page.locator('[data-testid=song-row] [data-testid=song-status]').textContent()).startsWith('已完成'),
    'the saved song shown ready');
  assert.equal(await editor.note(), '已保存');
  const stored = (await service.get(`/api/cache/${id}`)).result;
  assert.equal(stored.lrc, '[00:01.00]第一句\n[00:02.50]第二句\n[00:04.00]第三句\n[00:06.00]');
  assert.equal(stored.engine, 'manual');

  // LRC: metadata, an offset (500 ms earlier), two stamps on one line, a
  // stamped empty line ending the one before, a malformed row kept untimed.
  await paste(page, '[ti:晴天]\n[ar:歌手]\n[offset:500]\n[00:01.00][00:05.00]故事的小黄花\n[00:03.00]从出生那年就飘着\n'
    + '[00:1x.00]坏的标签\n[00:07.00]\n', 'paste-dialog.png');
  assert.deepEqual(await editor.starts(), ['0:00.50', '0:02.50', '--:--', '0:04.50']);
  const texts = await editor.texts();
  assert.deepEqual([texts[0], texts[1], texts[3]], ['故事的小黄花', '从出生那年就飘着', '故事的小黄花']);
  assert.match(texts[2], /坏的标签/);
  assert.deepEqual(await page.locator('[data-testid=line-end]').allTextContents(), ['0:02.50', '0:04.50', '--:--', '0:06.50']);
  await page.click('[data-testid=save]');
  assert.equal(await editor.note(), '第 3 行还没有时间，请先打点或填写时间。');
  await page.screenshot({ path: path.join(artifactDir(), 'untimed-line.png') });

  // Undo brings back the saved lines whole; redo the pasted ones.
  await page.click('[data-testid=undo]');
  assert.deepEqual(await editor.texts(), ['第一句', '第二句', '第三句']);
  assert.deepEqual(await editor.starts(), ['0:01.00', '0:02.50', '0:04.00']);
  await page.click('[data-testid=redo]');
  assert.equal((await editor.starts())[2], '--:--');
  // The untimed line takes the playhead's time when its --:-- is clicked.
  await setTime(3.2);
  await page.locator('[data-testid=lyric-line][data-index="2"] [data-testid=line-start]').click();
  assert.deepEqual(await editor.starts(), ['0:00.50', '0:02.50', '0:03.20', '0:04.50']);
  await page.click('[data-testid=save]');
  await page.locator('[data-testid=save-note]', { hasText: '已保存' }).waitFor();
  assert.match((await service.get(`/api/cache/${id}`)).result.lrc, /^\[00:00\.50\]故事的小黄花\n\[00:02\.50\]从出生那年就飘着\n\[00:03\.20\]/);

  // A chosen file's bytes, UTF-16 with its byte order mark.
  const file = world.path('chosen.lrc');
  writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('[00:02.00]第二版\n[00:04.00]\n', 'utf16le')]));
  await page.setInputFiles('[data-testid=lrc-file]', file);
  await waitFor(async () => (await editor.texts()).join() === '第二版', 'the file read');
  assert.deepEqual(await editor.starts(), ['0:02.00']);
  assert.match(await editor.note(), /UTF-16/);

  // Markup in a line is text.
  await paste(page, MARKUP_LINE);
  assert.deepEqual(await editor.texts(), [MARKUP_LINE]);
  assert.equal(await page.locator('.editor img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.screenshot({ path: path.join(artifactDir(), 'lyric-import.png') });
});

const GBK_HELLO = Buffer.from('c4e3bac3', 'hex');   // 你好

test('folder import takes each song\'s LRC, GBK included, and reports the unusable ones; the LRC beside a song', { timeout: 180000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const service = await world.service();
  const album = world.path('album');
  const markupSong = '<svg onload=window.__pwned=2>.mp3';
  for (const name of ['你好.mp3', '坏.mp3', '纯文本.mp3', '无词.mp3', markupSong]) makeMedia(path.join(album, name), 4);
  writeFileSync(path.join(album, '你好.lrc'), Buffer.concat([Buffer.from('[ti:x]\n[00:01.00]'), GBK_HELLO, Buffer.from('\n[00:03.00]\n')]));
  writeFileSync(path.join(album, '坏.lrc'), Buffer.from([0x5b, 0x80, 0xff, 0x0a, 0xfe]));
  writeFileSync(path.join(album, '纯文本.lrc'), '只是一行字\n');
  writeFileSync(path.join(album, markupSong.replace('.mp3', '.lrc')), `[00:01.00]${MARKUP_LINE}\n`);
  const other = world.path('other');
  makeMedia(path.join(other, '别的.mp3'), 3);
  writeFileSync(path.join(other, '别的.lrc'), '[00:01.00]别的\n');

  const page = await (await world.browser()).newPage();
  await page.goto(`${service.url}/`);
  const bodies = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/library/add-folder')) bodies.push(JSON.parse(r.postData())); });
  const report = page.locator('[data-testid=import-report]');
  const status = (name) => page.locator('[data-testid=song-row]', { hasText: name }).locator('[data-testid=song-status]').textContent();

  // Unticked, the LRCs are left alone.
  assert.equal(await page.isChecked('[data-testid=import-lrc]'), true);
  await page.uncheck('[data-testid=import-lrc]');
  await page.fill('[data-testid=import-folder]', other);
  await page.click('[data-testid=import-folder-button]');
  await report.getByText('已从文件夹导入 1 首').waitFor();
  assert.equal((await report.textContent()).includes('LRC'), false);
  assert.equal(await status('别的.mp3'), '未识别');
  assert.equal('importLrc' in bodies[0], false);

  await page.check('[data-testid=import-lrc]');
  await page.fill('[data-testid=import-folder]', album);
  await page.click('[data-testid=import-folder-button]');
  await report.getByText('已从文件夹导入 5 首 · 同名 LRC 2 个').waitFor();
  assert.equal(bodies[1].importLrc, true);
  const errors = await page.locator('[data-testid=import-error] code').allTextContents();
  assert.deepEqual(errors.sort(), [path.join(album, '坏.lrc'), path.join(album, '纯文本.lrc')].sort());
  for (const reason of await page.locator('[data-testid=import-error] span').allTextContents()) assert.ok(reason.length > 0);
  await waitFor(async () => (await status('你好.mp3')) === '已完成 · 1 行', 'the GBK LRC imported');
  assert.equal(await status(markupSong), '已完成 · 1 行');
  assert.equal(await status('坏.mp3'), '未识别');
  await page.screenshot({ path: path.join(artifactDir(), 'folder-lrc.png') });

  const entries = (await service.get('/api/library')).entries;
  const idOf = (name) => entries.find((e) => e.name === name).id;
  const stored = (await service.get(`/api/cache/${idOf('你好.mp3')}`)).result;
  assert.equal(stored.engine, 'manual');
  assert.deepEqual(stored.segments.map((s) => [s.text, s.start]), [['你好', 1]]);

  await page.locator('[data-testid=song-row]', { hasText: '你好.mp3' }).click();
  await waitFor(async () => (await editorOf(page).texts()).join() === '你好', 'the imported lines in the editor');
  await page.locator('[data-testid=song-row]', { hasText: markupSong }).click();
  await waitFor(async () => (await editorOf(page).texts()).join() === MARKUP_LINE, 'the markup line as text');
  assert.equal(await page.locator('img, svg[onload]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The LRC beside the selected song: none yet, then one written meanwhile.
  await page.locator('[data-testid=song-row]', { hasText: '无词.mp3' }).click();
  await page.locator('[data-testid=no-lyrics]').waitFor();
  await page.click('[data-testid=sibling-lrc]');
  await page.locator('[data-testid=save-note].error').waitFor();
  assert.equal(await page.locator('[data-testid=lyric-line]').count(), 0);
  writeFileSync(path.join(album, '无词.lrc'), Buffer.concat([Buffer.from('[00:02.00]'), GBK_HELLO, Buffer.from('\n')]));
  await page.click('[data-testid=sibling-lrc]');
  await waitFor(async () => (await editorOf(page).texts()).join() === '你好', 'the sibling LRC read');
  assert.deepEqual(await editorOf(page).starts(), ['0:02.00']);
  await page.click('[data-testid=undo]');
  await page.locator('[data-testid=no-lyrics]').waitFor();
});
