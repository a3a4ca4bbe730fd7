// Clip repair: a region of at most 60 s, recognised again on its own; the
// repaired lines are shown beside the current ones until the user accepts
// (the span is replaced and saved) or rejects (nothing changes).
import { html, useState } from '../../vendor/preact-htm.module.js';
import { clock } from '../lib/lrc.js';
import { linesInSpan } from '../lib/lyrics.js';
import { DraftInput } from './draft_input.js';

export const MAX_REPAIR_SECONDS = 60;

function Column({ title, cues, testid }) {
  return html`<div class="column" data-testid=${testid}>
    <h3>${title}</h3>
    ${cues.length === 0 && html`<div class="muted">（没有歌词）</div>`}
    ${cues.map((cue) => html`<div class="line readonly"><div class="times"><span class="time">${clock(cue.start)}</span>
      <span class="dash">–</span><span class="time end">${clock(cue.end)}</span></div><div class="text">${cue.text}</div></div>`)}
  </div>`;
}

export function Repair({ region, setRegion, cues, repair, onRun, onAccept, onReject, onPauseQueue }) {
  const [confirmed, setConfirmed] = useState(false);
  const start = region ? region.start : 0;
  const end = region ? region.end : 0;
  const length = end - start;
  const tooLong = length > MAX_REPAIR_SECONDS;
  const field = (name, value) => html`<${DraftInput} type="number" step="0.1" min="0" value=${region ? value.toFixed(2) : ''}
    data-testid=${`repair-${name}`} onCommit=${(text) => setRegion({ start, end, [name]: Number(text) })} />`;
  const running = repair && (repair.status === 'queued' || repair.status === 'running');
  const done = repair && repair.status === 'complete' && repair.result;
  return html`
    <section class="repair" aria-label="补识别">
      <div class="toolbar">
        <span class="muted">在波形上拖动选择片段（不超过 60 秒）</span>
        <label>开始 ${field('start', start)}</label>
        <label>结束 ${field('end', end)}</label>
        <span class=${'length' + (tooLong ? ' bad' : '')} data-testid="repair-length">${region ? `${length.toFixed(1)} 秒` : '未选择'}</span>
        <label class="check"><input type="checkbox" checked=${confirmed} data-testid="repair-confirm"
          onChange=${(e) => setConfirmed(e.currentTarget.checked)} />我已确认片段范围和分钟用量</label>
        <button class="btn primary" data-testid="repair-run" disabled=${!region || length <= 0 || running}
          onClick=${() => onRun(confirmed)}>补识别</button>
      </div>
      ${tooLong && html`<div class="notice error" data-testid="repair-error">补识别片段不能超过 60 秒（当前 ${length.toFixed(1)} 秒），请缩短选区。</div>`}
      ${repair && repair.problem && html`<div class="notice error" data-testid="repair-error">${repair.problem}
        ${repair.busy && html`<button class="btn small" data-testid="repair-pause-queue" onClick=${onPauseQueue}>暂停识别队列</button>`}</div>`}
      ${repair && repair.status && html`<div class="notice" data-testid="repair-status">${repair.message || ''}${repair.error ? `：${repair.error}` : ''}</div>`}
      ${region && html`<div class="compare">
        <${Column} title="当前歌词" cues=${linesInSpan(cues, start, end)} testid="repair-current" />
        <${Column} title="补识别结果" cues=${done ? repair.result.segments || [] : []} testid="repair-result" />
      </div>`}
      ${done && !repair.settled && html`<div class="toolbar actions">
        <button class="btn primary" data-testid="repair-accept" onClick=${onAccept}>采用并保存</button>
        <button class="btn" data-testid="repair-reject" onClick=${onReject}>放弃</button>
      </div>`}
    </section>`;
}
