// Lines read from a lyric text in the editor: untimed lines, what keeps a
// song from being saved, and the editing operations on untimed lines.
import test from 'node:test';
import assert from 'node:assert/strict';
import { cuesFromLines, readSummary, untimedLineNumbers, untimedMessage } from '../../../assets/js/lib/lyric_lines.js';
import * as L from '../../../assets/js/lib/lyrics.js';
import { TapSync } from '../../../assets/js/lib/tap_sync.js';

const plain = () => cuesFromLines(['第一句', '第二句', '第三句'].map((text) => ({ text, start: null, end: null })));

test('read lines become editor lines; a last timed line gets a length, untimed ones none', () => {
  const cues = cuesFromLines([
    { text: 'a', start: 1.2345, end: 3 }, { text: '坏[00:1x]', start: null, end: null }, { text: 'b', start: 3, end: null },
  ]);
  assert.deepEqual(cues.map((c) => [c.text, c.start, c.end, c.line]), [['a', 1.235, 3, 0], ['坏[00:1x]', null, null, 1], ['b', 3, 7, 2]]);
  assert.equal(cues[0].timingManual, true);
  assert.deepEqual(untimedLineNumbers(cues), [2]);
});

test('the refusal to save names the untimed lines', () => {
  assert.equal(untimedMessage([3, 5]), '第 3、5 行还没有时间，请先打点或填写时间。');
  assert.equal(untimedMessage([1]), '第 1 行还没有时间，请先打点或填写时间。');
  assert.equal(untimedMessage([...Array(12)].map((_, i) => i + 1)),
    '第 1、2、3、4、5、6、7、8、9、10 等 12 行还没有时间，请先打点或填写时间。');
  assert.match(readSummary({ encoding: 'gb18030' }, plain()), /^已读入 3 行（GB18030），都还没有时间/);
  assert.equal(readSummary({ encoding: 'utf-8' }, cuesFromLines([{ text: 'x', start: 1, end: 2 }])), '已读入 1 行（UTF-8）。');
});

test('tapping plain text from the first line times every line, each ending at the next tap', () => {
  const tap = new TapSync(0);
  let cues = plain();
  for (const t of [1, 2.5, 4]) cues = tap.tap(cues, t);
  assert.deepEqual(cues.map((c) => [c.start, c.end]), [[1, 2.5], [2.5, 4], [4, 6]]);
  assert.deepEqual(untimedLineNumbers(cues), []);
  cues = tap.undo(cues);
  assert.deepEqual(cues.map((c) => c.start), [1, 2.5, null]);
});

test('operations on timed lines leave untimed ones untimed', () => {
  const cues = cuesFromLines([{ text: '甲', start: 2, end: 3 }, { text: '乙乙', start: null, end: null }, { text: '丙', start: 5, end: 6 }]);
  assert.deepEqual(L.shift(cues, -1).map((c) => c.start), [1, null, 4]);
  assert.deepEqual(L.shift(cues, -9).map((c) => c.start), [0, null, 3], 'the earliest timed line stops at 0');
  assert.equal(L.nudge(cues, 1, 'start', 0.1), cues);
  assert.equal(L.lineAt(cues, 5.5), 2);
  assert.equal(L.lineAt(cues, 4), -1);
  const split = L.splitLine(cues, 1);
  assert.deepEqual(split.map((c) => [c.text, c.start]), [['甲', 2], ['乙', null], ['乙', null], ['丙', 5]]);
  assert.deepEqual(L.joinWithNext(cues, 1).map((c) => [c.text, c.start, c.end]), [['甲', 2, 3], ['乙乙丙', 5, 6]]);
  const placed = L.placeAt(cues, 1, 3.5);
  assert.deepEqual([placed[1].start, placed[1].end, placed[1].timingManual], [3.5, 5, true]);
  assert.deepEqual(L.addLine(cues, 1).map((c) => c.start), [2, null, 0, 5]);
});
