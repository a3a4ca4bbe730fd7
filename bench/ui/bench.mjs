// Figures of the interface with a large library (see run.sh).
import { closeSync, openSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { World, makeMedia, KEY } from '../../tests/ui/support/harness.mjs';

const SONGS = Number(process.argv[2] || 5000);
const RUNS = 9;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const world = new World();
try {
  const folder = world.path('songs');
  mkdirSync(folder);
  for (let i = 0; i < SONGS - 1; i++) closeSync(openSync(path.join(folder, `歌曲 ${String(i).padStart(4, '0')}.mp3`), 'w'));
  const busy = makeMedia(path.join(folder, 'zz 正在识别.mp3'), 30);
  const sim = await world.sim({ statuses: ['running'] });
  const service = await world.service();
  const added = await service.post('/api/library/add-folder', { folder, recursive: false });
  const count = added.body.added.length;
  console.error(`library holds ${count} songs`);
  const context = await world.browser();

  // Navigation to a list that shows its rows and answers input.
  const loads = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await context.newPage();
    await page.goto(`${service.url}/`, { waitUntil: 'commit' });
    const ready = await page.waitForFunction((n) => {
      const counts = document.querySelector('[data-testid=counts]');
      return document.querySelector('[data-testid=song-row]') && counts && counts.textContent.includes(`共 ${n} 首`)
        && new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()))));
    }, count, { polling: 'raf' });
    loads.push(await ready.jsonValue());
    console.error(`load ${run + 1}: ${loads[run].toFixed(0)} ms`);
    await page.close();
  }

  // One poll cycle while a job runs: main-thread task time between polls.
  const cloud = { model: 'lyrics-service', serviceUrl: sim.url, key: KEY, customerId: 1001, trimHead: 0, trimTail: 0 };
  const listed = await service.get('/api/library');
  const busyId = listed.entries.find((e) => e.name === path.basename(busy)).id;
  await service.post('/api/library/start', { ids: [busyId], engine: 'cloud', cloud });
  const page = await context.newPage();
  await page.goto(`${service.url}/`);
  await page.locator('[data-testid=song-list][data-polling=on]').waitFor();
  console.error('a job runs; measuring poll cycles');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const cycles = [];
  let pending = null;
  page.on('response', (r) => { if (r.url().endsWith('/api/library') && pending) pending(); });
  const nextPoll = () => new Promise((resolve) => { pending = resolve; });
  await nextPoll();
  for (let i = 0; i < RUNS; i++) {
    const before = await taskSeconds();
    await nextPoll();
    // Let the answer be parsed and rendered before reading the figure.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
    cycles.push((await taskSeconds() - before) * 1000);
  }
  const listing = await fetch(`${service.url}/api/library`).then((r) => r.text());
  console.log(`interface with ${count} songs (listing ${(listing.length / 1e6).toFixed(1)} MB), headless chromium, ${RUNS} runs, median (min-max)`);
  console.log(`  navigation to interactive list: ${median(loads).toFixed(0)} ms (${Math.min(...loads).toFixed(0)}-${Math.max(...loads).toFixed(0)})   target < 300 ms`);
  console.log(`  main-thread work per poll cycle: ${median(cycles).toFixed(1)} ms (${Math.min(...cycles).toFixed(1)}-${Math.max(...cycles).toFixed(1)})   target < 50 ms`);
} finally {
  await world.close();
}
