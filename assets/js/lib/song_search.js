// Finding songs in a large library: the search text folded once per entry,
// the status groups of the filter, and the orders of the list. A keystroke
// costs one pass over folded keys; sorting happens when songs are added or
// removed, never per keystroke or poll.

// Folds away letter case and the full-width/half-width difference.
export const fold = (text) => String(text ?? '').normalize('NFKC').toLowerCase();

// Folded name and folder of an entry, computed once per entry object: a
// poll replaces only the entries it changes, so the rest keep theirs.
const keys = new WeakMap();
export function searchKey(entry) {
  let key = keys.get(entry);
  if (key === undefined) {
    const path = String(entry.path ?? '');
    const folder = path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    key = `${fold(entry.name)}\n${fold(folder)}`;
    keys.set(entry, key);
  }
  return key;
}

export const STATUS_FILTERS = [
  { key: 'all', label: '全部' },
  { key: 'waiting', label: '待识别' },
  { key: 'busy', label: '排队中' },
  { key: 'ready', label: '已完成' },
  { key: 'failed', label: '失败' },
];

// The filter group of an entry's listed status.
export function statusGroup(status) {
  switch (status) {
    case 'queued': case 'running': return 'busy';
    case 'ready': return 'ready';
    case 'failed': return 'failed';
    default: return 'waiting';
  }
}

export const SORTS = [
  { key: 'added', label: '按添加顺序' },
  { key: 'newest', label: '最近添加在前' },
  { key: 'name', label: '按名称' },
  { key: 'status', label: '按状态' },
];

const STATUS_ORDER = ['busy', 'failed', 'waiting', 'ready'];
const names = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });
const added = (entry) => (typeof entry.addedAt === 'number' ? entry.addedAt : 0);

// Positions in `entries` in a sort order that depends on names and dates
// only, which polls never change: it holds until songs are added or removed.
// Ties keep the listing order.
export function sortOrder(entries, sort) {
  const order = entries.map((_, i) => i);
  if (sort === 'name') {
    const folded = entries.map((e) => fold(e.name));
    return order.sort((a, b) => names.compare(folded[a], folded[b]));
  }
  if (sort === 'newest') return order.sort((a, b) => added(entries[b]) - added(entries[a]));
  if (sort === 'added') return order.sort((a, b) => added(entries[a]) - added(entries[b]));
  return order;
}

// The entries, taken in `order`, that pass the filter; sorted by status
// they are grouped (running and queued first, finished last), each group in
// `order`.
export function shownEntries(entries, order, { query = '', status = 'all', sort = 'added' } = {}) {
  const needle = fold(query).trim();
  const passes = (entry) => (status === 'all' || statusGroup(entry.status) === status)
    && (!needle || searchKey(entry).includes(needle));
  const shown = [];
  if (sort !== 'status') {
    for (const i of order) if (passes(entries[i])) shown.push(entries[i]);
    return shown;
  }
  const groups = STATUS_ORDER.map(() => []);
  for (const i of order) {
    const entry = entries[i];
    if (passes(entry)) groups[STATUS_ORDER.indexOf(statusGroup(entry.status))].push(entry);
  }
  return shown.concat(...groups);
}
