// The real things a browser journey needs: the service binary with a fresh
// data folder, the gateway simulator, media made by ffmpeg, and Debian's
// chromium driven headless by playwright-core. Everything made lives in one
// temporary folder that `close()` removes.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (CTest sets it)`);
  return value;
};

export const CHROMIUM = process.env.KELVO_CHROMIUM || '/usr/bin/chromium';
export const KEY = 'token_ui_abcdefghijklmnopqrstuvwxyz';

// Waits until `read()` gives a truthy value (polled every 50 ms), which it
// returns; fails with `what` when `timeout` ms pass first.
export async function waitFor(read, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await read();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Reads lines of a child's standard output until one starts with `prefix`.
function readyLine(child, prefix, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const fail = (why) => reject(new Error(`${what} did not start: ${why}`));
    child.once('exit', (code) => fail(`exit ${code}`));
    child.once('error', fail);
    lines.on('line', (line) => {
      if (line.startsWith(prefix)) resolve(line.slice(prefix.length).trim().split(/\s+/).map(Number));
    });
  });
}

export class Service {
  constructor(home) {
    this.home = home;
  }

  async start() {
    mkdirSync(this.home, { recursive: true });
    const childEnv = { ...process.env, HOME: this.home, XDG_CONFIG_HOME: path.join(this.home, 'config'),
      KELVO_ASSET_ROOT: env('KELVO_ASSET_ROOT') };
    delete childEnv.KELVO_PORT;
    if (this.port) childEnv.KELVO_PORT = String(this.port);  // a restart keeps the address
    this.child = spawn(env('KELVO_BINARY'), [], { env: childEnv, stdio: ['ignore', 'pipe', 'inherit'] });
    [this.port] = await readyLine(this.child, 'KELVO_READY ', 'service');
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGKILL');
    await exited;
  }

  dataDir() { return path.join(this.home, 'config', 'KelvoLyrics'); }

  async get(route) {
    const answer = await fetch(this.url + route);
    return answer.json();
  }

  async post(route, body) {
    const answer = await fetch(this.url + route, { method: 'POST', body: JSON.stringify(body) });
    return { status: answer.status, body: await answer.json() };
  }

  storedProject() {
    const file = path.join(this.dataDir(), 'studio-project-v3.json');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  storedRecord(mediaId) {
    return JSON.parse(readFileSync(path.join(this.dataDir(), 'song-cache-v3', `${mediaId}.json`), 'utf8'));
  }
}

export class GatewaySim {
  async start(script = {}) {
    this.child = spawn(env('KELVO_GATEWAY_SIM'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
    [this.port] = await readyLine(this.child, 'GATEWAY_SIM_READY ', 'gateway simulator');
    this.url = `http://127.0.0.1:${this.port}`;
    await this.script(script);
    return this;
  }

  async script(script) {
    const answer = await fetch(`${this.url}/_sim/script`, { method: 'POST', body: JSON.stringify(script) });
    if (answer.status !== 200) throw new Error(`simulator refused the script: ${await answer.text()}`);
  }

  async state() { return (await fetch(`${this.url}/_sim/state`)).json(); }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGKILL');
    await exited;
  }
}

// A short tone made by ffmpeg: `seconds` long; `.mp4` files get a small
// picture too. Quiet stretches every other second give the waveform shape.
export function makeMedia(file, seconds, { silent = false } = {}) {
  mkdirSync(path.dirname(file), { recursive: true });
  const audio = silent ? `anullsrc=r=8000:cl=mono:d=${seconds}`
    : `sine=frequency=440:sample_rate=22050:duration=${seconds},volume='if(lt(mod(t,2),1),1,0.2)':eval=frame`;
  const args = ['-v', 'error', '-y', '-f', 'lavfi', '-i', audio];
  if (file.endsWith('.mp4')) {
    args.push('-f', 'lavfi', '-i', `testsrc=size=160x90:rate=10:duration=${seconds}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest');
  }
  args.push(file);
  execFileSync('ffmpeg', args);
  return file;
}

// One journey's world: a temporary folder, and whatever it starts.
export class World {
  constructor() {
    this.dir = mkdtempSync(path.join(tmpdir(), 'kelvo-ui-'));
    this.children = [];
  }

  path(...parts) { return path.join(this.dir, ...parts); }

  // A service with a fresh data folder under `home` (a name in the world).
  async service(home = 'home') {
    const service = await new Service(this.path(home)).start();
    this.children.push(service);
    return service;
  }

  async sim(script) {
    const sim = await new GatewaySim().start(script);
    this.children.push(sim);
    return sim;
  }

  // Debian's chromium, headless, with a fresh profile of its own.
  async browser() {
    const require = createRequire(path.join(env('KELVO_UI_MODULES'), 'index.js'));
    const { chromium } = require('playwright-core');
    this.context = await chromium.launchPersistentContext(this.path('profile'), {
      executablePath: CHROMIUM,
      headless: true,
      acceptDownloads: true,
      viewport: { width: 1440, height: 900 },
      locale: 'zh-CN',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
    });
    return this.context;
  }

  async close() {
    if (this.context) await this.context.close().catch(() => {});
    for (const child of this.children) await child.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// Folder for screenshots under the build folder.
export function artifactDir() {
  const dir = env('KELVO_UI_ARTIFACTS');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// A page of the interface with the cloud settings filled in for the
// simulator (no trims, so that short songs can be recognised).
export async function openWithCloud(world, service, sim) {
  const page = await (world.context || await world.browser()).newPage();
  await page.goto(`${service.url}/`);
  await page.click('[data-testid=open-cloud]');
  await page.fill('[data-testid=cloud-serviceUrl]', sim.url);
  await page.fill('[data-testid=cloud-key]', KEY);
  await page.fill('[data-testid=cloud-customerId]', '1001');
  await page.fill('[data-testid=cloud-trimHead]', '0');
  await page.fill('[data-testid=cloud-trimTail]', '0');
  await page.click('[data-testid=dialog-close]');
  return page;
}

// Recognises the songs named (rows of the list) and waits until each is ready.
export async function recognise(page, names) {
  for (const name of names) {
    await page.locator('[data-testid=song-row]', { hasText: name }).locator('input[type=checkbox]').check();
  }
  await page.click('[data-testid=start]');
  for (const name of names) {
    await waitFor(async () => (await page.locator('[data-testid=song-row]', { hasText: name })
      .locator('[data-testid=song-status]').textContent()).startsWith('已完成'), `${name} ready`, 60000);
  }
}
