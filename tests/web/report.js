// Figures of the browser build (scripts/web-report): compressed sizes, the time to the first frame
// served from loopback, frames drawn in 10 s at 1280x720 in headless Chromium, and the autopilot's
// printed report of bus levels 1, 3 and 5 in the browser against the native build's.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const h = require('./harness');

const native = process.argv[2] || path.join(h.root, 'build', 'default', 'stopline');
const mb = (n) => (n / 1e6).toFixed(2) + ' MB';

function sizes() {
  for (const name of ['stopline.wasm', 'stopline.data', 'stopline.js']) {
    const bytes = fs.readFileSync(path.join(h.build, name));
    const gz = zlib.gzipSync(bytes, { level: 6 }).length;
    console.log(`${name}: ${mb(bytes.length)}, gzip ${mb(gz)}`);
  }
}

const query = (o) => Object.entries(o).map(([k, v]) => (v === '' ? k : `${k}=${v}`)).join('&');

async function main() {
  sizes();
  const browser = await h.launch();
  const server = await h.serve();
  try {
    const firsts = [];
    for (let i = 0; i < 3; i++) {
      const context = await browser.newContext();
      const page = await h.openGame(context, server.url, 'consent=no&seconds=1');
      await h.waitForStart(page);
      firsts.push(await page.evaluate(() => window.stopline.firstFrameMs));
      await h.waitForEnd(page);
      await context.close();
    }
    console.log(`first frame from loopback: ${firsts.map((t) => (t / 1000).toFixed(2) + ' s').join(', ')}`);

    // A second visit: the page and the build come from the worker's copy (sw.js), offline.
    const again = [];
    {
      const context = await browser.newContext();
      const page = await h.openGame(context, server.url, 'consent=no&seconds=1');
      await h.waitForEnd(page);
      const copied = () => page.evaluate(async () => (await caches.keys()).length === 1
        && (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated');
      while (!(await copied())) await page.waitForTimeout(250);
      await context.setOffline(true);
      for (let i = 0; i < 3; i++) {
        await page.reload();
        await h.waitForStart(page);
        again.push(await page.evaluate(() => window.stopline.firstFrameMs));
        await h.waitForEnd(page);
      }
      await context.close();
    }
    console.log(`first frame of a second visit, offline from the page's copy: ${again.map((t) => (t / 1000).toFixed(2) + ' s').join(', ')}`);

    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await h.openGame(context, server.url, 'consent=no&seconds=10', null);
    const { output } = await h.waitForEnd(page);
    const closed = output.find((l) => l.includes('window closed after')) || 'no frame report';
    console.log(`frames in 10 s at 1280x720: ${(/after (\d+) frames/.exec(closed) || [])[1]} (${closed.replace(/.*frames; /, '')})`);
    await context.close();

    for (const level of [0, 2, 4]) {
      const args = h.autoplayOptions(level);
      const flags = Object.entries(args).flatMap(([k, v]) => (v === '' ? ['--' + k] : ['--' + k, v]));
      const data = fs.mkdtempSync('/tmp/stopline-report-');
      let mine;
      try {
        mine = execFileSync(native, [...flags, '--data-dir', data], { encoding: 'utf8' }).trimEnd().split('\n');
      } finally {
        fs.rmSync(data, { recursive: true, force: true });
      }
      const c = await browser.newContext();
      const p = await h.openGame(c, server.url, query(args));
      await h.waitForEnd(p, 600000);
      const theirs = await p.evaluate(() => window.stopline.stdout);
      await c.close();
      const same = JSON.stringify(mine) === JSON.stringify(theirs);
      console.log(`bus level ${level + 1} autoplay: ${same ? 'the same' : 'DIFFERENT'} in the browser (${theirs.length} lines)`);
      if (!same) {
        console.log('  native:  ' + mine.join(' | '));
        console.log('  browser: ' + theirs.join(' | '));
      }
    }
  } finally {
    await browser.close();
    server.stop();
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
