// Keyboard shortcuts: what the help overlay lists and what a key press means.
export const SHORTCUTS = [
  ['空格', '播放 / 暂停'],
  ['↑ / ↓', '上一行 / 下一行'],
  ['Enter', '从选中行开始播放'],
  ['← / →', '后退 / 前进 2 秒'],
  ['T', '打点：选中行从播放位置开始，并移到下一行'],
  ['Shift+T', '撤销上次打点'],
  ['[ / ]', '选中行开始 −0.1 / +0.1 秒（Shift ±0.5，Alt ±0.05）'],
  ['; / \'', '选中行结束 −0.1 / +0.1 秒（Shift ±0.5，Alt ±0.05）'],
  ['A', '在选中行后添加一行'],
  ['S', '拆分选中行'],
  ['J', '与下一行合并'],
  ['Delete', '删除选中行'],
  ['N', '跳到下一处待核对'],
  ['M', '标记已核对'],
  ['Ctrl+Z', '撤销'],
  ['Ctrl+Shift+Z / Ctrl+Y', '重做'],
  ['Ctrl+S', '保存歌词'],
  ['Ctrl+E', '导出 LRC'],
  ['?', '显示这张快捷键表'],
  ['Esc', '关闭对话框'],
];

function step(event) {
  if (event.shiftKey) return 0.5;
  if (event.altKey) return 0.05;
  return 0.1;
}

// The action a key press asks for, as [name, argument], or null. Plain keys
// count only outside text fields; Ctrl combinations count everywhere.
export function actionFor(event, inTextField) {
  const key = event.key;
  const ctrl = event.ctrlKey || event.metaKey;
  if (ctrl) {
    const k = key.toLowerCase();
    if (k === 'z') return event.shiftKey ? ['redo'] : ['undo'];
    if (k === 'y') return ['redo'];
    if (k === 's') return ['save'];
    if (k === 'e') return ['exportLrc'];
    return null;
  }
  if (key === 'Escape') return ['escape'];
  if (inTextField) return null;
  switch (event.code) {
    case 'BracketLeft': return ['nudge', 'start', -step(event)];
    case 'BracketRight': return ['nudge', 'start', step(event)];
    case 'Semicolon': return ['nudge', 'end', -step(event)];
    case 'Quote': return ['nudge', 'end', step(event)];
    default: break;
  }
  switch (key) {
    case '?': return ['help'];
    case ' ': return ['playPause'];
    case 'ArrowUp': return ['move', -1];
    case 'ArrowDown': return ['move', 1];
    case 'ArrowLeft': return ['skip', -2];
    case 'ArrowRight': return ['skip', 2];
    case 'Enter': return ['playLine'];
    case 't': return ['tap'];
    case 'T': return ['undoTap'];
    case 'a': case 'A': return ['addLine'];
    case 's': case 'S': return ['split'];
    case 'j': case 'J': return ['join'];
    case 'Delete': return ['remove'];
    case 'n': case 'N': return ['nextReview'];
    case 'm': case 'M': return ['markChecked'];
    default: return null;
  }
}
