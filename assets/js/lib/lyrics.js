// Editing operations on a song's lyric lines. Every operation takes a cue
// list and returns a new one; the input is never changed, so the undo stack
// can keep old lists as they are. Times are seconds, rounded to 3 decimals.
// A line or word whose time the user set is marked `timingManual`, which the
// service and its alignment never move again.

export const LOW_PROBABILITY = 0.5;
const MIN_LENGTH = 0.05;

export const round3 = (value) => Math.round(value * 1000) / 1000;

// A line read from a text without a stamp has no times (null) until it is
// tapped or given one.
export const isTimed = (cue) => typeof cue.start === 'number' && Number.isFinite(cue.start);

function copyCue(cue) {
  return { ...cue, words: Array.isArray(cue.words) ? cue.words.map((w) => ({ ...w })) : [] };
}

// Numbers lines from 0 (the service does the same when it finalises);
// lines whose number changes are copied, never changed in place.
function renumber(cues) {
  return cues.map((cue, i) => (cue.line === i ? cue : { ...cue, line: i }));
}

// Keeps words inside their line: words past the end are lowered to it,
// words before the start raised to it.
function clampWords(cue) {
  cue.words = cue.words.map((w) => {
    const start = Math.min(Math.max(w.start ?? cue.start, cue.start), cue.end);
    const end = Math.min(Math.max(w.end ?? start, start), cue.end);
    return { ...w, start: round3(start), end: round3(end) };
  });
}

function markManual(cue) {
  cue.timingManual = true;
  cue.words = cue.words.map((w) => ({ ...w, timingManual: true }));
}

function withCue(cues, index, change) {
  return cues.map((cue, i) => {
    if (i !== index) return cue;
    const copy = copyCue(cue);
    change(copy);
    return copy;
  });
}

// Why a line needs the user's listening check, or null when it does not.
export function reviewReason(cue) {
  if (cue.reviewChecked) return null;
  if (cue.review) return (cue.reviewReasons && cue.reviewReasons[0]) || '需要试听核对';
  const words = Array.isArray(cue.words) ? cue.words : [];
  if (words.some((w) => w.estimated === true)) return '有字的时间是推算的';
  if (words.some((w) => typeof w.probability === 'number' && w.probability < LOW_PROBABILITY)) {
    return '有字的识别把握较低';
  }
  return null;
}

// Index of the first line after `from` (wrapping round) that needs review,
// or -1 when none does.
export function nextToReview(cues, from) {
  for (let step = 1; step <= cues.length; step++) {
    const i = (from + step + cues.length) % cues.length;
    if (reviewReason(cues[i])) return i;
  }
  return -1;
}

export function markChecked(cues, index) {
  return withCue(cues, index, (cue) => {
    cue.review = false;
    cue.reviewChecked = true;
  });
}

export function setText(cues, index, text) {
  return withCue(cues, index, (cue) => {
    if (cue.text === text) return;
    cue.text = text;
    // The word timings belonged to the old text.
    cue.words = [];
  });
}

// Moves one edge of a line by `delta` seconds, within its neighbours' reach
// and never below a minimal length.
export function nudge(cues, index, edge, delta) {
  if (!cues[index] || !isTimed(cues[index])) return cues;
  return withCue(cues, index, (cue) => {
    if (edge === 'start') {
      cue.start = round3(Math.max(0, Math.min(cue.start + delta, cue.end - MIN_LENGTH)));
    } else {
      cue.end = round3(Math.max(cue.end + delta, cue.start + MIN_LENGTH));
    }
    clampWords(cue);
    markManual(cue);
  });
}

// Gives a line its start at `time` (an untimed line its first times): it
// runs to the next timed line, or 2 s when that is not later.
export function placeAt(cues, index, time) {
  const next = cues.slice(index + 1).find(isTimed);
  return withCue(cues, index, (cue) => {
    cue.start = round3(Math.max(0, time));
    cue.end = round3(next && next.start > cue.start + MIN_LENGTH ? next.start : cue.start + 2);
    clampWords(cue);
    markManual(cue);
  });
}

// Moves every timed line from `from` on (0: all lines) by `offset` seconds,
// words with them. Times never go below 0.
export function shift(cues, offset, from = 0) {
  // The earliest moved line stops at 0; the others keep their distance.
  const floor = -Math.min(...cues.slice(from).filter(isTimed).map((c) => c.start), Infinity);
  const by = Math.max(offset, floor);
  return cues.map((cue, i) => {
    if (i < from || !isTimed(cue)) return cue;
    const copy = copyCue(cue);
    copy.start = round3(Math.max(0, cue.start + by));
    copy.end = round3(Math.max(copy.start + MIN_LENGTH, cue.end + by));
    copy.words = copy.words.map((w) => ({ ...w, start: round3(Math.max(0, w.start + by)), end: round3(Math.max(0, w.end + by)) }));
    markManual(copy);
    return copy;
  });
}

// A new empty line after `index` (or at the start when the list is empty),
// in the gap after it or 2 s long.
export function addLine(cues, index, text = '') {
  const before = cues[index];
  const after = cues[index + 1];
  const start = before && isTimed(before) ? before.end : 0;
  const end = after && isTimed(after) && after.start > start + MIN_LENGTH ? after.start : start + 2;
  const cue = { text, start: round3(start), end: round3(end), words: [], timingManual: true };
  const out = cues.slice();
  out.splice(index + 1, 0, cue);
  return renumber(out);
}

// Splits a line at character `at` of its text; the time is shared by the
// number of characters on each side, or at the word where the cut falls.
export function splitLine(cues, index, at) {
  const cue = cues[index];
  const chars = Array.from(cue.text ?? '');
  if (at === undefined) at = Math.ceil(chars.length / 2);
  if (chars.length < 2 || at <= 0 || at >= chars.length) return cues;
  if (!isTimed(cue)) {
    const halves = [chars.slice(0, at).join('').trimEnd(), chars.slice(at).join('').trimStart()];
    const out = cues.slice();
    out.splice(index, 1, ...halves.map((text) => ({ ...copyCue(cue), text })));
    return renumber(out);
  }
  const words = Array.isArray(cue.words) ? cue.words : [];
  let cut = words.length === chars.length ? words[at].start : cue.start + (cue.end - cue.start) * (at / chars.length);
  cut = round3(Math.min(Math.max(cut, cue.start + MIN_LENGTH / 2), cue.end - MIN_LENGTH / 2));
  const first = { ...copyCue(cue), text: chars.slice(0, at).join('').trimEnd(), end: cut };
  const second = { ...copyCue(cue), text: chars.slice(at).join('').trimStart(), start: cut };
  first.words = first.words.filter((w) => w.start < cut);
  second.words = second.words.filter((w) => w.start >= cut);
  clampWords(first);
  clampWords(second);
  const out = cues.slice();
  out.splice(index, 1, first, second);
  return renumber(out);
}

// Joins a line with the next one.
export function joinWithNext(cues, index) {
  const cue = cues[index];
  const next = cues[index + 1];
  if (!cue || !next) return cues;
  const joined = copyCue(cue);
  const glue = /[A-Za-z0-9]$/.test(cue.text ?? '') && /^[A-Za-z0-9]/.test(next.text ?? '') ? ' ' : '';
  joined.text = (cue.text ?? '') + glue + (next.text ?? '');
  const timed = [cue, next].filter(isTimed);
  if (timed.length) {
    joined.start = timed[0].start;
    joined.end = Math.max(...timed.map((c) => c.end));
  }
  joined.words = [...joined.words, ...(Array.isArray(next.words) ? next.words.map((w) => ({ ...w })) : [])];
  joined.review = Boolean(cue.review || next.review);
  const out = cues.slice();
  out.splice(index, 2, joined);
  return renumber(out);
}

export function deleteLine(cues, index) {
  if (index < 0 || index >= cues.length) return cues;
  const out = cues.slice();
  out.splice(index, 1);
  return renumber(out);
}

// Puts the repaired lines in place of the lines that overlap the span.
export function replaceSpan(cues, start, end, repaired) {
  const kept = cues.filter((cue) => cue.end <= start || cue.start >= end);
  const incoming = repaired.map((cue) => ({ ...copyCue(cue), timingManual: true }));
  return renumber([...kept, ...incoming].sort((a, b) => a.start - b.start));
}

// The lines that overlap a span.
export function linesInSpan(cues, start, end) {
  return cues.filter((cue) => cue.end > start && cue.start < end);
}

// The line playing at `time`: the last line that has started and not ended,
// or -1.
export function lineAt(cues, time) {
  let found = -1;
  for (let i = 0; i < cues.length; i++) {
    if (!isTimed(cues[i])) continue;
    if (cues[i].start <= time && time < cues[i].end) found = i;
    if (cues[i].start > time) break;
  }
  return found;
}
