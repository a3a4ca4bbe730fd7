// Dialogs: cloud settings with the account check, performance settings, and
// the keyboard shortcut list.
import { html, useEffect, useState } from '../../vendor/preact-htm.module.js';
import { api } from '../lib/api.js';
import { SHORTCUTS } from '../lib/shortcuts.js';
import { Dialog } from './dialog.js';

export function CloudSettings({ cloud, setCloud, onClose }) {
  const [check, setCheck] = useState(null);
  const [busy, setBusy] = useState(false);
  const field = (name, label, props = {}) => html`<label class="field"><span>${label}</span>
    <input value=${cloud[name] ?? ''} data-testid=${`cloud-${name}`} ...${props}
      onInput=${(e) => setCloud({ ...cloud, [name]: e.currentTarget.value })} /></label>`;
  const run = async () => {
    setBusy(true);
    setCheck(null);
    try {
      const answer = await api.cloudCheck({ model: 'lyrics-service', ...cloud });
      setCheck({ ok: true, answer });
    } catch (error) {
      setCheck({ ok: false, message: error.message });
    } finally {
      setBusy(false);
    }
  };
  const account = check && check.ok && check.answer.account;
  return html`<${Dialog} title="云端设置" onClose=${onClose} testid="cloud-dialog">
    ${field('serviceUrl', '服务地址', { placeholder: 'https://…' })}
    ${field('key', '登录密钥', { type: 'password', autocomplete: 'off' })}
    <label class="field"><span>区域</span><select value=${cloud.region} data-testid="cloud-region"
      onChange=${(e) => setCloud({ ...cloud, region: e.currentTarget.value })}>
      <option value="beijing">北京</option><option value="singapore">新加坡</option></select></label>
    ${field('customerId', '客户编号')}
    <label class="field"><span>识别语言</span><select value=${cloud.language} data-testid="cloud-language"
      onChange=${(e) => setCloud({ ...cloud, language: e.currentTarget.value })}>
      <option value="zh">普通话</option><option value="yue">粤语</option><option value="en">英语</option><option value="auto">自动</option></select></label>
    <div class="field-pair">
      ${field('trimHead', '跳过片头（秒）', { type: 'number', min: 0, max: 600 })}
      ${field('trimTail', '跳过片尾（秒）', { type: 'number', min: 0, max: 600 })}
    </div>
    <p class="muted">登录密钥只保存在本次打开的页面中，不写入工程文件。</p>
    <footer>
      <button class="btn primary" onClick=${run} disabled=${busy} data-testid="cloud-check">检查账户</button>
      <span data-testid="cloud-check-result" class=${check ? (check.ok ? 'ok' : 'bad') : ''}>
        ${busy && '正在检查…'}
        ${check && !check.ok && check.message}
        ${check && check.ok && `已连接 · ${check.answer.usable ? '账户可用' : '账户暂不可用'}${account && account.name ? ` · ${account.name}` : ''}${account && account.minutesLeft !== undefined ? ` · 剩余 ${account.minutesLeft} 分钟` : ''}`}
      </span>
    </footer>
  <//>`;
}

const PROFILES = [['auto', '自动'], ['analysis', '分析优先'], ['playback', '播放优先']];
const DEVICES = [['auto', '自动'], ['cpu', '仅用 CPU']];

export function PerformanceSettings({ onClose }) {
  const [info, setInfo] = useState(null);
  const [problem, setProblem] = useState('');
  useEffect(() => { api.performance().then(setInfo, (e) => setProblem(e.message)); }, []);
  const change = async (member, value) => {
    setProblem('');
    try { setInfo(await api.setPerformance({ [member]: value })); } catch (e) { setProblem(e.message); }
  };
  const hw = info && info.hardware;
  return html`<${Dialog} title="性能设置" onClose=${onClose} testid="performance-dialog">
    ${!info && !problem && html`<p class="muted">正在读取…</p>`}
    ${info && html`
      <label class="field"><span>性能模式</span><select value=${info.settings.profile} data-testid="perf-profile"
        onChange=${(e) => change('profile', e.currentTarget.value)}>${PROFILES.map(([v, t]) => html`<option value=${v}>${t}</option>`)}</select></label>
      <label class="field"><span>计算设备</span><select value=${info.settings.device} data-testid="perf-device"
        onChange=${(e) => change('device', e.currentTarget.value)}>${DEVICES.map(([v, t]) => html`<option value=${v}>${t}</option>`)}</select></label>
      <dl class="facts">
        <dt>处理器</dt><dd>${hw.cpuName || hw.processor || '未知'}</dd>
        <dt>核心</dt><dd>${hw.physicalCores ?? '?'} 物理 / ${hw.logicalCores ?? '?'} 逻辑</dd>
        <dt>内存</dt><dd>${hw.memoryGB} GB</dd>
        <dt>显卡</dt><dd>${(hw.gpus || []).length ? hw.gpus.map((g) => `${g.name} (${g.memoryGB} GB)`).join('，') : '未发现 NVIDIA 显卡'}</dd>
      </dl>
      <p class="muted" data-testid="perf-runtime">${info.runtime && info.runtime.message}</p>`}
    ${problem && html`<p class="bad">${problem}</p>`}
  <//>`;
}

export function ShortcutHelp({ onClose }) {
  return html`<${Dialog} title="键盘快捷键" onClose=${onClose} testid="shortcut-help">
    <table class="keys">${SHORTCUTS.map(([keys, what]) => html`<tr><td><kbd>${keys}</kbd></td><td>${what}</td></tr>`)}</table>
  <//>`;
}
