// The library: import by paths or folder, the virtualised song list with
// selection, and the queue actions.
import { html, useState, useRef, useEffect } from '../../vendor/preact-htm.module.js';
import { visibleRange } from '../lib/virtual.js';
import { statusLabel, isBusy } from '../lib/song_state.js';

const ROW = 46;

function ImportBox({ onImportPaths, onImportFolder, report }) {
  const [paths, setPaths] = useState('');
  const [folder, setFolder] = useState('');
  const [recursive, setRecursive] = useState(true);
  const [busy, setBusy] = useState(false);
  const run = async (work) => {
    setBusy(true);
    try { await work(); } finally { setBusy(false); }
  };
  return html`
    <section class="import" aria-label="导入">
      <div class="import-row">
        <textarea class="paths" rows="2" placeholder="粘贴歌曲的完整路径，每行一个" value=${paths}
          onInput=${(e) => setPaths(e.currentTarget.value)} data-testid="import-paths"></textarea>
        <button class="btn" disabled=${busy || !paths.trim()} data-testid="import-paths-button"
          onClick=${() => run(async () => setPaths((await onImportPaths(paths)).join('\n')))}>导入</button>
      </div>
      <div class="import-row">
        <input class="folder" type="text" placeholder="文件夹完整路径" value=${folder}
          onInput=${(e) => setFolder(e.currentTarget.value)} data-testid="import-folder" />
        <label class="check"><input type="checkbox" checked=${recursive}
          onChange=${(e) => setRecursive(e.currentTarget.checked)} />包含子文件夹</label>
        <button class="btn" disabled=${busy || !folder.trim()} data-testid="import-folder-button"
          onClick=${() => run(() => onImportFolder(folder.trim(), recursive))}>导入文件夹</button>
      </div>
      ${report && html`
        <div class=${'import-report ' + (report.errors.length || report.problem ? 'has-errors' : '')} data-testid="import-report">
          ${report.summary && html`<div class="summary">${report.summary}</div>`}
          ${report.problem && html`<div class="error-line">${report.problem}</div>`}
          ${report.errors.map((e) => html`
            <div class="error-line" data-testid="import-error"><code>${e.path}</code><span>${e.error}</span></div>`)}
        </div>`}
    </section>`;
}

function Row({ entry, index, library, batch, selected, current, onToggle, onSelect, onCancel }) {
  const label = statusLabel(entry, library, batch);
  const busy = isBusy(entry, library);
  return html`
    <div class=${'row' + (current ? ' current' : '') + (selected ? ' checked' : '')}
      style=${`transform: translateY(${index * ROW}px)`} data-testid="song-row" data-id=${entry.id}
      data-status=${entry.status} onClick=${() => onSelect(entry.id)}>
      <input type="checkbox" checked=${selected} aria-label="选择"
        onClick=${(e) => { e.stopPropagation(); onToggle(entry.id, e.shiftKey); }} />
      <div class="name" title=${entry.path}>${entry.name}</div>
      <div class="state">
        <span class=${'chip ' + label.tone} data-testid="song-status">${label.text}</span>
        ${busy && html`<div class="progress"><i style=${`width:${entry.progress ?? 0}%`}></i></div>`}
        ${entry.status === 'failed' && entry.error && html`<div class="row-error" title=${entry.error}>${entry.error}</div>`}
        ${busy && entry.message && entry.status !== 'failed' && html`<div class="row-message">${entry.message}</div>`}
      </div>
      ${busy && entry.jobId && html`<button class="btn small ghost" data-testid="cancel-job"
        onClick=${(e) => { e.stopPropagation(); onCancel(entry); }}>取消</button>`}
    </div>`;
}

export function Library(props) {
  const { library, selection, currentId, onToggle, onToggleAll, onSelect, onStart, onPause, onRemove, onCancel } = props;
  const entries = library ? library.entries : [];
  const scroller = useRef(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  useEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const { first, last } = visibleRange(view.top, view.height, ROW, entries.length);
  const rows = [];
  for (let i = first; i < last; i++) {
    const entry = entries[i];
    rows.push(html`<${Row} key=${entry.id} entry=${entry} index=${i} library=${library} batch=${props.batch}
      selected=${selection.has(entry.id)} current=${entry.id === currentId}
      onToggle=${onToggle} onSelect=${onSelect} onCancel=${onCancel} />`);
  }
  const counts = (library && library.counts) || {};
  const chosen = selection.size;
  return html`
    <section class="library" aria-label="曲库">
      <${ImportBox} ...${props} />
      <div class="toolbar">
        <label class="check"><input type="checkbox" checked=${entries.length > 0 && chosen === entries.length}
          onChange=${(e) => onToggleAll(e.currentTarget.checked)} aria-label="全选" />全选</label>
        <button class="btn primary" disabled=${!chosen} onClick=${onStart} data-testid="start">开始识别</button>
        <button class="btn" onClick=${onPause} disabled=${!(library && (library.active || counts.queued))}
          data-testid="pause">暂停</button>
        ${library && library.paused && html`<button class="btn" onClick=${props.onResume}
          data-testid="resume">继续</button>`}
        <button class="btn ghost" disabled=${!chosen} onClick=${onRemove} data-testid="remove">移除</button>
        <span class="counts" data-testid="counts">
          共 ${entries.length} 首 · 完成 ${counts.ready ?? 0} · 排队 ${counts.queued ?? 0}${counts.failed ? ` · 失败 ${counts.failed}` : ''}
          ${chosen ? ` · 已选 ${chosen}` : ''}${library && library.paused ? ' · 队列已暂停' : ''}
        </span>
      </div>
      <div class="list" ref=${scroller} data-polling=${props.polling ? 'on' : 'off'} onScroll=${(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
        data-testid="song-list">
        ${entries.length === 0 ? html`<div class="empty">曲库是空的。在上方粘贴歌曲路径或文件夹路径来导入。</div>`
          : html`<div class="spacer" style=${`height:${entries.length * ROW}px`}>${rows}</div>`}
      </div>
    </section>`;
}
