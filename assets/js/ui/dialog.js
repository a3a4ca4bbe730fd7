// A dialog over the page: closed by its button, a click beside it or Esc
// (the keyboard handler closes whichever is open).
import { html } from '../../vendor/preact-htm.module.js';

export function Dialog({ title, onClose, children, testid }) {
  return html`<div class="backdrop" onClick=${onClose}>
    <div class="dialog" role="dialog" aria-label=${title} data-testid=${testid} onClick=${(e) => e.stopPropagation()}>
      <header><h2>${title}</h2><button class="btn ghost small" onClick=${onClose} data-testid="dialog-close">关闭</button></header>
      ${children}
    </div></div>`;
}
