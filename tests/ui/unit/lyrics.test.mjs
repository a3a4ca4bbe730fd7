// Editing operations on lyric lines, tap-to-sync and undo.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../../assets/js/lib/lyrics.js';
import { TapSync } from '../../../assets/js/lib/tap_sync.js';
import { History } from '../../../assets/js/lib/history.js';

const word = (w, start, end, extra = {}) => ({ word: w, start, end, ...extra });
function song() {
  return [
    { text: '一二', start: 1, end: 2, line: 0, words: [word('一', 1, 1.5), word('二', 1.5, 2)] },
    { text: '三四', start: 3, end: 4, line: 1, words: [word('三', 3, 3.5, { estimated: true }), word('四', 3.5, 4)] },
    { text: '五六', start: 5, end: 6, line: 2, review: true, reviewReasons: ['窗口拼接后请试听确认整句'], words: [] },
    { text: '七八', start: 7, end: 8, line: 3, words: [word('七', 7, 7.5, { probability: 0.2 }), word('八', 7.5, 8, { probability: 0.9 })] },
  ];
}

test('operations never change their input', () => {
  const cues = song();
  const frozen = JSON.stringify(cues);
  L.nudge(cues, 0, 'start', 0.1);
  L.shift(cues, 1, 1);
  L.splitLine(cues, 0);
  L.joinWithNext(cues, 0);
  L.deleteLine(cues, 0);
  L.addLine(cues, 0);
  L.setText(cues, 0, 'x');
  L.markChecked(cues, 2);
  assert.equal(JSON.stringify(cues), frozen);
});

test('nudges move one edge by the step, mark the line hand-timed and keep words inside', () => {
  const table = [
    ['start', 0.05, 1.05, 2], ['start', -0.5, 0.5, 2], ['start', 0.1, 1.1, 2],
    ['end', -0.1, 1, 1.9], ['end', 0.5, 1, 2.5], ['start', -5, 0, 2], ['start', 5, 1.95, 2],
  ];
  for (const [edge, delta, start, end] of table) {
    const out = L.nudge(song(), 0, edge, delta)[0];
    assert.deepEqual([out.start, out.end], [start, end], `${edge} ${delta}`);
    assert.equal(out.timingManual, true);
    assert.ok(out.words.every((w) => w.start >= out.start && w.end <= out.end && w.timingManual));
  }
});

test('shift moves all lines, or those from the selected one, with their words', () => {
  const all = L.shift(song(), 0.5);
  assert.deepEqual(all.map((c) => c.start), [1.5, 3.5, 5.5, 7.5]);
  assert.equal(all[1].words[0].start, 3.5);
  const from = L.shift(song(), -0.25, 2);
  assert.deepEqual(from.map((c) => c.start), [1, 3, 4.75, 6.75]);
  assert.equal(from[0].timingManual, undefined);
  assert.equal(from[3].words[1].end, 7.75);
  // Nothing goes below zero: shifting everything back stops at the first line.
  assert.equal(L.shift(song(), -10)[0].start, 0);
});

test('add, split, join and delete keep lines numbered and timed in order', () => {
  const added = L.addLine(song(), 0, '新');
  assert.deepEqual(added.map((c) => c.text), ['一二', '新', '三四', '五六', '七八']);
  assert.deepEqual([added[1].start, added[1].end], [2, 3]);
  assert.deepEqual(added.map((c) => c.line), [0, 1, 2, 3, 4]);

  const split = L.splitLine(song(), 0, 1);
  assert.deepEqual(split.slice(0, 2).map((c) => [c.text, c.start, c.end]), [['一', 1, 1.5], ['二', 1.5, 2]]);
  assert.deepEqual(split[1].words.map((w) => w.word), ['二']);
  // Without words, the time is shared by characters.
  const plain = L.splitLine([{ text: 'abcd', start: 0, end: 4, words: [] }], 0, 1);
  assert.deepEqual(plain.map((c) => [c.text, c.start, c.end]), [['a', 0, 1], ['bcd', 1, 4]]);
  const whole = song();
  assert.equal(L.splitLine(whole, 0, 0), whole);

  const joined = L.joinWithNext(song(), 1);
  assert.deepEqual(joined.map((c) => c.text), ['一二', '三四五六', '七八']);
  assert.deepEqual([joined[1].start, joined[1].end, joined[1].review], [3, 6, true]);
  assert.equal(L.joinWithNext([{ text: 'hello', start: 0, end: 1 }, { text: 'world', start: 1, end: 2 }], 0)[0].text, 'hello world');

  const deleted = L.deleteLine(song(), 0);
  assert.deepEqual(deleted.map((c) => [c.text, c.line]), [['三四', 0], ['五六', 1], ['七八', 2]]);
});

test('lines needing review: flagged, estimated or unsure words; checked lines drop out', () => {
  const cues = song();
  assert.equal(L.reviewReason(cues[0]), null);
  assert.match(L.reviewReason(cues[1]), /推算/);
  assert.equal(L.reviewReason(cues[2]), '窗口拼接后请试听确认整句');
  assert.match(L.reviewReason(cues[3]), /把握较低/);
  assert.equal(L.nextToReview(cues, 0), 1);
  assert.equal(L.nextToReview(cues, 3), 1);  // wraps round
  let checked = cues;
  for (const i of [1, 2, 3]) checked = L.markChecked(checked, i);
  assert.equal(L.nextToReview(checked, 0), -1);
  assert.equal(checked[2].review, false);
});

test('editing text drops the old word timings', () => {
  const out = L.setText(song(), 0, '改过');
  assert.equal(out[0].text, '改过');
  assert.deepEqual(out[0].words, []);
  assert.equal(L.setText(song(), 0, '一二')[0].words.length, 2);
});

test('a repaired span replaces exactly the lines it overlaps', () => {
  const out = L.replaceSpan(song(), 2.5, 6.2, [{ text: '修', start: 3.2, end: 5.8, words: [] }]);
  assert.deepEqual(out.map((c) => c.text), ['一二', '修', '七八']);
  assert.deepEqual(out.map((c) => c.line), [0, 1, 2]);
  assert.deepEqual(L.linesInSpan(song(), 2.5, 6.2).map((c) => c.text), ['三四', '五六']);
});

test('the current line follows the playhead', () => {
  const cues = song();
  assert.deepEqual([0.5, 1, 1.99, 2.5, 3.2, 8].map((t) => L.lineAt(cues, t)), [-1, 0, 0, -1, 1, -1]);
});

test('tap-to-sync stamps each line at the playhead and moves on; a tap can be taken back', () => {
  const tap = new TapSync(0);
  let cues = song();
  cues = tap.tap(cues, 0.8);
  cues = tap.tap(cues, 1.6);
  assert.equal(tap.line, 2);
  assert.deepEqual([cues[0].start, cues[0].end, cues[1].start, cues[1].end], [0.8, 1.6, 1.6, 2.6]);
  assert.ok(cues[0].timingManual && cues[1].timingManual);
  cues = tap.undo(cues);
  assert.equal(tap.line, 1);
  assert.deepEqual([cues[1].start, cues[1].end], [3, 4]);
  assert.deepEqual([cues[0].start, cues[0].end], [0.8, 1.8]);
  cues = tap.undo(cues);
  assert.deepEqual(cues, song());
  assert.equal(tap.canUndo, false);
  // Past the last line a tap changes nothing.
  const end = new TapSync(4);
  assert.deepEqual(end.tap(song(), 9), song());
});

test('undo and redo walk the recorded states; a new edit ends the redo list', () => {
  const history = new History(3);
  let state = 'a';
  for (const next of ['b', 'c', 'd', 'e']) { history.record(state); state = next; }
  state = history.undo(state); assert.equal(state, 'd');
  state = history.undo(state); assert.equal(state, 'c');
  state = history.redo(state); assert.equal(state, 'd');
  state = history.undo(state);
  state = history.undo(state); assert.equal(state, 'b');
  assert.equal(history.undo(state), undefined);  // the limit dropped 'a'
  history.record(state); state = 'x';
  assert.equal(history.redo(state), undefined);
});

test('a save sends a complete result: LRC remade, review count recounted, preview members dropped', async () => {
  const { saveRequest } = await import('../../../assets/js/lib/save.js');
  const base = { segments: [], lrc: 'old', engine: 'cloud', model: '云端识别', language: 'yue', recognitionPreview: true,
    complete: false, recognizedUntil: 5, speakerHint: 'kept' };
  const cues = L.markChecked(song(), 2);
  const { result, clearLyrics } = saveRequest(base, cues, 'zh');
  assert.equal(clearLyrics, false);
  assert.equal(result.complete, true);
  assert.equal(result.recognitionPreview, undefined);
  assert.equal(result.recognizedUntil, undefined);
  assert.equal(result.engine, 'cloud');
  assert.equal(result.language, 'yue');
  assert.equal(result.speakerHint, 'kept');
  assert.equal(result.reviewCount, 0);
  assert.equal(result.lrc.split('\n')[0], '[00:01.00]一二');
  assert.deepEqual(result.segments.map((c) => c.line), [0, 1, 2, 3]);
  // Emptied lyrics are cleared explicitly; a new song's lyrics are hand-made.
  assert.deepEqual(saveRequest(null, [], 'zh'), { result: { segments: [], lrc: '', engine: 'manual', language: 'zh' }, clearLyrics: true });
  assert.equal(saveRequest(null, song(), 'zh').result.engine, 'manual');
});

test('the list renders only the rows in view, with a margin', async () => {
  const { visibleRange } = await import('../../../assets/js/lib/virtual.js');
  assert.deepEqual(visibleRange(0, 460, 46, 5000), { first: 0, last: 16 });
  assert.deepEqual(visibleRange(46 * 1000, 460, 46, 5000), { first: 994, last: 1016 });
  assert.deepEqual(visibleRange(46 * 4995, 460, 46, 5000), { first: 4989, last: 5000 });
  assert.deepEqual(visibleRange(0, 460, 46, 0), { first: 0, last: 0 });
});
