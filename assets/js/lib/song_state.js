// How a library entry reads in the interface.
const VIDEO = ['.mp4', '.m4v', '.mov', '.mkv', '.webm', '.avi'];

export const isVideo = (name) => VIDEO.some((ext) => name.toLowerCase().endsWith(ext));

// The entry's job is running now, or waiting in the queue.
export const isBusy = (entry, library) =>
  entry.status === 'queued' || entry.status === 'running' || (library && library.active && library.active === entry.jobId);

export const isRunning = (entry, library) => Boolean(library && library.active && library.active === entry.jobId);

// Something is queued or running, so the list is worth polling.
export const queueBusy = (library) =>
  Boolean(library && (library.active || (library.counts && (library.counts.queued > 0 || library.counts.running > 0))));

// The status text and its tone for a row. A song of a paused batch that
// has not finished reads as paused rather than never recognised.
export function statusLabel(entry, library, pausedBatch) {
  if (isRunning(entry, library)) return { text: `识别中 ${entry.progress ?? 0}%`, tone: 'running' };
  switch (entry.status) {
    case 'queued': return { text: library && library.paused ? '已暂停排队' : '排队中', tone: 'queued' };
    case 'running': return { text: `补识别中 ${entry.progress ?? 0}%`, tone: 'running' };
    case 'ready': return { text: `已完成 · ${entry.cueCount ?? 0} 行`, tone: 'ready' };
    case 'failed': return { text: '失败', tone: 'failed' };
    default:
      if (library && library.paused && pausedBatch && pausedBatch.has(entry.id)) return { text: '已暂停', tone: 'queued' };
      return { text: '未识别', tone: 'waiting' };
  }
}
