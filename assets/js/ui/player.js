// The player: the song in an <audio> or <video> element, and its waveform
// with the lyric lines as boxes, the playhead, click-to-seek and, for clip
// repair, a dragged region.
import { html, useEffect, useRef, useState } from '../../vendor/preact-htm.module.js';
import { api } from '../lib/api.js';
import { clock } from '../lib/lrc.js';
import { isTimed } from '../lib/lyrics.js';
import { isVideo } from '../lib/song_state.js';

const COLORS = { wave: '#4b8ec9', waveDim: '#2b4a66', box: 'rgba(255, 183, 77, 0.07)', boxEdge: '#ffb74d',
  boxText: '#f4e3c6', lane: 'rgba(255, 183, 77, 0.22)', laneText: '#1a1206', current: 'rgba(255, 183, 77, 0.22)', head: '#ff5c7a', region: 'rgba(120, 220, 160, 0.22)',
  regionEdge: '#6fdca0', tooLong: 'rgba(255, 92, 122, 0.25)' };

function drawWave(canvas, wave, cues, current, region, time) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  if (!wave) return;
  const duration = wave.duration || 1;
  const x = (t) => (t / duration) * width;
  const lane = 22;
  const middle = lane + (height - lane) / 2;
  const peaks = wave.peaks;
  const step = width / peaks.length;
  const played = x(time);
  for (let i = 0; i < peaks.length; i++) {
    const h = Math.max(1, peaks[i] * (height - lane - 8) / 2);
    g.fillStyle = i * step < played ? COLORS.wave : COLORS.waveDim;
    g.fillRect(i * step, middle - h, Math.max(step - 0.3, 0.6), h * 2);
  }
  g.font = '11px system-ui, "WenQuanYi Micro Hei", sans-serif';
  g.textBaseline = 'middle';
  cues.forEach((cue, i) => {
    if (!isTimed(cue)) return;
    const left = x(cue.start);
    const w = Math.max(2, x(cue.end) - left);
    g.fillStyle = i === current ? COLORS.current : COLORS.box;
    g.fillRect(left, lane, w, height - lane);
    g.fillStyle = i === current ? COLORS.boxEdge : COLORS.lane;
    g.fillRect(left, 2, w, lane - 4);
    g.fillStyle = COLORS.boxEdge;
    g.fillRect(left, 2, 1, height - 2);
    if (w > 24) {
      g.save();
      g.beginPath();
      g.rect(left + 3, 0, w - 6, lane);
      g.clip();
      g.fillStyle = i === current ? COLORS.laneText : COLORS.boxText;
      g.fillText(cue.text || '', left + 4, lane / 2 + 1);
      g.restore();
    }
  });
  if (region) {
    const left = x(Math.min(region.start, region.end));
    const right = x(Math.max(region.start, region.end));
    g.fillStyle = Math.abs(region.end - region.start) > 60 ? COLORS.tooLong : COLORS.region;
    g.fillRect(left, 0, right - left, height);
    g.fillStyle = COLORS.regionEdge;
    g.fillRect(left, 0, 1.5, height);
    g.fillRect(right - 1.5, 0, 1.5, height);
  }
  g.fillStyle = COLORS.head;
  g.fillRect(played - 1, 0, 2, height);
}

export function Player({ entry, cues, currentLine, mediaRef, time, onTime, selecting, region, onRegion }) {
  const canvas = useRef(null);
  const [wave, setWave] = useState(null);
  const [waveError, setWaveError] = useState('');
  const [playing, setPlaying] = useState(false);
  const drag = useRef(null);

  useEffect(() => {
    setWave(null);
    setWaveError('');
    if (!entry) return undefined;
    let live = true;
    api.waveform(entry.id).then((w) => live && setWave(w), (e) => live && setWaveError(e.message));
    return () => { live = false; };
  }, [entry && entry.id]);

  useEffect(() => {
    if (canvas.current) drawWave(canvas.current, wave, cues, currentLine, region, time);
  });

  // While playing, follow the playhead every frame.
  useEffect(() => {
    if (!playing) return undefined;
    let frame = 0;
    const tick = () => {
      if (mediaRef.current) onTime(mediaRef.current.currentTime);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  if (!entry) return html`<section class="player empty-player">在左侧选择一首歌来播放和编辑歌词。</section>`;

  const duration = wave ? wave.duration : 0;
  const timeAt = (event) => {
    const box = canvas.current.getBoundingClientRect();
    return Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1) * duration;
  };
  const seek = (t) => {
    if (mediaRef.current) mediaRef.current.currentTime = t;
    onTime(t);
  };
  const down = (event) => {
    if (!duration) return;
    drag.current = { start: timeAt(event), moved: false };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const move = (event) => {
    if (!drag.current || !selecting) return;
    const t = timeAt(event);
    if (Math.abs(t - drag.current.start) > duration / 400) drag.current.moved = true;
    if (drag.current.moved) onRegion({ start: Math.min(drag.current.start, t), end: Math.max(drag.current.start, t) });
  };
  const up = (event) => {
    if (!drag.current) return;
    if (!drag.current.moved) seek(timeAt(event));
    drag.current = null;
  };
  const Media = isVideo(entry.name) ? 'video' : 'audio';
  const media = html`<${Media} ref=${mediaRef} src=${`/api/media/${entry.id}`} preload="auto" controls
    class=${Media === 'video' ? 'video' : 'audio'} data-testid="media"
    onPlay=${() => setPlaying(true)} onPause=${() => setPlaying(false)} onEnded=${() => setPlaying(false)}
    onSeeked=${(e) => onTime(e.currentTarget.currentTime)} onTimeUpdate=${(e) => !playing && onTime(e.currentTarget.currentTime)} />`;
  return html`
    <section class=${'player' + (Media === 'video' ? ' with-video' : '')}>
      <div class="now">
        <div class="title" data-testid="now-playing">${entry.name}</div>
        <div class="clock" data-testid="clock">${clock(time)} / ${clock(duration)}</div>
      </div>
      <div class="stage">
        ${media}
        <div class="wave-wrap">
          <canvas ref=${canvas} class=${'wave' + (selecting ? ' selecting' : '')} data-testid="waveform"
            data-duration=${duration} onPointerDown=${down} onPointerMove=${move} onPointerUp=${up}></canvas>
          ${!wave && !waveError && html`<div class="wave-note">正在计算波形…</div>`}
          ${waveError && html`<div class="wave-note error">${waveError}</div>`}
        </div>
      </div>
    </section>`;
}
