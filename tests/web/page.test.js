// The game in a real page: taps, keys and touches from the browser, saves across visits, fetches
// from loopback servers, the canvas at a phone's and a desktop's size.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');


const run = h.browserAndServer({ scripts: true });

const query = (o) => Object.entries(o).map(([k, v]) => (v === '' ? k : `${k}=${encodeURIComponent(v)}`)).join('&');

// A bus level driven to its end by the autopilot, headless, and its picture shared by a script.
async function openShare(context, script) {
  const params = h.scriptArguments(h.root + '/tests/web/scripts/' + script);
  params.set('headless', '');
  params.set('input', 'tests/web/' + script);
  return h.openGame(context, run.server.url, params.toString().replace(/=(&|$)/g, '$1'));
}

async function ended(page, what) {
  const { status, output } = await h.waitForEnd(page);
  assert.strictEqual(status, 0, `${what}:\n${h.tail(output)}`);
  assert.ok(output.some((l) => l.startsWith('input: ok')), h.tail(output));
  assert.deepStrictEqual(page.errors, []);
  return output;
}

describe('the page', { concurrency: 2 }, () => {
  test('a menu tapped through to a level', async () => {
    const context = await run.browser.newContext({ viewport: { width: 1280, height: 720 }, hasTouch: true });
    const page = await h.openGame(context, run.server.url, query({ input: 'tests/web/reach-level.input' }), null);
    await h.waitForStart(page);
    await page.waitForTimeout(1500);
    // Consent "No, thanks", the welcome's Play, Medium graphics, PLAY, SELECT, level 1.
    for (const [x, y] of [[840, 450], [640, 420], [640, 470], [640, 340], [1070, 420], [220, 340]]) {
      await page.touchscreen.tap(x, y);
      await page.waitForTimeout(1200);
    }
    await ended(page, 'the level was not reached by taps');
    await context.close();
  });

  test('arrow keys held before the driving controls show drive and steer', async () => {
    const context = await run.browser.newContext({ viewport: { width: 1280, height: 720 } });
    const params = h.scriptArguments(h.root + '/tests/web/scripts/drive-keys.input');
    params.set('input', 'tests/web/drive-keys.input');
    const page = await h.openGame(context, run.server.url, params.toString().replace(/=(&|$)/g, '$1'), null);
    await h.waitForStart(page);
    // Held from the level's first frames, before GO and the arrows show: each presses its button
    // when it shows.
    await page.keyboard.down('ArrowUp');
    await page.keyboard.down('ArrowRight');
    await ended(page, 'the keys did not drive');
    await context.close();
  });

  test('a reload keeps the cash and the settings', async () => {
    const context = await run.browser.newContext();
    const page = await h.openGame(context, run.server.url,
      query({ headless: '', consent: 'no', 'debug-ads': '', controls: '2', input: 'tests/scenarios/chest.input' }));
    await ended(page, 'the first visit');
    await page.goto(run.server.url + '?' + query({ headless: '', input: 'tests/web/saved-store.input' }));
    await ended(page, 'the second visit did not find the first one\'s saves');
    await context.close();
  });

  test('a second tab is told and plays without saving', async () => {
    const context = await run.browser.newContext();
    const first = await h.openGame(context, run.server.url, query({ consent: 'no' }));
    await h.waitForStart(first);
    const second = await h.openGame(context, run.server.url, query({ consent: 'no', seconds: '2' }));
    await h.waitForEnd(second);
    assert.strictEqual(await second.evaluate(() => window.stopline.saving), false);
    assert.match(await second.textContent('#notice'), /another tab: this tab plays without saving/);
    assert.strictEqual(await first.evaluate(() => window.stopline.saving), true);
    await context.close();
  });

  test('sharing a screenshot downloads the PNG where the browser cannot share files', async () => {
    const context = await run.browser.newContext({ acceptDownloads: true });
    const page = await openShare(context, 'share.input');
    const download = page.waitForEvent('download', { timeout: 120000 });
    await ended(page, 'the share did not happen');
    const file = await (await download).path();
    const bytes = require('node:fs').readFileSync(file);
    assert.strictEqual(bytes.subarray(1, 4).toString(), 'PNG');
    await context.close();
  });

  test('sharing a screenshot hands a PNG file to the Web Share API where it takes one', async () => {
    const context = await run.browser.newContext({ acceptDownloads: true });
    // The browser's share sheet, stubbed: files are taken at the first two shares, the first is
    // shared, the second closed by the player; at the third the browser takes no files.
    await context.addInitScript(() => {
      const asked = window.shareCalls = [];
      let checks = 0;
      Object.defineProperty(navigator, 'canShare', {
        configurable: true,
        value: (data) => ++checks < 3 && Array.isArray(data.files) && data.files.every((f) => f instanceof File),
      });
      Object.defineProperty(navigator, 'share', {
        configurable: true,
        value: async (data) => {
          const file = data.files[0];
          const head = Array.from(new Uint8Array(await file.arrayBuffer()).slice(1, 4));
          asked.push({ name: file.name, type: file.type, head: String.fromCharCode(...head), text: data.text });
          if (asked.length === 2) throw new DOMException('Share canceled', 'AbortError');
        },
      });
    });
    const page = await openShare(context, 'share-three-times.input');
    const downloads = [];
    page.on('download', (d) => downloads.push(d));
    const lines = [];
    page.on('console', (m) => lines.push(m.type() + ': ' + m.text()));
    const output = await ended(page, 'the shares did not happen');
    const asked = await page.evaluate(() => window.shareCalls);
    assert.strictEqual(asked.length, 2, h.tail(output));
    for (const a of asked) {
      assert.match(a.name, /^\d{4}-\d\d-\d\d-\d{6}\.png$/);
      assert.deepStrictEqual([a.type, a.head], ['image/png', 'PNG']);
      assert.ok(a.text.length > 0, 'the share message goes with the picture');
    }
    // (in the order the shares ended: a headless second passes quicker than the stub reads a file)
    assert.deepStrictEqual((await page.evaluate(() => window.stopline.shares)).sort(), ['closed', 'downloaded', 'shared']);
    assert.strictEqual(downloads.length, 1, 'only the share the browser could not take downloads');
    assert.ok(lines.includes('log: stopline: the share was closed without sharing'), lines.join('\n'));
    assert.ok(!lines.some((l) => /^(error|warning):/.test(l) && /shar/.test(l)), lines.join('\n'));
    await context.close();
  });

  for (const cors of [true, false]) {
    test(`a fetch from a loopback server ${cors ? 'with' : 'without'} CORS headers`, async () => {
      let asked = 0;
      const remote = http.createServer((req, res) => {
        asked++;
        const headers = { 'Content-Type': 'application/json' };
        if (cors) headers['Access-Control-Allow-Origin'] = '*';
        res.writeHead(200, headers);
        res.end('"Incorrect Password."');
      });
      await new Promise((r) => remote.listen(0, '127.0.0.1', r));
      const address = `http://127.0.0.1:${remote.address().port}/sheet`;
      const context = await run.browser.newContext();
      await context.addInitScript((a) => {
        window.stoplineFiles = { '.local/share/stopline/settings.json': JSON.stringify({ remote_sheet_address: a }) };
      }, address);
      const page = await h.openGame(context, run.server.url, query({ consent: 'no', headless: '', seconds: '4' }));
      const { output } = await h.waitForEnd(page);
      remote.close();
      await context.close();
      assert.ok(asked > 0, 'the game asked the loopback server');
      if (cors) {
        assert.ok(output.some((l) => l.includes('Connection error: Incorrect Password.')), h.tail(output));
      } else {
        assert.ok(output.some((l) => /could not fetch .*CORS headers/.test(l)), h.tail(output));
      }
    });
  }

  for (const [width, height, scale] of [[390, 844, 3], [1280, 720, 1]]) {
    test(`the canvas fills a ${width}x${height} page at the device's pixel ratio`, async () => {
      const context = await run.browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, hasTouch: scale > 1 });
      const page = await h.openGame(context, run.server.url, query({ consent: 'no', seconds: '15' }), null);
      await h.waitForStart(page);
      await page.waitForTimeout(4000);
      const size = await page.evaluate(() => {
        const c = document.getElementById('canvas');
        return { w: c.width, h: c.height, cssW: c.clientWidth, cssH: c.clientHeight };
      });
      assert.deepStrictEqual(size, { w: width * scale, h: height * scale, cssW: width, cssH: height });
      const shot = await page.screenshot();
      assert.ok(shot.length > 5000, `the page shows a picture, not a blank canvas (${shot.length} bytes)`);
      // It follows the window: turned to landscape.
      await page.setViewportSize({ width: height, height: width });
      await page.waitForTimeout(800);
      const turned = await page.evaluate(() => [document.getElementById('canvas').width, document.getElementById('canvas').height]);
      assert.deepStrictEqual(turned, [height * scale, width * scale]);
      await h.waitForEnd(page);
      await context.close();
    });
  }

  // Each finger its own pointer: GO held by one while a second turns the wheel.
  test('two fingers: GO held from before it shows while the wheel is turned', async () => {
    const context = await run.browser.newContext({ viewport: { width: 1280, height: 720 }, hasTouch: true });
    const params = h.scriptArguments(h.root + '/tests/web/scripts/drive-two-fingers.input');
    params.set('input', 'tests/web/drive-two-fingers.input');
    const page = await h.openGame(context, run.server.url, params.toString().replace(/=(&|$)/g, '$1'), null);
    await h.waitForStart(page);
    const cdp = await context.newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    // The first finger rests where GO comes up, from the level's first frames: GO is pressed when it
    // shows (the pedal says "Moving"). Then the wheel is taken at its top and turned a quarter right.
    const go = { x: 1180, y: 600, id: 1 };
    await touch('touchStart', [go]);
    await page.waitForFunction(() => window.stopline.output.some((l) => l.includes('Moving')), null,
      { timeout: 60000, polling: 100 });
    let wheel = { x: 160, y: 490, id: 2 };
    await touch('touchStart', [go, wheel]);
    for (let step = 1; step <= 10; step++) {
      const a = (-90 + 9 * step) * Math.PI / 180;
      wheel = { x: 160 + 90 * Math.cos(a), y: 580 + 90 * Math.sin(a), id: 2 };
      await touch('touchMove', [go, wheel]);
      await page.waitForTimeout(50);
    }
    await ended(page, 'two fingers did not drive and steer');
    await touch('touchEnd', []);
    await context.close();
  });
});

describe('the installed page', { concurrency: 2 }, () => {
  // A copy of the build served on its own, so that a test may change it as a new build would.
  async function servedCopy(change = () => {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'stopline-web-'));
    fs.cpSync(h.build, folder, { recursive: true, filter: (f) => !f.startsWith(path.join(h.build, 'tests')) });
    change(folder);
    const served = await h.serve(folder);
    return { ...served, folder, stop: () => { served.stop(); fs.rmSync(folder, { recursive: true, force: true }); } };
  }
  const build = () => fs.readFileSync(path.join(h.build, 'build.txt'), 'utf8').trim();
  // Waits until the worker of `version` is the active one and its copy of the build, complete, is
  // the only one.
  async function copied(page, version) {
    const done = (v) => Promise.all([caches.keys(), navigator.serviceWorker.getRegistration()]).then(async ([names, r]) =>
      r && r.active && r.active.state === 'activated' && names.length === 1 && names[0] === 'stopline-' + v
        && (await (await caches.open(names[0])).keys()).length === 8);
    // (page.evaluate awaits the answer; waitForFunction would take the promise itself for a yes)
    for (let tries = 0; !(await page.evaluate(done, version)); tries++) {
      assert.ok(tries < 240, `no complete copy of build ${version}`);
      await page.waitForTimeout(250);
    }
  }
  const controlled = (page) => page.evaluate(() => navigator.serviceWorker.controller !== null);
  const menu = (output) => output.some((l) => l.includes('scene "Menu" is active'));

  test('is installable, and a second visit starts offline from the copy of the build', async () => {
    const copy = await servedCopy();
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'stopline-profile-'));
    const context = await h.launchProfile(profile);
    try {
      const page = await h.openGame(context, copy.url, query({ consent: 'no', seconds: '2' }));
      await h.waitForEnd(page);
      await copied(page, build());
      const cdp = await context.newCDPSession(page);
      const manifest = await cdp.send('Page.getAppManifest');
      assert.deepStrictEqual(manifest.errors, []);
      assert.deepStrictEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
      // What is not a file of the build goes to the network: another origin (the game's downloads
      // and remote settings), or another file beside the page.
      for (const address of [run.server.url + 'build.txt', copy.url + 'build.txt']) {
        const seen = page.waitForResponse(address);
        await page.evaluate((a) => fetch(a, { mode: 'no-cors' }).then(() => true), address);
        assert.strictEqual((await seen).fromServiceWorker(), false, address);
      }

      await context.setOffline(true);
      const answered = [];
      page.on('response', (r) => answered.push([new URL(r.url()).pathname, r.fromServiceWorker()]));
      // (the Start scene shows for 3 s, then the menu loads)
      await page.goto(copy.url + '?' + query({ consent: 'no', seconds: '8' }));
      assert.ok(await controlled(page), 'the worker answers for the pages opened after it started');
      const { status, output } = await h.waitForEnd(page);
      assert.strictEqual(status, 0, h.tail(output));
      assert.ok(menu(output), 'offline, the game starts and reaches the menu:\n' + h.tail(output));
      assert.deepStrictEqual(page.errors, []);
      for (const name of ['/', '/page.js', '/stopline.js', '/stopline.wasm', '/stopline.data']) {
        assert.ok(answered.some(([p, fromWorker]) => p === name && fromWorker), `${name} from the copy: ${JSON.stringify(answered)}`);
      }
    } finally {
      await context.close();
      copy.stop();
      fs.rmSync(profile, { recursive: true, force: true });
    }
  });

  test('a rebuilt version replaces the copy of the old one', async () => {
    const copy = await servedCopy();
    const context = await run.browser.newContext();
    try {
      const page = await h.openGame(context, copy.url, query({ consent: 'no', seconds: '3' }));
      await h.waitForEnd(page);
      await copied(page, build());
      // A new build is put in place: another version in its page and worker, as scripts/web writes it.
      const rebuilt = 'rebuilt' + build().slice(7);
      for (const name of ['index.html', 'sw.js']) {
        const file = path.join(copy.folder, name);
        fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replaceAll(build(), rebuilt));
      }
      await page.reload();  // the old build plays once more, from its copy, while the new one is copied
      const first = await h.waitForEnd(page);
      assert.strictEqual(first.status, 0, h.tail(first.output));
      assert.strictEqual(await page.evaluate(() => window.stopline.build), build());
      await copied(page, rebuilt);
      // The old build's page (still open) now has the new worker: a file asked for by the old
      // build is refused, not answered with the new build's.
      const answers = await page.evaluate((builds) => Promise.all(builds.map(async (b) =>
        (await fetch('stopline.wasm?build=' + b)).status)), [build(), rebuilt]);
      assert.deepStrictEqual(answers, [503, 200]);
      await context.setOffline(true);
      await page.reload();
      const { status, output } = await h.waitForEnd(page);
      assert.strictEqual(status, 0, h.tail(output));
      assert.strictEqual(await page.evaluate(() => window.stopline.build), rebuilt);
      assert.deepStrictEqual(page.errors, []);
    } finally {
      await context.close();
      copy.stop();
    }
  });

  test('a worker that cannot be registered is only logged', async () => {
    const copy = await servedCopy((folder) => fs.rmSync(path.join(folder, 'sw.js')));
    const context = await run.browser.newContext();
    try {
      const page = await h.openGame(context, copy.url, query({ consent: 'no', seconds: '8' }));
      const warnings = [];
      page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
      const { status, output } = await h.waitForEnd(page);
      assert.strictEqual(status, 0, h.tail(output));
      assert.ok(menu(output), h.tail(output));
      assert.deepStrictEqual(page.errors, []);
      assert.strictEqual(await page.evaluate(() => window.stopline.worker), 'failed');
      assert.ok(warnings.some((w) => w.startsWith('stopline: no offline copy of the game')), warnings.join('\n'));
    } finally {
      await context.close();
      copy.stop();
    }
  });
});
