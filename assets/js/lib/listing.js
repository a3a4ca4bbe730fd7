// The library listing as the page keeps it: entries by id in listing
// order, merged from the answers of GET /api/library?since=<revision>.
// `songs` counts changes of which songs are listed (added or removed), so
// that orders which depend only on names and dates are computed again only
// then.

function indexOf(entries) {
  return new Map(entries.map((entry, i) => [entry.id, i]));
}

function whole(answer, songs) {
  const entries = Array.isArray(answer.entries) ? answer.entries : [];
  return { revision: typeof answer.revision === 'string' ? answer.revision : '', entries, index: indexOf(entries),
    paused: answer.paused, active: answer.active, counts: answer.counts, songs };
}

// The listing after `answer`. A full answer (or one without a revision,
// from a service that keeps none) replaces everything; otherwise changed
// entries replace theirs in place, new ones go to the end and removed ones
// leave.
export function mergeListing(previous, answer) {
  const songs = previous ? previous.songs + 1 : 1;
  if (!previous || answer.full !== false || typeof answer.revision !== 'string') return whole(answer, songs);
  const removed = new Set(Array.isArray(answer.removed) ? answer.removed : []);
  let entries = previous.entries.slice();
  let added = false;
  for (const entry of Array.isArray(answer.entries) ? answer.entries : []) {
    const at = previous.index.get(entry.id);
    if (at === undefined) {
      entries.push(entry);
      added = true;
    } else {
      entries[at] = entry;
    }
    removed.delete(entry.id);
  }
  const gone = [...removed].some((id) => previous.index.has(id));
  if (gone) entries = entries.filter((entry) => !removed.has(entry.id));
  const reshaped = added || gone;
  return { revision: answer.revision, entries, index: reshaped ? indexOf(entries) : previous.index,
    paused: answer.paused, active: answer.active, counts: answer.counts,
    songs: reshaped ? songs : previous.songs };
}

export function entryById(listing, id) {
  if (!listing || id == null) return null;
  const at = listing.index.get(id);
  return at === undefined ? null : listing.entries[at];
}
