// LRC text of a cue list, written the way the service writes it, so that a
// hand save stores the same text the service would have made.

// Rounds to the nearest whole number, exact halves to the even neighbour.
function roundHalfEven(value) {
  const floor = Math.floor(value);
  const diff = value - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

// "[mm:ss.xx]" for a time in seconds; negative times read as 0 and minutes
// grow past 99.
export function stamp(seconds) {
  let hundredths = roundHalfEven(seconds * 100);
  if (!(hundredths > 0)) hundredths = 0;
  const minutes = Math.floor(hundredths / 6000);
  const rest = hundredths % 6000;
  const secs = Math.floor(rest / 100);
  const hund = rest % 100;
  const two = (n) => String(n).padStart(2, '0');
  return `[${two(minutes)}:${two(secs)}.${two(hund)}]`;
}

// One line per cue ("[start]text"); a line with only the end stamp after a
// cue that is last or followed by a gap of more than 0.05 s.
export function lrcFor(cues) {
  const lines = [];
  cues.forEach((cue, i) => {
    lines.push(stamp(cue.start) + (cue.text ?? ''));
    const next = cues[i + 1];
    if (!next || next.start > cue.end + 0.05) lines.push(stamp(cue.end));
  });
  return lines.join('\n');
}

// Display form of a time: "m:ss.xx".
export function clock(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) seconds = 0;
  const total = Math.round(seconds * 100);
  const minutes = Math.floor(total / 6000);
  const secs = Math.floor((total % 6000) / 100);
  const hund = total % 100;
  return `${minutes}:${String(secs).padStart(2, '0')}.${String(hund).padStart(2, '0')}`;
}

// The file name of a song's LRC: its file name with ".lrc" for the extension.
export function lrcFileName(songName) {
  const dot = songName.lastIndexOf('.');
  return (dot > 0 ? songName.slice(0, dot) : songName) + '.lrc';
}
