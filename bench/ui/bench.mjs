// Figures of the interface with a large library (see run.sh), for this page
// and, given a second asset root, for another page on the same data in the
// same run.
import { closeSync, openSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, KEY } from '../../tests/ui/support/harness.mjs';

const SONGS = Number(process.argv[2] || 50000);
const SMALL = Number(process.env.UI_BENCH_SMALL || 5000);
const pages = [['this page', process.env.KELVO_ASSET_ROOT]];
if (process.argv[3]) pages.push([`page at ${process.env.UI_BENCH_BASELINE_NAME || 'baseline'}`, path.resolve(process.argv[3])]);
const RUNS = 7;
const BATCH = 10;
const FOLDER_SONGS = 5000;   // what one folder import takes
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values, digits = 0) => values.length
  ? `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)})` : 'n/a';

// A library of `count` songs: empty files (registration takes them) in
// folders of 5,000, and the batch of real songs that the gateway keeps
// running.
async function buildLibrary(world, name, count) {
  const service = await world.service(`${name}-home`);
  const root = world.path(name);
  for (let start = 0; start < count - BATCH; start += FOLDER_SONGS) {
    const folder = path.join(root, `唱片 ${start / FOLDER_SONGS}`);
    mkdirSync(folder, { recursive: true });
    for (let i = start; i < Math.min(start + FOLDER_SONGS, count - BATCH); i++) {
      closeSync(openSync(path.join(folder, `歌曲 ${String(i).padStart(5, '0')} Ｍｉｘ.mp3`), 'w'));
    }
    const added = await service.post('/api/library/add-folder', { folder, recursive: false });
    if (added.status !== 200) throw new Error(`import failed: ${JSON.stringify(added.body)}`);
  }
  const batch = [];
  for (let i = 0; i < BATCH; i++) batch.push(makeMedia(path.join(root, '现场', `现场 ${i}.mp3`), 20));
  await service.post('/api/library/add', { paths: batch });
  const entries = (await service.get('/api/library')).entries;
  const ids = entries.filter((e) => e.name.startsWith('现场 ')).map((e) => e.id);
  await service.stop();
  return { service, ids, count: entries.length };
}

async function withService(library, assets, work) {
  process.env.KELVO_ASSET_ROOT = assets;
  // A new port each time: Node's fetch keeps its connections to an address
  // and waits for them forever once the service behind it was stopped.
  library.service.port = undefined;
  await library.service.start();
  try { return await work(library.service); } finally { await library.service.stop(); }
}

// From navigation to a list that shows its rows and answers input.
async function loadTimes(context, url, count) {
  const loads = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'commit' });
    const ready = await page.waitForFunction((n) => {
      const counts = document.querySelector('[data-testid=counts]');
      return document.querySelector('[data-testid=song-row]') && counts && counts.textContent.includes(`共 ${n} 首`)
        && new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()))));
    }, count, { polling: 'raf', timeout: 120000 });
    loads.push(await ready.jsonValue());
    await page.close();
  }
  return loads;
}

// One keystroke at a time into the search box, each timed from the input
// event to the frame after the list changed; none where there is no box.
async function keystrokes(page) {
  if (!await page.locator('[data-testid=search]').count()) return [];
  return page.evaluate(async () => {
    const box = document.querySelector('[data-testid=search]');
    const times = [];
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    for (const query of ['歌', '歌曲', '歌曲 1', '歌曲 12', '歌曲 123', 'ｍｉｘ', 'mix 0', '', '唱片 3', '']) {
      const start = performance.now();
      box.value = query;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      times.push(performance.now() - start);
      await frame();
    }
    return times;
  });
}

// Frames dropped while the list is scrolled from top to bottom, five
// viewports a frame.
async function scrolling(page) {
  return page.evaluate(async () => {
    const list = document.querySelector('[data-testid=song-list]');
    list.scrollTop = 0;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await frame();
    let last = await frame();
    let frames = 0;
    let dropped = 0;
    while (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
      list.scrollTop += list.clientHeight * 5;
      const now = await frame();
      frames += 1;
      dropped += Math.max(0, Math.round((now - last) / (1000 / 60)) - 1);
      last = now;
    }
    if (!document.querySelector('[data-testid=song-row]')) throw new Error('no rows at the bottom');
    return { frames, dropped };
  });
}

// Main-thread task time and bytes received per poll cycle while the batch runs.
async function pollCycles(context, service, ids, sim) {
  const cloud = { model: 'lyrics-service', serviceUrl: sim.url, key: KEY, customerId: 1001, trimHead: 0, trimTail: 0 };
  const started = await service.post('/api/library/start', { ids, engine: 'cloud', cloud });
  if (started.status >= 300) throw new Error(`start failed: ${JSON.stringify(started.body)}`);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('Network.enable');
  const urls = new Map();
  let pending = null;
  let bytes = 0;
  cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e.response.url));
  cdp.on('Network.loadingFinished', (e) => {
    if (!new URL(urls.get(e.requestId) || 'http://x/').pathname.endsWith('/api/library')) return;
    bytes = e.encodedDataLength;
    if (pending) pending();
  });
  const nextPoll = () => new Promise((resolve) => { pending = resolve; });
  await page.goto(`${service.url}/`);
  await page.locator('[data-testid=song-list][data-polling=on]').waitFor({ timeout: 120000 });
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await nextPoll();
  const work = [];
  const sizes = [];
  for (let i = 0; i < RUNS; i++) {
    const before = await taskSeconds();
    await nextPoll();
    // Let the answer be parsed and rendered before reading the figure.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
    work.push((await taskSeconds() - before) * 1000);
    sizes.push(bytes / 1000);
  }
  const result = { work, sizes, keys: await keystrokes(page), scroll: await scrolling(page) };
  await cdp.detach();
  await page.close();
  return result;
}

const world = new World();
try {
  const sim = await world.sim({ statuses: ['running'] });
  console.error(`building libraries of ${SONGS} and ${SMALL} songs`);
  const large = await buildLibrary(world, 'large', SONGS);
  const small = await buildLibrary(world, 'small', SMALL);
  const context = await world.browser();
  const figures = [];
  for (const [label, assets] of pages) {
    console.error(`measuring ${label}`);
    const row = { label };
    await withService(large, assets, async (service) => {
      row.loads = await loadTimes(context, `${service.url}/`, large.count);
      Object.assign(row, await pollCycles(context, service, large.ids, sim));
    });
    await withService(small, assets, async (service) => {
      const page = await context.newPage();
      await page.goto(`${service.url}/`);
      await page.locator('[data-testid=song-row]').first().waitFor();
      row.smallScroll = await scrolling(page);
      await page.close();
    });
    figures.push(row);
  }
  const line = (name, target, value) => console.log(`  ${name.padEnd(44)}${figures.map((f) => value(f).padEnd(26)).join('')}${target}`);
  console.log(`interface with ${large.count} songs (a batch of ${BATCH} running), headless chromium, median (min-max) of ${RUNS}`);
  console.log(`  ${''.padEnd(44)}${figures.map((f) => f.label.padEnd(26)).join('')}target`);
  line('page ready to use, ms', '< 1500', (f) => spread(f.loads));
  line('list shown per search keystroke, ms', '< 50', (f) => spread(f.keys, 1));
  line('main-thread work per poll cycle, ms', '< 16', (f) => spread(f.work, 1));
  line('bytes per poll cycle, KB', '< 100', (f) => spread(f.sizes, 1));
  line(`frames dropped scrolling, ${large.count} songs`, '', (f) => `${f.scroll.dropped} of ${f.scroll.frames}`);
  line(`frames dropped scrolling, ${small.count} songs`, '', (f) => `${f.smallScroll.dropped} of ${f.smallScroll.frames}`);
} catch (error) {
  // Printed before the world closes: a failure inside the browser can keep
  // the close from ending.
  console.error(error);
  process.exitCode = 1;
} finally {
  await world.close();
}
