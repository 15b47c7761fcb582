// Every input script of tests/scenarios plays inside the browser build, headless as CTest plays
// it natively, from a fresh browser storage; a `# then:` script plays next in the same storage,
// as the next visit of the page.
'use strict';
const { describe, test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const folder = path.join(h.root, 'tests', 'scenarios');
const scripts = fs.readdirSync(folder).filter((f) => f.endsWith('.input')).sort();

describe('scenarios in the browser', { concurrency: 3 }, () => {
const run = h.browserAndServer({ scripts: true });

async function play(context, file) {
  const params = h.scriptArguments(file);
  params.set('headless', '');
  params.set('input', 'tests/scenarios/' + path.relative(folder, file));
  const page = await h.openGame(context, run.server.url, params.toString().replace(/=(&|$)/g, '$1'));
  const end = await h.waitForEnd(page);
  await page.close();
  return end;
}

for (const name of scripts) {
  test(name, async () => {
    const context = await run.browser.newContext();
    try {
      let file = path.join(folder, name);
      for (;;) {
        const { status, output } = await play(context, file);
        assert.strictEqual(status, 0, `${path.basename(file)} failed in the browser:\n${h.tail(output)}`);
        assert.ok(output.some((l) => l.startsWith('input: ok')), h.tail(output));
        const next = /^# then:\s*(\S+)/m.exec(fs.readFileSync(file, 'utf8'));
        if (!next) break;
        file = path.join(path.dirname(file), next[1]);
      }
    } finally {
      await context.close();
    }
  });
}
});
