// What a hand save sends: the edited lines as a complete result, with LRC
// text made the service's way and the review count recounted. Members of
// the loaded result that the editor does not know are carried along.
import { lrcFor } from './lrc.js';

const PREVIEW_MEMBERS = ['recognitionPreview', 'recognizedUntil', 'lyricsCleared', 'quality', 'requestedQuality',
  'effectiveQuality', 'alignmentVersion', 'recognitionVersion'];

export function savedResult(base, cues, language = 'zh') {
  const result = { ...(base || {}) };
  for (const member of PREVIEW_MEMBERS) delete result[member];
  const segments = cues.map((cue, i) => ({ ...cue, line: i }));
  return {
    ...result,
    segments,
    lrc: lrcFor(segments),
    engine: (base && base.engine) || 'manual',
    language: (base && base.language) || language,
    complete: true,
    reviewCount: segments.filter((cue) => cue.review === true).length,
  };
}

// The request for a save: an empty editor clears the lyrics explicitly.
export function saveRequest(base, cues, language) {
  if (cues.length === 0) return { result: { segments: [], lrc: '', engine: 'manual', language }, clearLyrics: true };
  return { result: savedResult(base, cues, language), clearLyrics: false };
}
