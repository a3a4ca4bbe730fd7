// The application: owns the library listing and its polling, the selected
// song with its lyric draft and undo history, the cloud settings (the login
// key only in memory), the project state kept with the service, and the
// keyboard.
import { html, useCallback, useEffect, useRef, useState } from '../../vendor/preact-htm.module.js';
import { api, UNREACHABLE } from '../lib/api.js';
import { History } from '../lib/history.js';
import { entryById, mergeListing } from '../lib/listing.js';
import { cuesFromLines, readSummary, untimedLineNumbers, untimedMessage } from '../lib/lyric_lines.js';
import { lrcFor, lrcFileName } from '../lib/lrc.js';
import * as L from '../lib/lyrics.js';
import { saveRequest } from '../lib/save.js';
import { actionFor } from '../lib/shortcuts.js';
import { queueBusy, isBusy, isRunning } from '../lib/song_state.js';
import { tick } from '../lib/range_select.js';
import { TapSync } from '../lib/tap_sync.js';
import { Editor, Preview } from './editor.js';
import { Library } from './library.js';
import { PasteLyrics } from './lyric_import.js';
import { Player } from './player.js';
import { Repair, MAX_REPAIR_SECONDS } from './repair.js';
import { CloudSettings, PerformanceSettings, ShortcutHelp } from './settings.js';

const POLL_MS = 1000;
const DRAFT_MS = 3000;
const BUSY_REPAIR = '识别任务正在运行，请完成或取消后再补识别';
const DEFAULT_CLOUD = { serviceUrl: '', key: '', region: 'beijing', customerId: '', language: 'zh', trimHead: '20', trimTail: '30' };
const TERMINAL = ['complete', 'failed', 'cancelled'];

// Cloud settings as the service reads them.
function cloudBody(cloud) {
  const customer = String(cloud.customerId ?? '').trim();
  return {
    model: 'lyrics-service', serviceUrl: cloud.serviceUrl.trim(), key: cloud.key.trim(), region: cloud.region,
    customerId: /^\d+$/.test(customer) ? Number(customer) : customer, language: cloud.language,
    trimHead: Number(cloud.trimHead), trimTail: Number(cloud.trimTail),
  };
}

export function App() {
  const [library, setLibrary] = useState(null);
  const [selection, setSelection] = useState(new Set());
  const anchor = useRef(null);                    // the song ticked last: one end of a Shift range
  const [currentId, setCurrentId] = useState(null);
  const [cloud, setCloudState] = useState(DEFAULT_CLOUD);
  const [dialog, setDialog] = useState(null);
  const [notice, setNotice] = useState(null);
  const [importReport, setImportReport] = useState(null);
  const [doc, setDoc] = useState(null);           // {mediaId, cues, base}
  const [dirty, setDirty] = useState(false);
  const [selected, setSelected] = useState(-1);
  const [tab, setTab] = useState('edit');
  const [time, setTime] = useState(0);
  const [job, setJob] = useState(null);
  const [region, setRegion] = useState(null);
  const [repair, setRepair] = useState(null);
  const [saveState, setSaveState] = useState({});
  const [, setTick] = useState(0);
  const history = useRef(new History());
  const tap = useRef(null);
  const drafts = useRef({});                      // mediaId -> {cues, base} not yet saved
  const mediaRef = useRef(null);
  const version = useRef(0);                      // bumps with every change worth keeping
  const stored = useRef(0);
  const restored = useRef(false);
  const snapshot = useRef({});
  const rerender = () => setTick((n) => n + 1);
  const changed = () => { version.current += 1; };

  const entries = library ? library.entries : [];
  const entry = entryById(library, currentId);
  const cues = doc ? doc.cues : [];
  const currentLine = L.lineAt(cues, time);

  // ---- library and polling ----
  // Each answer holds what changed since the revision the page has; one
  // whose text equals the last costs no parsing and no render.
  const lastListing = useRef({ text: '', value: null });
  const refresh = useCallback(async () => {
    try {
      const last = lastListing.current;
      const text = await api.librarySince(last.value ? last.value.revision : '');
      if (text === lastListing.current.text) return lastListing.current.value;
      const listing = mergeListing(lastListing.current.value, JSON.parse(text));
      lastListing.current = { text, value: listing };
      setLibrary(listing);
      setNotice((n) => (n && n.text === UNREACHABLE ? null : n));
      return listing;
    } catch (error) {
      setNotice({ tone: 'error', text: error.message });
      return null;
    }
  }, []);

  useEffect(() => {
    (async () => {
      const stateAnswer = api.state();
      stateAnswer.catch(() => {});
      const listing = await refresh();
      try {
        const { project } = await stateAnswer;
        if (project && typeof project === 'object') {
          if (project.cloud) setCloudState({ ...DEFAULT_CLOUD, ...project.cloud, key: '' });
          if (project.drafts && typeof project.drafts === 'object') drafts.current = project.drafts;
          if (project.tab === 'repair' || project.tab === 'edit') setTab(project.tab);
          if (project.selectedId && entryById(listing, project.selectedId)) {
            setCurrentId(project.selectedId);
          }
        }
      } catch { /* no stored project: a first run */ }
      restored.current = true;
    })();
  }, []);

  // Poll only while something is queued or running.
  const busy = queueBusy(library);
  useEffect(() => {
    if (!busy) return undefined;
    let live = true;
    let timer = 0;
    const poll = async () => {
      await refresh();
      if (live) timer = setTimeout(poll, POLL_MS);
    };
    timer = setTimeout(poll, POLL_MS);
    return () => { live = false; clearTimeout(timer); };
  }, [busy]);

  // The selected song's job while it runs: its preview.
  const jobId = entry && isBusy(entry, library) ? entry.jobId : null;
  useEffect(() => {
    if (!jobId) return undefined;
    let live = true;
    api.job(jobId).then((j) => { if (live) setJob(j); }, () => {});
    return () => { live = false; };
  }, [jobId, library]);

  // ---- the selected song's lyrics ----
  const loadLyrics = useCallback(async (id) => {
    const draft = drafts.current[id];
    history.current.clear();
    tap.current = null;
    setSelected(-1);
    setSaveState({});
    if (draft) {
      setDoc({ mediaId: id, cues: draft.cues, base: draft.base });
      setDirty(true);
      return;
    }
    setDirty(false);
    try {
      const { result } = await api.lyrics(id);
      setDoc(result && Array.isArray(result.segments) ? { mediaId: id, cues: result.segments, base: result }
        : { mediaId: id, cues: [], base: null });
    } catch (error) {
      setDoc({ mediaId: id, cues: [], base: null });
      setNotice({ tone: 'error', text: error.message });
    }
  }, []);

  useEffect(() => {
    setJob(null);
    setRegion(null);
    setRepair(null);
    setTime(0);
    if (currentId) loadLyrics(currentId); else setDoc(null);
    changed();
  }, [currentId]);

  // A finished recognition opens in the editor, unless the user has edits.
  // A hand save makes a song without lyrics ready too: that is no
  // recognition finishing, and opening it again would drop the save's note
  // and the undo history (ownSave: the song whose save made it ready).
  const lastState = useRef(null);
  const ownSave = useRef(null);
  const entryState = entry ? `${entry.id}|${entry.status}|${entry.cueCount}` : null;
  useEffect(() => {
    const before = lastState.current;
    lastState.current = entryState;
    if (!entry || !before || !before.startsWith(`${entry.id}|`) || before === entryState) return;
    if (entry.status !== 'ready') {
      if (ownSave.current === entry.id) ownSave.current = null;
      return;
    }
    if (before.split('|')[1] === 'ready') return;
    if (ownSave.current === entry.id) {
      ownSave.current = null;
      return;
    }
    if (dirty) setNotice({ tone: 'info', text: '识别已完成；编辑器中保留了你尚未保存的修改。' });
    else loadLyrics(entry.id);
  }, [entryState]);

  // ---- editing ----
  const edit = (change) => {
    if (!doc) return;
    const next = change(doc.cues);
    if (next === doc.cues) return;
    history.current.record(doc.cues);
    setDoc({ ...doc, cues: next });
    drafts.current[doc.mediaId] = { cues: next, base: doc.base };
    setDirty(true);
    setSaveState({});
    changed();
  };
  const restore = (cuesNow) => {
    setDoc({ ...doc, cues: cuesNow });
    drafts.current[doc.mediaId] = { cues: cuesNow, base: doc.base };
    setDirty(true);
    changed();
  };
  const seek = (t) => {
    if (mediaRef.current) mediaRef.current.currentTime = t;
    setTime(t);
  };
  const onTime = (t) => setTime((old) => (Math.abs(old - t) >= 0.03 ? t : old));

  const save = async (cuesToSave = cues, { confirmed = false } = {}) => {
    if (!doc || !entry) return false;
    const untimed = untimedLineNumbers(cuesToSave);
    if (untimed.length) {
      setSaveState({ tone: 'error', message: untimedMessage(untimed) });
      setSelected(untimed[0] - 1);
      return false;
    }
    if (isBusy(entry, library) && !saveState.confirm && !confirmed) {
      setSaveState({ confirm: true, tone: 'warn', message: '这首歌正在识别，保存会取消这次识别。再点“仍然保存”确认。' });
      return false;
    }
    setSaveState({ busy: true, message: '正在保存…', tone: 'info' });
    const { result, clearLyrics } = saveRequest(doc.base, cuesToSave, cloud.language);
    // Set before the request: a poll may bring the song ready before the answer.
    ownSave.current = entry.id;
    try {
      const answer = await api.save(doc.mediaId, result, clearLyrics);
      delete drafts.current[doc.mediaId];
      setDoc({ ...doc, cues: cuesToSave, base: result });
      setDirty(false);
      setSaveState({ tone: 'ok', message: answer && answer.saved === false ? '没有可保存的歌词。' : '已保存' });
      changed();
      refresh();
      return true;
    } catch (error) {
      ownSave.current = null;
      setSaveState({ tone: 'error', message: `${error.message} 修改仍保留在编辑器中。` });
      return false;
    }
  };

  // Puts the lines of a lyric text in place of the editor's (one undo step
  // brings them back); plain text is ready for tap-to-sync from line 1.
  const readLyrics = async (reading) => {
    if (!doc) return false;
    setSaveState({ busy: true, tone: 'info', message: '正在读取歌词…' });
    try {
      const answer = await reading();
      // Another song opened meanwhile: its editor is not the one asked for.
      if (!snapshot.current.doc || snapshot.current.doc.mediaId !== doc.mediaId) return false;
      const read = cuesFromLines(Array.isArray(answer.lines) ? answer.lines : []);
      if (!read.length) { setSaveState({ tone: 'error', message: '没有读到歌词行。' }); return false; }
      edit(() => read);
      const plain = untimedLineNumbers(read).length === read.length;
      tap.current = plain ? new TapSync(0) : null;
      setSelected(0);
      setSaveState({ tone: 'info', message: readSummary(answer, read) });
      return true;
    } catch (error) {
      setSaveState({ tone: 'error', message: error.message });
      return false;
    }
  };

  const exportLrc = () => {
    if (!doc || !entry) return;
    const a = document.createElement('a');
    if (dirty) {
      a.href = URL.createObjectURL(new Blob([lrcFor(cues)], { type: 'text/plain;charset=utf-8' }));
      a.download = lrcFileName(entry.name);
    } else {
      a.href = `/api/lrc/${doc.mediaId}`;
      a.download = lrcFileName(entry.name);
    }
    document.body.appendChild(a);
    a.click();
    a.remove();
  };

  const actions = {
    canUndo: history.current.canUndo,
    canRedo: history.current.canRedo,
    select: (i) => setSelected(i),
    seek,
    setText: (i, text) => edit((c) => L.setText(c, i, text)),
    nudge: (edge, delta) => selected >= 0 && edit((c) => L.nudge(c, selected, edge, delta)),
    shift: (offset, from) => Number.isFinite(offset) && offset !== 0 && edit((c) => L.shift(c, offset, Math.max(from, 0))),
    addLine: () => {
      if (!doc) return;
      edit((c) => L.addLine(c, selected >= 0 ? selected : c.length - 1));
      setSelected(selected >= 0 ? selected + 1 : cues.length);
    },
    split: () => selected >= 0 && edit((c) => L.splitLine(c, selected)),
    join: () => selected >= 0 && edit((c) => L.joinWithNext(c, selected)),
    remove: () => {
      if (selected < 0) return;
      edit((c) => L.deleteLine(c, selected));
      setSelected(Math.min(selected, cues.length - 2));
    },
    undo: () => { const back = history.current.undo(cues); if (back) restore(back); },
    redo: () => { const again = history.current.redo(cues); if (again) restore(again); },
    toggleTap: () => { tap.current = tap.current ? null : new TapSync(Math.max(selected, 0)); rerender(); },
    tap: () => {
      if (!tap.current) tap.current = new TapSync(Math.max(selected, 0));
      const t = mediaRef.current ? mediaRef.current.currentTime : time;
      edit((c) => tap.current.tap(c, t));
      setSelected(Math.min(tap.current.line, cues.length - 1));
    },
    undoTap: () => {
      if (!tap.current || !tap.current.canUndo) return;
      edit((c) => tap.current.undo(c));
      setSelected(tap.current.line);
    },
    nextReview: () => {
      const i = L.nextToReview(cues, selected);
      if (i >= 0) { setSelected(i); seek(cues[i].start); }
    },
    markChecked: () => selected >= 0 && edit((c) => L.markChecked(c, selected)),
    save: () => save(),
    exportLrc,
    openPaste: () => doc && setDialog('paste'),
    openLrcFile: (file) => readLyrics(() => api.readLrc(file)),
    siblingLrc: () => entry && readLyrics(() => api.siblingLrc(entry.id)),
    timeHere: (i) => {
      const t = mediaRef.current ? mediaRef.current.currentTime : time;
      edit((c) => L.placeAt(c, i, t));
    },
  };

  // ---- library actions ----
  const report = (answer, summary) => {
    setImportReport({ errors: answer.errors || [], summary });
    if (answer.added && answer.added.length) setCurrentId((id) => id || answer.added[0]);
    refresh();
  };
  // Imports the pasted paths; returns those that failed.
  const onImportPaths = async (text) => {
    const paths = text.split(/\r?\n/).map((p) => p.trim().replace(/^"(.*)"$/, '$1')).filter(Boolean);
    try {
      const answer = await api.addPaths(paths);
      const added = new Set(answer.added).size;
      report(answer, added ? `已导入 ${added} 首` : '');
      // The paths that failed stay in the box, to be corrected.
      return answer.errors.map((e) => e.path);
    } catch (error) {
      setImportReport({ errors: [], problem: error.message });
      return paths;
    }
  };
  const onImportFolder = async (folder, recursive, importLrc) => {
    try {
      const answer = await api.addFolder(folder, recursive, importLrc);
      const added = new Set(answer.added).size;
      if (!added && !answer.errors.length) {
        setImportReport({ errors: [], problem: `文件夹中没有可导入的音频文件：${folder}` });
        return;
      }
      const lrc = typeof answer.lrcImported === 'number' ? ` · 同名 LRC ${answer.lrcImported} 个` : '';
      report(answer, `已从文件夹导入 ${added} 首${lrc}${answer.truncated ? '（已达上限，文件夹里还有没导入的歌曲）' : ''}`);
      // The open song may have just had its lyrics from its LRC.
      if (currentId && !dirty && answer.added.includes(currentId)) loadLyrics(currentId);
    } catch (error) {
      setImportReport({ errors: [{ path: folder, error: error.message }] });
    }
  };
  const needKey = () => {
    if (cloud.key.trim() && cloud.serviceUrl.trim()) return false;
    setNotice({ tone: 'error', text: '请先在“云端设置”中填写服务地址和登录密钥。' });
    setDialog('cloud');
    return true;
  };
  const batch = useRef([]);
  const batchSet = new Set(batch.current);
  const startIds = async (ids) => {
    if (needKey()) return;
    try {
      const answer = await api.start(ids, { engine: 'cloud', language: cloud.language, cloud: cloudBody(cloud) });
      batch.current = ids;
      if (answer.errors.length) {
        const names = new Map(entries.map((e) => [e.id, e.name]));
        setNotice({ tone: 'error', text: answer.errors.map((e) => `${names.get(e.id) || e.id}：${e.error}`).join('；') });
      } else {
        setNotice(null);
      }
    } catch (error) {
      setNotice({ tone: 'error', text: error.message });
    }
    refresh();
  };
  const onStart = () => startIds([...selection]);
  // Resuming starts the unfinished songs of the paused batch again: songs
  // still queued keep their jobs, a stopped one resumes from its checkpoint.
  const onResume = () => {
    const unfinished = new Set(entries.filter((e) => e.status === 'queued' || e.status === 'waiting').map((e) => e.id));
    const ids = batch.current.filter((id) => unfinished.has(id));
    for (const e of entries) if (e.status === 'queued' && !ids.includes(e.id)) ids.push(e.id);
    return startIds(ids);
  };
  const onPause = async () => {
    try { await api.pause(); } catch (error) { setNotice({ tone: 'error', text: error.message }); }
    refresh();
  };
  const onRemove = async () => {
    try {
      await api.remove([...selection]);
      if (selection.has(currentId)) setCurrentId(null);
      setSelection(new Set());
    } catch (error) {
      setNotice({ tone: 'error', text: error.message });
    }
    refresh();
  };
  const onCancel = async (e) => {
    try { await api.cancel(e.jobId); } catch (error) { setNotice({ tone: 'error', text: error.message }); }
    refresh();
  };
  // `shownIds`: the songs the list shows, in its order, which a Shift range
  // and "select all" cover.
  const onToggle = (id, range, shownIds) => setSelection((s) => {
    const ticked = tick(s, shownIds, anchor.current, id, range);
    anchor.current = ticked.anchor;
    return ticked.selection;
  });
  const onToggleAll = (all, shownIds) => setSelection(all ? new Set(shownIds) : new Set());
  const onSelect = (id) => setCurrentId(id);

  // ---- clip repair ----
  const onRun = async (confirmed) => {
    if (!region || !entry) return;
    const length = region.end - region.start;
    if (length > MAX_REPAIR_SECONDS) {
      setRepair({ problem: `补识别片段不能超过 60 秒（当前 ${length.toFixed(1)} 秒），请缩短选区。` });
      return;
    }
    if (!confirmed) { setRepair({ problem: '请先勾选“我已确认片段范围和分钟用量”。' }); return; }
    if (needKey()) return;
    try {
      const started = await api.repair({ mediaId: entry.id, confirmed: true, language: cloud.language === 'yue' ? 'yue' : 'zh',
        cloud: cloudBody(cloud), start: region.start, end: region.end });
      setRepair({ ...started, span: { ...region } });
    } catch (error) {
      setRepair({ problem: error.message, busy: error.message === BUSY_REPAIR });
    }
  };
  useEffect(() => {
    if (!repair || !repair.id || TERMINAL.includes(repair.status)) return undefined;
    const timer = setTimeout(async () => {
      try {
        const j = await api.job(repair.id);
        setRepair((r) => (r && r.id === j.id ? { ...r, ...j } : r));
      } catch (error) {
        setRepair((r) => ({ ...r, problem: error.message }));
      }
    }, 400);
    return () => clearTimeout(timer);
  }, [repair]);
  const onAccept = async () => {
    const span = repair.span;
    const next = L.replaceSpan(cues, span.start, span.end, repair.result.segments || []);
    edit(() => next);
    setRepair({ ...repair, settled: true, message: '已采用补识别结果' });
    await save(next, { confirmed: true });
  };
  const onReject = () => setRepair({ ...repair, settled: true, message: '已放弃补识别结果，歌词未改动', error: '' });
  const onPauseQueue = async () => {
    await onPause();
    setRepair((r) => ({ ...r, problem: '识别队列已暂停。当前歌曲停下后，再点“补识别”。', busy: false }));
  };

  // ---- project state: kept with the service while it changes ----
  const setCloud = (next) => {
    const { key, ...rest } = next;
    const { key: oldKey, ...oldRest } = cloud;
    if (JSON.stringify(rest) !== JSON.stringify(oldRest)) changed();
    setCloudState(next);
  };
  useEffect(() => { changed(); }, [tab]);
  snapshot.current = { doc, currentId, tab, cloud };
  useEffect(() => {
    const timer = setInterval(async () => {
      if (!restored.current || version.current === stored.current) return;
      const at = version.current;
      const { doc: d, currentId: id, tab: t, cloud: c } = snapshot.current;
      const { key, ...publicCloud } = c;
      const project = { lyrics: d ? lrcFor(d.cues) : '', selectedId: id, tab: t, drafts: drafts.current,
        cloud: publicCloud };
      try {
        await api.saveState(project);
        stored.current = at;
      } catch { /* tried again at the next tick */ }
    }, DRAFT_MS);
    return () => clearInterval(timer);
  }, []);

  // ---- keyboard ----
  const keys = useRef(null);
  keys.current = (event) => {
    const target = event.target;
    const inField = target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT');
    // A focused button keeps its own Enter and Space.
    if (target && target.tagName === 'BUTTON' && (event.key === 'Enter' || event.key === ' ')) return;
    const action = actionFor(event, inField);
    if (!action) return;
    const [name, ...args] = action;
    if (name === 'escape') { if (dialog) setDialog(null); else if (inField) target.blur(); return; }
    if (name === 'help') { event.preventDefault(); setDialog('help'); return; }
    if (dialog) return;
    event.preventDefault();
    const media = mediaRef.current;
    switch (name) {
      case 'playPause': if (media) { if (media.paused) media.play(); else media.pause(); } break;
      case 'move': if (cues.length) setSelected(Math.min(Math.max(selected + args[0], 0), cues.length - 1)); break;
      case 'skip': if (media) seek(Math.max(0, media.currentTime + args[0])); break;
      case 'playLine': if (selected >= 0 && media) { seek(cues[selected].start); media.play(); } break;
      case 'nudge': actions.nudge(args[0], args[1]); break;
      default: if (actions[name]) actions[name](); break;
    }
  };
  useEffect(() => {
    const listener = (event) => keys.current(event);
    document.addEventListener('keydown', listener);
    return () => document.removeEventListener('keydown', listener);
  }, []);

  const running = entry && isRunning(entry, library);
  const counts = (library && library.counts) || {};
  return html`
    <div class="app">
      <header class="topbar">
        <div class="brand"><span class="logo">K</span>Kelvo 歌词</div>
        <div class="queue-state" data-testid="queue-state">
          ${library && library.active ? html`<span class="chip running">正在识别</span>` : ''}
          ${library && library.paused && counts.queued ? html`<span class="chip queued">队列已暂停</span>` : ''}
          ${dirty ? html`<span class="chip draft" data-testid="unsaved">未保存的修改</span>` : ''}
        </div>
        <nav>
          <button class="btn ghost" onClick=${() => setDialog('cloud')} data-testid="open-cloud">云端设置</button>
          <button class="btn ghost" onClick=${() => setDialog('performance')} data-testid="open-performance">性能设置</button>
          <button class="btn ghost" onClick=${() => setDialog('help')} title="快捷键（?）" data-testid="open-help">快捷键 ?</button>
        </nav>
      </header>
      ${notice && html`<div class=${'banner ' + notice.tone} data-testid="notice">${notice.text}
        <button class="btn tiny ghost" onClick=${() => setNotice(null)}>知道了</button></div>`}
      <main>
        <${Library} library=${library} selection=${selection} currentId=${currentId} onToggle=${onToggle}
          onToggleAll=${onToggleAll} onSelect=${onSelect} onStart=${onStart} onPause=${onPause} onResume=${onResume}
          onRemove=${onRemove} onCancel=${onCancel} onImportPaths=${onImportPaths} onImportFolder=${onImportFolder}
          report=${importReport} batch=${batchSet} polling=${busy} />
        <div class="work">
          <${Player} entry=${entry} cues=${cues} currentLine=${currentLine} mediaRef=${mediaRef} time=${time}
            onTime=${onTime} selecting=${tab === 'repair'} region=${tab === 'repair' ? region : null} onRegion=${setRegion} />
          ${entry && html`<div class="tabs">
            <button class=${'tab' + (tab === 'edit' ? ' on' : '')} onClick=${() => setTab('edit')} data-testid="tab-edit">歌词编辑</button>
            <button class=${'tab' + (tab === 'repair' ? ' on' : '')} onClick=${() => setTab('repair')} data-testid="tab-repair">补识别</button>
            ${entry.status === 'failed' && entry.error && html`<span class="tab-note error">上次识别失败：${entry.error}</span>`}
          </div>`}
          ${entry && running && html`<${Preview} job=${job} />`}
          ${entry && tab === 'edit' && !(running && cues.length === 0) && html`<${Editor} doc=${doc} selected=${selected}
            currentLine=${currentLine} tap=${tap.current} actions=${actions} saveState=${saveState}
            runningJob=${isBusy(entry, library)} />`}
          ${entry && tab === 'repair' && html`<${Repair} region=${region} setRegion=${setRegion} cues=${cues}
            repair=${repair} onRun=${onRun} onAccept=${onAccept} onReject=${onReject} onPauseQueue=${onPauseQueue} />`}
        </div>
      </main>
      ${dialog === 'cloud' && html`<${CloudSettings} cloud=${cloud} setCloud=${setCloud} onClose=${() => setDialog(null)} />`}
      ${dialog === 'performance' && html`<${PerformanceSettings} onClose=${() => setDialog(null)} />`}
      ${dialog === 'help' && html`<${ShortcutHelp} onClose=${() => setDialog(null)} />`}
      ${dialog === 'paste' && html`<${PasteLyrics} onPaste=${(text) => readLyrics(() => api.readLrc(text))}
        onClose=${() => setDialog(null)} />`}
    </div>`;
}
