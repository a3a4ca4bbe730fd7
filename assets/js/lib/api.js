// The service's JSON API. Failures carry the service's own message, or a
// clear one of ours when the service cannot be reached.
export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

export const UNREACHABLE = '无法连接 Kelvo 服务，请确认它仍在运行。';

// A JSON body, or `raw` bytes sent as they are (text or a file).
function request(method, body, raw) {
  if (raw !== undefined) {
    const type = typeof raw === 'string' ? 'text/plain;charset=utf-8' : 'application/octet-stream';
    return { method, headers: { 'Content-Type': type }, body: raw, cache: 'no-store' };
  }
  return { method, headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body), cache: 'no-store' };
}

// The answer's text, or an ApiError.
async function fetchText(method, route, body, raw) {
  let answer;
  try {
    answer = await fetch(route, request(method, body, raw));
  } catch {
    throw new ApiError(UNREACHABLE, 0);
  }
  const text = await answer.text();
  let data = null;
  if (!answer.ok) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!answer.ok) throw new ApiError((data && data.error) || `服务返回错误（${answer.status}）`, answer.status);
  return text;
}

async function call(method, route, body, raw) {
  const text = await fetchText(method, route, body, raw);
  return text ? JSON.parse(text) : null;
}

export const api = {
  library: () => call('GET', '/api/library'),
  // What changed since a revision of the listing, as text: a poll compares
  // it with the last one before parsing.
  librarySince: (revision) => fetchText('GET', `/api/library?since=${encodeURIComponent(revision)}`),
  addPaths: (paths) => call('POST', '/api/library/add', { paths }),
  addFolder: (folder, recursive, importLrc) => call('POST', '/api/library/add-folder',
    importLrc ? { folder, recursive, importLrc: true } : { folder, recursive }),
  // The lines of a lyric text: pasted text or a chosen file's bytes.
  readLrc: (textOrFile) => call('POST', '/api/lrc/read', undefined, textOrFile),
  siblingLrc: (songId) => call('GET', `/api/library/lrc/${encodeURIComponent(songId)}`),
  remove: (ids) => call('POST', '/api/library/remove', { ids }),
  start: (ids, options) => call('POST', '/api/library/start', { ids, ...options }),
  pause: () => call('POST', '/api/library/pause', {}),
  cancel: (jobId) => call('POST', `/api/jobs/${encodeURIComponent(jobId)}/cancel`),
  job: (jobId) => call('GET', `/api/jobs/${encodeURIComponent(jobId)}`),
  lyrics: (mediaId) => call('GET', `/api/cache/${mediaId}`),
  save: (mediaId, result, clearLyrics = false) => call('POST', '/api/cache/save', { mediaId, result, clearLyrics }),
  waveform: (mediaId) => call('GET', `/api/waveform/${mediaId}`),
  repair: (body) => call('POST', '/api/lyrics/repair', body),
  cloudCheck: (cloud) => call('POST', '/api/cloud/check', cloud),
  performance: () => call('GET', '/api/performance'),
  setPerformance: (change) => call('POST', '/api/performance', change),
  state: () => call('GET', '/api/state'),
  saveState: (project) => call('POST', '/api/state', { project }),
};
