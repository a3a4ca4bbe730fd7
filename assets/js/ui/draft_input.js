// A field whose typing survives renders. The page renders on every poll
// that brings a change and on every playback frame, and a plain controlled
// input is set back to its value each time: what the user had typed but not
// yet committed (Enter, Tab, leaving the field) was lost. Here the typed
// text is kept as a draft until it is committed; then the owner's value
// takes over again.
import { html, useState } from '../../vendor/preact-htm.module.js';

export function DraftInput({ value, onCommit, inputRef, ...attributes }) {
  const [draft, setDraft] = useState(null);
  return html`<input ...${attributes} ref=${inputRef} value=${draft ?? value}
    onInput=${(e) => setDraft(e.currentTarget.value)}
    onChange=${(e) => { setDraft(null); onCommit(e.currentTarget.value); }} />`;
}
