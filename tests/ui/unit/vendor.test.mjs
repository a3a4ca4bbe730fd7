// The vendored component library is the published file, unchanged.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';

const vendor = new URL('../../../assets/vendor/', import.meta.url);

test('every vendored file matches its recorded checksum and has its licences', () => {
  const sums = readFileSync(new URL('SHA256SUMS', vendor), 'utf8').trim().split('\n');
  assert.ok(sums.length >= 1);
  for (const line of sums) {
    const [sum, name] = line.split(/\s+/);
    const actual = createHash('sha256').update(readFileSync(new URL(name, vendor))).digest('hex');
    assert.equal(actual, sum, name);
  }
  const files = readdirSync(vendor);
  assert.ok(files.includes('LICENSE-htm.txt') && files.includes('LICENSE-preact.txt'));
});

test('the module stands alone: no imports of its own', () => {
  const text = readFileSync(new URL('preact-htm.module.js', vendor), 'utf8');
  assert.doesNotMatch(text, /\bimport\s*[{(*"']|from\s*["']/);
  assert.match(text, /export\s*\{/);
});
