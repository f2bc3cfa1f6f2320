// The page of tunelink serve in Debian's headless Chromium, driven by playwright-core: it
// loads with the token and not without, its graphs gain points, an edit of "Performance Core
// Ratio" asks first and then changes MSR 0x1AD on the board, a refused value shows the
// allowed range. A screenshot of the page is kept under the build folder.
//
//   TUNELINK_TOOL, BOARDSIM_TOOL  the built programs
//   SCREENSHOT                    where the screenshot goes
//   CHROMIUM                      the browser (default: chromium on PATH)
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
let chromium;
try {
  ({chromium} = require('playwright-core'));
} catch (e) {
  throw new Error('playwright-core is missing: scripts/install-deps installs it (npm ci in tests/browser)');
}

const tunelink = process.env.TUNELINK_TOOL;
const boardsim = process.env.BOARDSIM_TOOL;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = childProcess.spawnSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'});
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no chromium on PATH (scripts/install-deps installs it; CHROMIUM names another)');
}

// `tunelink serve --port 0` on a fresh board; resolves with the URL it prints.
function startServe(state) {
  const serve = childProcess.spawn(tunelink, ['--state', state, 'serve', '--port', '0', '--interval', '0.2'],
                                   {stdio: ['ignore', 'pipe', 'pipe']});
  let log = '';
  serve.stderr.on('data', chunk => { log += chunk; });
  return new Promise((resolve, reject) => {
    let out = '';
    serve.stdout.on('data', chunk => {
      out += chunk;
      const match = out.match(/tunelink serve: (http:\/\/127\.0\.0\.1:\d+\/)\?token=([0-9a-f]+)/);
      if (match) resolve({serve, base: match[1], token: match[2], log: () => log});
    });
    serve.on('exit', code => reject(new Error(`serve ended (${code}): ${log}`)));
  });
}

function stopServe(serve) {
  return new Promise(resolve => {
    if (serve.exitCode !== null) return resolve(serve.exitCode);
    serve.on('exit', resolve);
    serve.kill('SIGTERM');
  });
}

test('the page of tunelink serve in headless Chromium', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'serve_page_'));
  childProcess.execFileSync(boardsim, ['--state', state, 'init']);
  // A profile that differs from the board in one stored setting.
  const saved = path.join(state, 'fast-boot-auto.json');
  const run = (...args) => childProcess.execFileSync(tunelink, ['--state', state, ...args]);
  run('set', 'Fast Boot', 'Auto');
  run('save', saved);
  run('set', 'Fast Boot', 'Disabled');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'serve_chromium_'));
  const {serve, base, token} = await startServe(state);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    // Playwright passes --no-sandbox itself unless the sandbox is asked for; root has none.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport: {width: 1280, height: 900},
  });
  const errors = [];
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', e => errors.push(e.message));

    // Without the token: refused, nothing of the page.
    const refused = await page.goto(base);
    assert.strictEqual(refused.status(), 401);
    assert.strictEqual(await page.locator('#graph-temperature').count(), 0);

    // With it: the cookie is set, the token leaves the address bar.
    const loaded = await page.goto(base + '?token=' + token);
    assert.strictEqual(loaded.status(), 200);
    assert.strictEqual(page.url(), base);
    await page.waitForSelector('#items tbody tr[data-name="Performance Core Ratio"]');
    assert.strictEqual(await page.textContent('#board-model'), 'KELT Q880GYRE');
    assert.strictEqual(await page.textContent('#board-firmware'), '0x01072009');
    await page.waitForSelector('#cores-table');
    assert.strictEqual(await page.textContent('#cores-table tr[data-group="performance"] td:nth-child(3)'), '57x');
    await page.waitForSelector('#sensors tbody tr.alarm');  // Motherboard 33 °C, lower limit 35
    assert.match(await page.textContent('#sensors tbody tr.alarm'), /Motherboard/);

    // The graphs gain points over two seconds.
    const points = async () => Number(await page.getAttribute('#graph-temperature', 'data-points'));
    await page.waitForFunction(() => Number(document.querySelector('#graph-temperature').dataset.points) > 0);
    const before = await points();
    await page.waitForTimeout(2000);
    const after = await points();
    assert.ok(after >= before + 2 * 6, `temperature graph went from ${before} to ${after} points`);
    for (const kind of ['fan', 'voltage', 'power'])
      assert.ok(Number(await page.getAttribute('#graph-' + kind, 'data-points')) > 0, kind);

    // A profile: its dry run first, then applied.
    await page.setInputFiles('#profile-file', saved);
    await page.waitForSelector('#profile-plan table');
    assert.deepStrictEqual(await page.$$eval('#profile-plan tbody tr', rows => rows.map(r => r.textContent)),
                           ['Fast Boot0 (Disabled)1 (Auto)']);
    await page.click('#profile-plan button');
    await page.waitForSelector('#profile-plan .message.done');
    assert.strictEqual(await page.textContent('#profile-plan .message'), 'Applied: 1 changed, 94 unchanged.');
    await page.waitForFunction(() => document.querySelector('#items tbody tr[data-name="Fast Boot"] .value').textContent === '1 (Auto)');

    // A refused value shows the allowed range, and nothing is asked.
    const row = page.locator('#items tbody tr[data-name="Performance Core Ratio"]');
    await row.locator('input[type="text"]').fill('200x');
    await row.locator('input[type="text"]').press('Enter');
    const message = row.locator('.message');
    await page.waitForFunction(r => r.querySelector('.message.error'), await row.elementHandle());
    assert.strictEqual(await message.textContent(),
                       '"Performance Core Ratio": 200x is outside the range; allowed: 40x to 85x in steps of 1x (indexes 0 to 45)');

    // 60x: asked first, in the page's own dialog; then every core runs at 60x.
    await row.locator('input[type="text"]').fill('60x');
    await row.locator('button[type="submit"]').click();
    const dialog = page.locator('#confirm');
    await dialog.waitFor({state: 'visible'});
    assert.match(await page.textContent('#confirm-text'), /^Change "Performance Core Ratio" to 60x .*running hardware/);
    await page.keyboard.press('Enter');  // the focused "Change" button
    await page.waitForFunction(r => r.querySelector('.message.done'), await row.elementHandle());
    assert.strictEqual(await message.textContent(), 'Now 60x (index 20) on all 8 performance cores');
    await page.waitForFunction(() => {
      const cell = document.querySelector('#cores-table tr[data-group="performance"] td:nth-child(3)');
      return cell && cell.textContent === '60x';
    });

    await page.screenshot({path: process.env.SCREENSHOT || path.join(os.tmpdir(), 'serve_page.png'), fullPage: true});
    assert.deepStrictEqual(errors, []);
  } finally {
    await context.close();
    await stopServe(serve);
  }
  // The board as serve left it.
  const msr = childProcess.execFileSync(boardsim, ['--state', state, 'msr', 'read', '0x1AD'], {encoding: 'utf8'});
  assert.strictEqual(msr.trim(), '0x3C3C3C3C3C3C3C3C');
  fs.rmSync(state, {recursive: true, force: true});
  fs.rmSync(profile, {recursive: true, force: true});
});
