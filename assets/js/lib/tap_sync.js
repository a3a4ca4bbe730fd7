// Tap-to-sync: the user listens and taps a key as each line begins. A tap
// sets the current line's start at the playhead, ends the line before it
// there when it ran past, and moves on; another key takes the last tap back.
import { isTimed, round3 } from './lyrics.js';

const MIN_LENGTH = 0.05;
// An untimed line runs this long until the next tap ends it.
const UNTIMED_LENGTH = 2;

export class TapSync {
  constructor(line = 0) {
    this.line = line;   // the line the next tap times
    this.taps = [];     // per tap: the line and the two cues as they were
  }

  // The cue list after a tap at `time`; advances to the next line.
  tap(cues, time) {
    if (this.line >= cues.length) return cues;
    const i = this.line;
    const out = cues.slice();
    const before = { line: i, cue: cues[i], previous: i > 0 ? cues[i - 1] : null };
    const cue = { ...cues[i], words: [] };
    const length = isTimed(cues[i]) ? Math.max(cues[i].end - cues[i].start, MIN_LENGTH) : UNTIMED_LENGTH;
    cue.start = round3(Math.max(0, time));
    const next = cues[i + 1];
    cue.end = round3(next && isTimed(next) && next.start > cue.start + MIN_LENGTH ? Math.min(cue.start + length, next.start) : cue.start + length);
    cue.timingManual = true;
    out[i] = cue;
    if (i > 0 && isTimed(cues[i - 1]) && (cues[i - 1].end > cue.start || cues[i - 1].timingManual)) {
      out[i - 1] = { ...cues[i - 1], end: round3(Math.max(cues[i - 1].start + MIN_LENGTH, cue.start)), timingManual: true };
    }
    this.taps.push(before);
    this.line = i + 1;
    return out;
  }

  // The cue list with the last tap taken back; the cursor returns to it.
  undo(cues) {
    const last = this.taps.pop();
    if (!last) return cues;
    const out = cues.slice();
    out[last.line] = last.cue;
    if (last.previous) out[last.line - 1] = last.previous;
    this.line = last.line;
    return out;
  }

  get canUndo() { return this.taps.length > 0; }
}
