// Lines read from a lyric text (pasted, a chosen file, or the LRC beside a
// song) as editor lines. A line without a stamp stays untimed (start and
// end null) until it is tapped or given a time; such lines are never saved.
import { isTimed, round3 } from './lyrics.js';

// The length given to a timed line that nothing ends (the last one).
const LAST_LINE_SECONDS = 4;

// Editor lines of the reader's answer (`lines` of {text, start, end}).
export function cuesFromLines(lines) {
  return lines.map((line, i) => {
    const cue = { text: String(line.text ?? ''), start: null, end: null, words: [], line: i };
    if (typeof line.start !== 'number') return cue;
    cue.start = round3(line.start);
    cue.end = round3(typeof line.end === 'number' && line.end > line.start ? line.end : line.start + LAST_LINE_SECONDS);
    cue.timingManual = true;
    return cue;
  });
}

// Numbers (from 1) of the lines that have no time yet.
export function untimedLineNumbers(cues) {
  const numbers = [];
  cues.forEach((cue, i) => { if (!isTimed(cue)) numbers.push(i + 1); });
  return numbers;
}

const NAMED = 10;

// Why lines with these numbers keep a song from being saved.
export function untimedMessage(numbers) {
  const named = numbers.slice(0, NAMED).join('、');
  const rest = numbers.length > NAMED ? ` 等 ${numbers.length} ` : ' ';
  return `第 ${named}${rest}行还没有时间，请先打点或填写时间。`;
}

// What the editor says after reading a text.
export function readSummary(answer, cues) {
  const untimed = untimedLineNumbers(cues).length;
  const from = { 'utf-8': 'UTF-8', 'utf-16le': 'UTF-16', 'utf-16be': 'UTF-16', gb18030: 'GB18030' }[answer.encoding];
  const read = `已读入 ${cues.length} 行${from ? `（${from}）` : ''}`;
  if (!untimed) return `${read}。`;
  if (untimed === cues.length) return `${read}，都还没有时间：播放歌曲，按 T 从第 1 行起逐行打点。`;
  return `${read}，其中 ${untimed} 行还没有时间。`;
}
