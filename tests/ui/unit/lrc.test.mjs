// LRC stamps and text as the service writes them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { stamp, lrcFor, clock, lrcFileName } from '../../../assets/js/lib/lrc.js';

test('stamps round to hundredths, halves to even, never below zero', () => {
  const cases = [
    [0, '[00:00.00]'], [0.125, '[00:00.12]'], [0.375, '[00:00.38]'], [59.999, '[01:00.00]'],
    [-3, '[00:00.00]'], [6000, '[100:00.00]'], [61.5, '[01:01.50]'], [3599.994, '[59:59.99]'],
  ];
  for (const [seconds, expected] of cases) assert.equal(stamp(seconds), expected, String(seconds));
});

test('an end stamp follows the last cue and every gap over 0.05 s', () => {
  const close = [{ start: 1, end: 2, text: '一' }, { start: 2.03, end: 3, text: '二' }];
  assert.equal(lrcFor(close), '[00:01.00]一\n[00:02.03]二\n[00:03.00]');
  const apart = [{ start: 1, end: 2, text: '一' }, { start: 2.3, end: 3, text: '二' }];
  assert.equal(lrcFor(apart), '[00:01.00]一\n[00:02.00]\n[00:02.30]二\n[00:03.00]');
  // Exactly 0.05 s is not a gap.
  assert.equal(lrcFor([{ start: 1, end: 2, text: 'a' }, { start: 2.05, end: 3, text: 'b' }]).split('\n').length, 3);
  assert.equal(lrcFor([]), '');
});

test('display clock and LRC file names', () => {
  assert.equal(clock(83.456), '1:23.46');
  assert.equal(clock(NaN), '0:00.00');
  assert.equal(lrcFileName('晴天.mp3'), '晴天.lrc');
  assert.equal(lrcFileName('a.b.flac'), 'a.b.lrc');
  assert.equal(lrcFileName('noext'), 'noext.lrc');
});
