// Another site frames the interface: the framed page would send the clicks
// it tricks out of the user with the service's own Origin, so the browser
// must leave the frame without the interface.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { World, waitFor } from '../support/harness.mjs';

// A page on another port of this machine (another origin) that frames `target`.
async function framingSite(target) {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!DOCTYPE html><title>elsewhere</title>
<iframe id="framed" src="${target}" onload="window.framedLoaded = true" width="800" height="600"></iframe>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

test('the interface is never shown in another site\'s frame', { timeout: 120000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const service = await world.service();
  const site = await framingSite(`${service.url}/`);
  t.after(() => new Promise((resolve) => site.server.close(resolve)));
  const page = await (await world.browser()).newPage();
  const asked = [];
  page.on('request', (request) => asked.push(request.url()));
  const framedAnswer = page.waitForResponse((response) => response.url() === `${service.url}/`);

  await page.goto(site.url);
  // The service did answer the frame: the browser, told by the answer,
  // refused to show it.
  assert.equal((await framedAnswer).status(), 200);
  await waitFor(() => page.evaluate(() => window.framedLoaded === true), 'the frame to finish loading');
  // Its load event comes after every script the frame's document runs.
  assert.deepEqual(asked.filter((url) => url.startsWith(`${service.url}/js/`)), []);
  const frame = await (await page.$('#framed')).contentFrame();
  assert.notEqual(frame.url(), `${service.url}/`);
  assert.equal(await frame.locator('#app').count(), 0);
});
