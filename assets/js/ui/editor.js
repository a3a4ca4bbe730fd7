// The lyrics editor: one row per line with its times, text and review flag;
// the toolbar of editing actions. All changes go through `actions`, which
// keeps the undo history.
import { html, useEffect, useRef, useState } from '../../vendor/preact-htm.module.js';
import { clock } from '../lib/lrc.js';
import { isTimed, reviewReason } from '../lib/lyrics.js';
import { DraftInput } from './draft_input.js';
import { LyricSources } from './lyric_import.js';

const STEPS = [0.05, 0.1, 0.5];

function Nudges({ edge, onNudge }) {
  return html`<span class="nudges">
    ${[...STEPS].reverse().map((s) => html`<button class="btn tiny" title=${`${edge === 'start' ? '开始' : '结束'}提前 ${s} 秒`}
      data-testid=${`nudge-${edge}--${s}`} onClick=${(e) => { e.stopPropagation(); onNudge(edge, -s); }}>−${s}</button>`)}
    ${STEPS.map((s) => html`<button class="btn tiny" title=${`${edge === 'start' ? '开始' : '结束'}推后 ${s} 秒`}
      data-testid=${`nudge-${edge}-${s}`} onClick=${(e) => { e.stopPropagation(); onNudge(edge, s); }}>+${s}</button>`)}
  </span>`;
}

// A line's start: a button that seeks there, or for a line without a time
// one that gives it the playhead's.
function StartTime({ cue, index, actions }) {
  if (!isTimed(cue)) {
    return html`<button class="time untimed" title="还没有时间：点击设为当前播放位置" data-testid="line-start"
      onClick=${(e) => { e.stopPropagation(); actions.select(index); actions.timeHere(index); }}>--:--</button>`;
  }
  return html`<button class="time" title="跳到此行" data-testid="line-start"
    onClick=${(e) => { e.stopPropagation(); actions.select(index); actions.seek(cue.start); }}>${clock(cue.start)}</button>`;
}

function Line({ cue, index, selected, playing, tapNext, actions }) {
  const reason = reviewReason(cue);
  const timed = isTimed(cue);
  const input = useRef(null);
  useEffect(() => {
    if (selected && input.current && document.activeElement?.tagName !== 'INPUT') {
      input.current.scrollIntoView({ block: 'nearest' });
    }
  }, [selected]);
  return html`
    <div class=${'line' + (selected ? ' selected' : '') + (playing ? ' playing' : '') + (reason ? ' flagged' : '') + (tapNext ? ' tap-next' : '') + (timed ? '' : ' untimed')}
      data-testid="lyric-line" data-index=${index} data-timed=${timed ? 'yes' : 'no'} onClick=${() => actions.select(index)}>
      <div class="num">${index + 1}</div>
      <div class="times">
        <${StartTime} cue=${cue} index=${index} actions=${actions} />
        <span class="dash">–</span>
        <span class="time end" data-testid="line-end">${timed ? clock(cue.end) : '--:--'}</span>
      </div>
      <${DraftInput} inputRef=${input} class="text" value=${cue.text} data-testid="line-text" spellcheck="false"
        placeholder="输入这一行歌词" onFocus=${() => actions.select(index)} onCommit=${(text) => actions.setText(index, text)} />
      ${reason ? html`<span class="flag" title=${reason} data-testid="review-flag">待核对</span>`
        : timed ? html`<span class="flag-space"></span>` : html`<span class="flag untimed" title="还没有时间：打点或点击 --:-- 设为播放位置">无时间</span>`}
      ${selected && timed && html`<div class="line-tools" onClick=${(e) => e.stopPropagation()}>
        <span class="label">开始</span><${Nudges} edge="start" onNudge=${actions.nudge} />
        <span class="label">结束</span><${Nudges} edge="end" onNudge=${actions.nudge} />
        ${reason && html`<span class="reason">${reason}</span>`}
      </div>`}
    </div>`;
}

export function Editor({ doc, selected, currentLine, tap, actions, saveState, runningJob }) {
  const [offset, setOffset] = useState('0.5');
  const cues = doc ? doc.cues : [];
  const flagged = cues.filter((c) => reviewReason(c)).length;
  return html`
    <section class="editor" aria-label="歌词编辑">
      <div class="toolbar editor-tools">
        <button class=${'btn' + (tap ? ' on' : '')} onClick=${actions.toggleTap} title="打点同步（T 打点，Shift+T 撤销打点）"
          data-testid="tap-mode">${tap ? `打点中 · 第 ${Math.min(tap.line + 1, cues.length)} 行` : '打点同步'}</button>
        ${tap && html`<button class="btn" onClick=${actions.tap} data-testid="tap">打点</button>
          <button class="btn" onClick=${actions.undoTap} disabled=${!tap.canUndo} data-testid="undo-tap">撤销打点</button>`}
        <span class="sep"></span>
        <button class="btn" onClick=${actions.undo} disabled=${!actions.canUndo} data-testid="undo" title="撤销（Ctrl+Z）">撤销</button>
        <button class="btn" onClick=${actions.redo} disabled=${!actions.canRedo} data-testid="redo" title="重做（Ctrl+Shift+Z）">重做</button>
        <span class="sep"></span>
        <button class="btn" onClick=${actions.addLine} data-testid="add-line" title="在选中行后添加（A）">添加行</button>
        <button class="btn" onClick=${actions.split} disabled=${selected < 0} data-testid="split" title="拆分（S）">拆分</button>
        <button class="btn" onClick=${actions.join} disabled=${selected < 0 || selected >= cues.length - 1} data-testid="join" title="与下一行合并（J）">合并</button>
        <button class="btn" onClick=${actions.remove} disabled=${selected < 0} data-testid="delete-line" title="删除（Delete）">删除</button>
        <span class="sep"></span>
        <label class="shift">平移 <input type="number" step="0.05" value=${offset} data-testid="shift-offset"
          onInput=${(e) => setOffset(e.currentTarget.value)} /> 秒</label>
        <button class="btn" onClick=${() => actions.shift(Number(offset), 0)} data-testid="shift-all">全部</button>
        <button class="btn" onClick=${() => actions.shift(Number(offset), selected)} disabled=${selected < 0}
          data-testid="shift-from">从选中行起</button>
      </div>
      <div class="toolbar editor-tools sources">
        <span class="label">读入歌词</span>
        <${LyricSources} actions=${actions} disabled=${!doc} />
        <span class="muted">替换编辑器中的歌词，可撤销</span>
      </div>
      <div class="toolbar editor-tools second">
        <button class="btn" onClick=${actions.nextReview} disabled=${!flagged} data-testid="next-review" title="下一处待核对（N）">
          下一处待核对${flagged ? `（${flagged}）` : ''}</button>
        <button class="btn" onClick=${actions.markChecked} disabled=${selected < 0 || !reviewReason(cues[selected] || {})}
          data-testid="mark-checked" title="标记已核对（M）">标记已核对</button>
        <span class="grow"></span>
        ${runningJob && html`<span class="warn" data-testid="save-warning">这首歌正在识别：保存会取消这次识别。</span>`}
        ${saveState.message && html`<span class=${'save-note ' + saveState.tone} data-testid="save-note">${saveState.message}</span>`}
        <button class="btn primary" onClick=${actions.save} disabled=${!doc || saveState.busy} data-testid="save"
          title="保存歌词（Ctrl+S）">${saveState.confirm ? '仍然保存' : '保存歌词'}</button>
        <button class="btn" onClick=${actions.exportLrc} disabled=${!doc} data-testid="export" title="导出 LRC（Ctrl+E）">导出 LRC</button>
      </div>
      <div class="lines" data-testid="lines">
        ${cues.length === 0 && html`<div class="empty" data-testid="no-lyrics">这首歌还没有歌词。选中后点“开始识别”，点“粘贴歌词”“导入 LRC 文件”读入现成的歌词，或点“添加行”手动输入。</div>`}
        ${cues.map((cue, i) => html`<${Line} key=${i} cue=${cue} index=${i} selected=${i === selected}
          playing=${i === currentLine} tapNext=${tap && tap.line === i} actions=${actions} />`)}
      </div>
    </section>`;
}

// Lines of a song still being recognised: read-only, up to what is covered.
export function Preview({ job }) {
  const result = job && job.partialResult;
  const cues = (result && result.segments) || [];
  return html`
    <section class="editor preview" aria-label="识别预览" data-testid="preview">
      <div class="toolbar">
        <span class="chip running">识别中</span>
        <span data-testid="preview-status">${result
          ? `预览第 ${job.partialRevision} 版 · 已识别到 ${clock(job.recognizedUntil ?? result.recognizedUntil ?? 0)} · ${cues.length} 行`
          : (job && job.message) || '等待识别'}</span>
        <span class="grow"></span><span class="muted">识别完成后自动打开编辑</span>
      </div>
      <div class="lines">
        ${cues.map((cue, i) => html`<div class="line readonly" data-testid="preview-line">
          <div class="num">${i + 1}</div>
          <div class="times"><span class="time">${clock(cue.start)}</span><span class="dash">–</span><span class="time end">${clock(cue.end)}</span></div>
          <div class="text">${cue.text}</div></div>`)}
      </div>
    </section>`;
}
