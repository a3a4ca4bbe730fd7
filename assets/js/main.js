import { html, render } from '../vendor/preact-htm.module.js';
import { App } from './ui/app.js';

render(html`<${App} />`, document.getElementById('app'));
