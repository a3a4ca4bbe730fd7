// The service's JSON API. Failures carry the service's own message, or a
// clear one of ours when the service cannot be reached.
export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

export const UNREACHABLE = '无法连接 Kelvo 服务，请确认它仍在运行。';

// The answer's text, or an ApiError.
async function fetchText(method, route, body) {
  let answer;
  try {
    answer = await fetch(route, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
    });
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

async function call(method, route, body) {
  const text = await fetchText(method, route, body);
  return text ? JSON.parse(text) : null;
}

export const api = {
  library: () => call('GET', '/api/library'),
  // The listing's text: a poll compares it with the last one before parsing.
  libraryText: () => fetchText('GET', '/api/library'),
  addPaths: (paths) => call('POST', '/api/library/add', { paths }),
  addFolder: (folder, recursive) => call('POST', '/api/library/add-folder', { folder, recursive }),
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
