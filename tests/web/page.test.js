// The game in a real page: taps, keys and touches from the browser, saves across visits, fetches
// from loopback servers, the canvas at a phone's and a desktop's size.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const h = require('./harness');

let browser, server;

before(async () => {
  h.publishScripts();
  browser = await h.launch();
  server = await h.serve();
});
after(async () => {
  await browser?.close();
  server?.stop();
});

const query = (o) => Object.entries(o).map(([k, v]) => (v === '' ? k : `${k}=${encodeURIComponent(v)}`)).join('&');

async function ended(page, what) {
  const { status, output } = await h.waitForEnd(page);
  assert.strictEqual(status, 0, `${what}:\n${h.tail(output)}`);
  assert.ok(output.some((l) => l.startsWith('input: ok')), h.tail(output));
  assert.deepStrictEqual(page.errors, []);
  return output;
}

describe('the page', { concurrency: 2 }, () => {
  test('a menu tapped through to a level', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, hasTouch: true });
    const page = await h.openGame(context, server.url, query({ input: 'tests/web/reach-level.input' }), null);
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

  test('arrow keys drive and steer', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const params = h.scriptArguments(h.root + '/tests/web/scripts/drive-keys.input');
    params.set('input', 'tests/web/drive-keys.input');
    const page = await h.openGame(context, server.url, params.toString().replace(/=(&|$)/g, '$1'), null);
    await h.waitForStart(page);
    // A key held before the level's GO button shows does not press it (as on the desktop): the
    // player presses Up again now and then, as one would, until the script has seen the drive.
    const over = () => page.evaluate(() => window.stopline.status !== null);
    for (let i = 0; i < 80 && !(await over()); i++) {
      await page.keyboard.down('ArrowUp');
      if (i === 6) await page.keyboard.down('ArrowRight');
      await page.waitForTimeout(1500);
      await page.keyboard.up('ArrowUp');
    }
    await ended(page, 'the keys did not drive');
    await context.close();
  });

  test('a reload keeps the cash and the settings', async () => {
    const context = await browser.newContext();
    const page = await h.openGame(context, server.url,
      query({ headless: '', consent: 'no', 'debug-ads': '', controls: '2', input: 'tests/scenarios/chest.input' }));
    await ended(page, 'the first visit');
    await page.goto(server.url + '?' + query({ headless: '', input: 'tests/web/saved-store.input' }));
    await ended(page, 'the second visit did not find the first one\'s saves');
    await context.close();
  });

  test('a second tab is told and plays without saving', async () => {
    const context = await browser.newContext();
    const first = await h.openGame(context, server.url, query({ consent: 'no' }));
    await h.waitForStart(first);
    const second = await h.openGame(context, server.url, query({ consent: 'no', seconds: '2' }));
    await h.waitForEnd(second);
    assert.strictEqual(await second.evaluate(() => window.stopline.saving), false);
    assert.match(await second.textContent('#notice'), /another tab: this tab plays without saving/);
    assert.strictEqual(await first.evaluate(() => window.stopline.saving), true);
    await context.close();
  });

  test('sharing a screenshot downloads the PNG', async () => {
    const context = await browser.newContext({ acceptDownloads: true });
    const params = h.scriptArguments(h.root + '/tests/web/scripts/share.input');
    params.set('headless', '');
    params.set('input', 'tests/web/share.input');
    const page = await h.openGame(context, server.url, params.toString().replace(/=(&|$)/g, '$1'));
    const download = page.waitForEvent('download', { timeout: 120000 });
    await ended(page, 'the share did not happen');
    const file = await (await download).path();
    const bytes = require('node:fs').readFileSync(file);
    assert.strictEqual(bytes.subarray(1, 4).toString(), 'PNG');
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
      const context = await browser.newContext();
      await context.addInitScript((a) => {
        window.stoplineFiles = { '.local/share/stopline/settings.json': JSON.stringify({ remote_sheet_address: a }) };
      }, address);
      const page = await h.openGame(context, server.url, query({ consent: 'no', headless: '', seconds: '4' }));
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
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, hasTouch: scale > 1 });
      const page = await h.openGame(context, server.url, query({ consent: 'no', seconds: '15' }), null);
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
  test('two fingers: GO held while the wheel is turned', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, hasTouch: true });
    const params = h.scriptArguments(h.root + '/tests/web/scripts/drive-two-fingers.input');
    params.set('input', 'tests/web/drive-two-fingers.input');
    const page = await h.openGame(context, server.url, params.toString().replace(/=(&|$)/g, '$1'), null);
    await h.waitForStart(page);
    const cdp = await context.newCDPSession(page);
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    const over = () => page.evaluate(() => window.stopline.status !== null);
    const go = { x: 1180, y: 600, id: 1 };
    // Tries again until the script has seen the drive: a touch before the level's controls show
    // presses nothing. Each try: GO held, then the wheel taken at its top and turned a quarter right.
    for (let i = 0; i < 30 && !(await over()); i++) {
      await touch('touchStart', [go]);
      await page.waitForTimeout(1500);
      let wheel = { x: 160, y: 490, id: 2 };
      await touch('touchStart', [go, wheel]);
      for (let step = 1; step <= 10; step++) {
        const a = (-90 + 9 * step) * Math.PI / 180;
        wheel = { x: 160 + 90 * Math.cos(a), y: 580 + 90 * Math.sin(a), id: 2 };
        await touch('touchMove', [go, wheel]);
        await page.waitForTimeout(50);
      }
      await page.waitForTimeout(1500);
      await touch('touchEnd', []);
    }
    await ended(page, 'two fingers did not drive and steer');
    await context.close();
  });
});
