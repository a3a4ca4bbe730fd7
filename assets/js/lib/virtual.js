// The rows of a long list that a scrolled viewport shows, with a few extra
// on each side so that scrolling never shows a gap.
export function visibleRange(scrollTop, viewportHeight, rowHeight, count, overscan = 6) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan);
  return { first, last: Math.max(first, last) };
}
