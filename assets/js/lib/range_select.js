// Ticking songs in the list: one at a time, or with Shift every song shown
// between the last one ticked (the anchor) and this one, all set to what
// this one becomes.
export function tick(selection, shownIds, anchor, id, range) {
  const next = new Set(selection);
  const on = !selection.has(id);
  const from = range && anchor != null ? shownIds.indexOf(anchor) : -1;
  const to = from >= 0 ? shownIds.indexOf(id) : -1;
  if (to < 0) {
    if (on) next.add(id); else next.delete(id);
    return { selection: next, anchor: id };
  }
  for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
    if (on) next.add(shownIds[i]); else next.delete(shownIds[i]);
  }
  return { selection: next, anchor };
}
