// The library: import by paths or folder, the search, filter and sort of
// the virtualised song list with its selection and keys, and the queue
// actions.
import { html, useState, useRef, useEffect, useMemo } from '../../vendor/preact-htm.module.js';
import { visibleRange } from '../lib/virtual.js';
import { STATUS_FILTERS, SORTS, sortOrder, shownEntries } from '../lib/song_search.js';
import { statusLabel, isBusy } from '../lib/song_state.js';

const ROW = 46;

function ImportBox({ onImportPaths, onImportFolder, report }) {
  const [paths, setPaths] = useState('');
  const [folder, setFolder] = useState('');
  const [recursive, setRecursive] = useState(true);
  const [importLrc, setImportLrc] = useState(true);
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
        <label class="check" title="没有歌词的歌曲读取旁边同名的 .lrc"><input type="checkbox" checked=${importLrc}
          data-testid="import-lrc" onChange=${(e) => setImportLrc(e.currentTarget.checked)} />导入同名 LRC</label>
        <button class="btn" disabled=${busy || !folder.trim()} data-testid="import-folder-button"
          onClick=${() => run(() => onImportFolder(folder.trim(), recursive, importLrc))}>导入文件夹</button>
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

function Row({ entry, index, library, batch, selected, current, cursor, onTick, onSelect, onCancel }) {
  const label = statusLabel(entry, library, batch);
  const busy = isBusy(entry, library);
  return html`
    <div class=${'row' + (current ? ' current' : '') + (selected ? ' checked' : '') + (cursor ? ' cursor' : '')}
      style=${`transform: translateY(${index * ROW}px)`} data-testid="song-row" data-id=${entry.id}
      data-status=${entry.status} onClick=${() => onSelect(entry.id)}>
      <input type="checkbox" checked=${selected} aria-label="选择" tabindex="-1"
        onClick=${(e) => { e.stopPropagation(); onTick(entry.id, e.shiftKey); }} />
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

// The search box, the status filter and the sort of the list.
function Finder({ query, setQuery, status, setStatus, sort, setSort }) {
  return html`
    <div class="finder">
      <input class="search" type="search" placeholder="搜索歌名或文件夹" value=${query} data-testid="search"
        aria-label="搜索歌名或文件夹" onInput=${(e) => setQuery(e.currentTarget.value)} />
      <div class="segmented" role="group" aria-label="按状态筛选">
        ${STATUS_FILTERS.map((f) => html`<button class=${'seg' + (status === f.key ? ' on' : '')} aria-pressed=${status === f.key}
          data-testid=${`filter-${f.key}`} onClick=${() => setStatus(f.key)}>${f.label}</button>`)}
      </div>
      <select class="sort" value=${sort} data-testid="sort" aria-label="排序" title="排序"
        onChange=${(e) => setSort(e.currentTarget.value)}>
        ${SORTS.map((o) => html`<option value=${o.key}>${o.label}</option>`)}</select>
    </div>`;
}

const KEY_STEPS = { ArrowUp: -1, ArrowDown: 1 };

export function Library(props) {
  const { library, selection, currentId, onToggle, onToggleAll, onSelect, onStart, onPause, onRemove, onCancel } = props;
  const entries = library ? library.entries : [];
  const scroller = useRef(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const [query, setQuery] = useState('');
  const [status, setStatus] = useState('all');
  const [sort, setSort] = useState('added');
  const [cursorId, setCursorId] = useState(null);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // A new search, filter or sort shows its list from the top, at once, so
  // that a key pressed next moves from there.
  const refine = (set) => (value) => {
    set(value);
    const el = scroller.current;
    if (!el || el.scrollTop === 0) return;
    el.scrollTop = 0;
    setView({ top: 0, height: el.clientHeight });
  };
  const order = useMemo(() => sortOrder(entries, sort), [library && library.songs, sort]);
  const shown = useMemo(() => shownEntries(entries, order, { query, status, sort }), [entries, order, query, status, sort]);
  const shownIds = () => shown.map((e) => e.id);
  const onTick = (id, range) => onToggle(id, range, shownIds());
  const cursor = cursorId === null ? -1 : shown.findIndex((e) => e.id === cursorId);

  // The list's own keys: moving the cursor row, ticking it, opening it.
  const moveTo = (i) => {
    if (!shown.length) return;
    const at = Math.min(Math.max(i, 0), shown.length - 1);
    setCursorId(shown[at].id);
    const el = scroller.current;
    if (at * ROW < el.scrollTop) el.scrollTop = at * ROW;
    else if ((at + 1) * ROW > el.scrollTop + el.clientHeight) el.scrollTop = (at + 1) * ROW - el.clientHeight;
  };
  const onKeyDown = (event) => {
    const key = event.key;
    let done = true;
    if (KEY_STEPS[key]) moveTo(cursor < 0 ? 0 : cursor + KEY_STEPS[key]);
    else if (key === 'Home') moveTo(0);
    else if (key === 'End') moveTo(shown.length - 1);
    else if (key === ' ' && cursor >= 0) onTick(shown[cursor].id, event.shiftKey);
    else if (key === 'Enter' && cursor >= 0) onSelect(shown[cursor].id);
    else done = false;
    if (!done) return;
    // The editor's shortcuts (space plays, arrows move lines) stay out of the list.
    event.preventDefault();
    event.stopPropagation();
  };

  // A shorter list than the last one is shown before its scroll position is.
  const top = Math.min(view.top, Math.max(0, shown.length * ROW - view.height));
  const { first, last } = visibleRange(top, view.height, ROW, shown.length);
  const rows = [];
  for (let i = first; i < last; i++) {
    const entry = shown[i];
    rows.push(html`<${Row} key=${entry.id} entry=${entry} index=${i} library=${library} batch=${props.batch}
      selected=${selection.has(entry.id)} current=${entry.id === currentId} cursor=${i === cursor}
      onTick=${onTick} onSelect=${(id) => { setCursorId(id); onSelect(id); }} onCancel=${onCancel} />`);
  }
  const counts = (library && library.counts) || {};
  const chosen = selection.size;
  const allShown = shown.length > 0 && shown.every((e) => selection.has(e.id));
  const filtered = shown.length !== entries.length;
  return html`
    <section class="library" aria-label="曲库">
      <${ImportBox} ...${props} />
      <${Finder} query=${query} setQuery=${refine(setQuery)} status=${status} setStatus=${refine(setStatus)}
        sort=${sort} setSort=${refine(setSort)} />
      <div class="toolbar">
        <label class="check"><input type="checkbox" checked=${allShown} data-testid="select-all"
          onChange=${(e) => onToggleAll(e.currentTarget.checked, shownIds())} aria-label="全选" />全选</label>
        <button class="btn primary" disabled=${!chosen} onClick=${onStart} data-testid="start">开始识别</button>
        <button class="btn" onClick=${onPause} disabled=${!(library && (library.active || counts.queued))}
          data-testid="pause">暂停</button>
        ${library && library.paused && html`<button class="btn" onClick=${props.onResume}
          data-testid="resume">继续</button>`}
        <button class="btn ghost" disabled=${!chosen} onClick=${onRemove} data-testid="remove">移除</button>
        <span class="counts" data-testid="counts">
          共 ${entries.length} 首${filtered ? ` · 显示 ${shown.length}` : ''} · 完成 ${counts.ready ?? 0} · 排队 ${counts.queued ?? 0}${counts.failed ? ` · 失败 ${counts.failed}` : ''}
          ${chosen ? ` · 已选 ${chosen}` : ''}${library && library.paused ? ' · 队列已暂停' : ''}
        </span>
      </div>
      <div class="list" ref=${scroller} tabindex="0" onKeyDown=${onKeyDown} data-polling=${props.polling ? 'on' : 'off'}
        onScroll=${(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
        data-testid="song-list" data-shown=${shown.length} aria-label="歌曲列表">
        ${entries.length === 0 ? html`<div class="empty">曲库是空的。在上方粘贴歌曲路径或文件夹路径来导入。</div>`
          : shown.length === 0 ? html`<div class="empty" data-testid="nothing-shown">没有符合条件的歌曲。</div>`
          : html`<div class="spacer" style=${`height:${shown.length * ROW}px`}>${rows}</div>`}
      </div>
    </section>`;
}
