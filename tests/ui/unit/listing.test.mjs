// The listing the page keeps: whole answers, merged changes and removals.
import test from 'node:test';
import assert from 'node:assert/strict';
import { entryById, mergeListing } from '../../../assets/js/lib/listing.js';

const song = (id, status = 'waiting', extra = {}) => ({ id, name: `${id}.mp3`, status, ...extra });
const full = (revision, entries, extra = {}) => ({ revision, full: true, entries, removed: [], paused: false, active: null,
  counts: { ready: 0 }, ...extra });
const since = (revision, entries, removed = [], extra = {}) => ({ revision, full: false, entries, removed, paused: false,
  active: null, counts: { ready: 1 }, ...extra });
const ids = (listing) => listing.entries.map((e) => e.id);

test('a full answer replaces everything; changes merge in place, new songs go last, removed ones leave', () => {
  let listing = mergeListing(null, full('r1', [song('a'), song('b'), song('c')]));
  assert.deepEqual(ids(listing), ['a', 'b', 'c']);
  assert.equal(listing.revision, 'r1');
  const before = listing;
  listing = mergeListing(listing, since('r2', [song('b', 'queued', { progress: 40 }), song('d')], ['a'],
    { active: 'job-1', paused: true }));
  assert.deepEqual(ids(listing), ['b', 'c', 'd']);
  assert.equal(entryById(listing, 'b').progress, 40);
  assert.equal(entryById(listing, 'a'), null);
  assert.equal(entryById(listing, 'd').name, 'd.mp3');
  assert.equal(listing.active, 'job-1');
  assert.equal(listing.paused, true);
  assert.deepEqual(listing.counts, { ready: 1 });
  assert.equal(listing.revision, 'r2');
  assert.deepEqual(ids(before), ['a', 'b', 'c'], 'the listing before is left as it was');
  assert.equal(entryById(before, 'b').status, 'waiting');

  // A full answer after a restart: songs the page had and the answer lacks are gone.
  listing = mergeListing(listing, full('x1', [song('c', 'ready'), song('e')]));
  assert.deepEqual(ids(listing), ['c', 'e']);
  assert.equal(entryById(listing, 'b'), null);
  assert.equal(entryById(listing, 'c').status, 'ready');
});

test('a song removed and added again in one answer stays; unknown removals change nothing', () => {
  let listing = mergeListing(null, full('r1', [song('a'), song('b')]));
  listing = mergeListing(listing, since('r2', [song('a', 'ready')], ['a', 'zzz']));
  assert.deepEqual(ids(listing), ['a', 'b']);
  assert.equal(entryById(listing, 'a').status, 'ready');
});

test('the songs count moves only when songs come or go, so orders of names and dates are kept', () => {
  let listing = mergeListing(null, full('r1', [song('a'), song('b')]));
  const songs = listing.songs;
  listing = mergeListing(listing, since('r2', [song('a', 'queued')]));
  assert.equal(listing.songs, songs, 'a status change keeps the songs');
  listing = mergeListing(listing, since('r3', [], ['b']));
  assert.notEqual(listing.songs, songs);
  const after = listing.songs;
  listing = mergeListing(listing, since('r4', [song('c')]));
  assert.notEqual(listing.songs, after);
  assert.deepEqual(ids(listing), ['a', 'c']);
  assert.equal(entryById(listing, 'c').id, 'c', 'the index follows the new positions');
});

test('an answer without a revision (a plain listing) is taken whole', () => {
  let listing = mergeListing(null, full('r1', [song('a'), song('b')]));
  listing = mergeListing(listing, { entries: [song('b')], paused: false, active: null, counts: {} });
  assert.deepEqual(ids(listing), ['b']);
  assert.equal(listing.revision, '');
});
