// Ways lyrics come into the editor from a text: pasted into a dialog, a
// chosen LRC file, or the LRC beside the song. The service reads each
// (encodings, stamps, offset); the editor takes the lines it gives back.
import { html, useState } from '../../vendor/preact-htm.module.js';
import { Dialog } from './dialog.js';

export function PasteLyrics({ onPaste, onClose }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const paste = async () => {
    setBusy(true);
    const done = await onPaste(text);
    setBusy(false);
    if (done) onClose();
  };
  return html`<${Dialog} title="粘贴歌词" onClose=${onClose} testid="paste-dialog">
    <p class="muted">每行一句。带时间标签的 LRC 保留时间；纯文本的每一行都还没有时间，之后可用打点同步逐行打点。空行会被去掉。</p>
    <textarea class="paste" rows="14" value=${text} data-testid="paste-text" spellcheck="false"
      placeholder=${'[00:12.30]第一句歌词\n或者每行一句的纯文本'} onInput=${(e) => setText(e.currentTarget.value)}></textarea>
    <footer>
      <button class="btn primary" disabled=${busy || !text.trim()} onClick=${paste} data-testid="paste-apply">替换编辑器中的歌词</button>
      <span class="muted">可用“撤销”恢复原来的歌词。</span>
    </footer>
  </${Dialog}>`;
}

// The editor's buttons that read lyrics from a text.
export function LyricSources({ actions, disabled }) {
  const chosen = (event) => {
    const input = event.currentTarget;
    const file = input.files && input.files[0];
    // Cleared, so that choosing the same file again reads it again.
    input.value = '';
    if (file) actions.openLrcFile(file);
  };
  return html`
    <button class="btn" onClick=${actions.openPaste} disabled=${disabled} data-testid="paste-lyrics">粘贴歌词</button>
    <label class=${'btn file' + (disabled ? ' disabled' : '')} title="读取一个 .lrc 或文本文件">导入 LRC 文件
      <input type="file" accept=".lrc,.txt,text/plain" disabled=${disabled} onChange=${chosen} data-testid="lrc-file" /></label>
    <button class="btn" onClick=${actions.siblingLrc} disabled=${disabled} data-testid="sibling-lrc"
      title="读取歌曲文件旁边同名的 .lrc">读取同名 LRC</button>`;
}
