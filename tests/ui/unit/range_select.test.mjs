// Ticking songs one at a time and in Shift ranges over what the list shows.
import test from 'node:test';
import assert from 'node:assert/strict';
import { tick } from '../../../assets/js/lib/range_select.js';

const SHOWN = ['a', 'b', 'c', 'd', 'e', 'f'];
const sorted = (set) => [...set].sort();

test('a plain tick toggles one song and becomes the anchor', () => {
  let state = tick(new Set(), SHOWN, null, 'b', false);
  assert.deepEqual(sorted(state.selection), ['b']);
  assert.equal(state.anchor, 'b');
  state = tick(state.selection, SHOWN, state.anchor, 'b', false);
  assert.deepEqual(sorted(state.selection), []);
});

test('Shift ticks every shown song between the anchor and this one, either way round', () => {
  const cases = [
    ['b', 'e', new Set(), ['b', 'c', 'd', 'e']],
    ['e', 'b', new Set(), ['b', 'c', 'd', 'e']],
    ['b', 'b', new Set(), ['b']],
    ['c', 'f', new Set(['a']), ['a', 'c', 'd', 'e', 'f']],
    // Shift on a ticked song clears the range.
    ['b', 'd', new Set(['a', 'b', 'c', 'd', 'e']), ['a', 'e']],
  ];
  for (const [anchor, id, selection, expected] of cases) {
    const state = tick(selection, SHOWN, anchor, id, true);
    assert.deepEqual(sorted(state.selection), expected, `${anchor}..${id}`);
    assert.equal(state.anchor, anchor, 'the anchor stays for the next range');
  }
});

test('Shift without an anchor the list shows ticks one song', () => {
  for (const anchor of [null, 'hidden']) {
    const state = tick(new Set(['hidden']), SHOWN, anchor, 'd', true);
    assert.deepEqual(sorted(state.selection), ['d', 'hidden']);
    assert.equal(state.anchor, 'd');
  }
});
