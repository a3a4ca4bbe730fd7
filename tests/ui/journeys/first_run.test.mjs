// First run: an empty library, the cloud settings with the account check
// (good key, refused key, malformed key), the key never stored, and the
// performance and shortcut dialogs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { World, KEY, waitFor } from '../support/harness.mjs';

test('first run and cloud account check', { timeout: 180000 }, async (t) => {
  const world = new World();
  t.after(() => world.close());
  const sim = await world.sim({ token: KEY, account: { recognitionReady: true, name: '测试账户' } });
  const service = await world.service();
  const page = await (await world.browser()).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // Refused requests are expected here; script errors never are.
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()));

  await page.goto(`${service.url}/`);
  await page.getByText('曲库是空的').waitFor();
  assert.equal(await page.locator('[data-testid=start]').isDisabled(), true);

  await page.click('[data-testid=open-cloud]');
  await page.fill('[data-testid=cloud-serviceUrl]', sim.url);
  await page.fill('[data-testid=cloud-customerId]', '1001');
  const result = page.locator('[data-testid=cloud-check-result]');
  const check = async (key, expected) => {
    await page.fill('[data-testid=cloud-key]', key);
    await page.click('[data-testid=cloud-check]');
    await waitFor(async () => (await result.textContent()).includes(expected), `check result "${expected}"`);
  };
  await check(KEY, '已连接 · 账户可用 · 测试账户');
  await check('wrong_key_abcdefghijklmnop', '登录已过期或账号已停用，请重新登录。');
  await check('short', '请登录云端识别服务。');
  await check(KEY, '账户可用');
  const me = (await sim.state()).requests.filter((r) => r.route === '/v1/me' || r.target === '/v1/me');
  assert.equal(me.length, 3, 'the malformed key never reached the gateway');

  // The settings are kept with the project; the key never is, also when
  // the project is written while the key is in the form.
  await page.selectOption('[data-testid=cloud-region]', 'singapore');
  await waitFor(() => service.storedProject().includes('singapore') && service.storedProject().includes(sim.url),
    'project state with the service address and region');
  assert.ok(!service.storedProject().includes(KEY));
  assert.ok(!JSON.stringify(await service.get('/api/state')).includes(KEY));
  await page.reload();
  await page.click('[data-testid=open-cloud]');
  assert.equal(await page.inputValue('[data-testid=cloud-serviceUrl]'), sim.url);
  assert.equal(await page.inputValue('[data-testid=cloud-customerId]'), '1001');
  assert.equal(await page.inputValue('[data-testid=cloud-region]'), 'singapore');
  assert.equal(await page.inputValue('[data-testid=cloud-key]'), '');
  await page.keyboard.press('Escape');

  // Performance settings show the service's view and change the profile.
  await page.click('[data-testid=open-performance]');
  await page.getByText('识别由云端服务处理').waitFor();
  await page.selectOption('[data-testid=perf-profile]', 'playback');
  await waitFor(async () => (await service.get('/api/performance')).settings.profile === 'playback', 'profile saved');
  await page.keyboard.press('Escape');

  // "?" lists the shortcuts.
  await page.keyboard.press('?');
  await page.locator('[data-testid=shortcut-help]').getByText('撤销上次打点').waitFor();
  assert.deepEqual(errors, []);
});
