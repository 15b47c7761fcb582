// What the browser tests share: the build served from loopback by scripts/web-serve, Debian's
// Chromium driven through playwright-core, and a page of the game that reports its end.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const build = path.join(root, 'build', 'web');

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH: scripts/install-deps.sh --web installs it');
}

// Headless Chromium with WebGL 2 on its software renderer (SwiftShader through ANGLE).
function options() {
  const args = ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
    '--autoplay-policy=no-user-gesture-required', '--no-first-run', '--disable-extensions'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return { executablePath: chromiumPath(), args, headless: true };
}
async function launch() {
  return chromium.launch(options());
}
// One browser and one loopback server of the build for the tests of this file or `describe` block:
// launched before them (with the input scripts published first when `scripts`), closed after.
function browserAndServer({ scripts = false } = {}) {
  const run = {};
  before(async () => {
    if (scripts) publishScripts();
    run.browser = await launch();
    run.server = await serve();
  });
  after(async () => {
    await run.browser?.close();
    run.server?.stop();
  });
  return run;
}
// A browser with a profile of its own in `folder` (what a page is installed into; the contexts of
// `launch` are private windows, where nothing installs). Resolves to its one context.
async function launchProfile(folder) {
  return chromium.launchPersistentContext(folder, options());
}

// scripts/web-serve on a free loopback port; resolves to { url, stop }.
function serve(folder = build) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [path.join(root, 'scripts', 'web-serve'), folder, '0'],
      { env: { ...process.env, STOPLINE_SERVE_QUIET: '1' }, stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.on('data', (chunk) => {
      const m = /http:\/\/[^:]+:(\d+)\//.exec(chunk.toString());
      if (m) resolve({ url: `http://127.0.0.1:${m[1]}/`, stop: () => child.kill() });
    });
    child.on('exit', (code) => reject(new Error('web-serve ended with ' + code)));
  });
}

// Opens the game with `query` (options as address arguments) in a page of `context`.
async function openGame(context, base, query = '', viewport = { width: 1280, height: 720 }) {
  const page = await context.newPage({ viewport });
  if (viewport) await page.setViewportSize(viewport);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(base + (query ? '?' + query : ''));
  return page;
}

async function waitForStart(page, timeout = 60000) {
  await page.waitForFunction(() => window.stopline && window.stopline.firstFrameMs !== null, null, { timeout });
}

// Waits for the run to end; returns { status, output }.
async function waitForEnd(page, timeout = 240000) {
  await page.waitForFunction(() => window.stopline && window.stopline.status !== null, null,
    { timeout, polling: 250 });
  return page.evaluate(() => ({ status: window.stopline.status, output: window.stopline.output.slice() }));
}

// The scripts beside the tests and the shipped scenarios, served beside the build.
function publishScripts() {
  const out = path.join(build, 'tests');
  fs.rmSync(out, { recursive: true, force: true });
  fs.cpSync(path.join(root, 'tests', 'scenarios'), path.join(out, 'scenarios'), { recursive: true });
  fs.cpSync(path.join(__dirname, 'scripts'), path.join(out, 'web'), { recursive: true });
}

// "# args: --scene gameplay --level 0" as address arguments.
function scriptArguments(file) {
  const line = fs.readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith('# args:'));
  const words = line ? line.replace(/^# args:\s*/, '').split(/\s+/).filter(Boolean) : [];
  const params = new URLSearchParams();
  for (let i = 0; i < words.length; i++) {
    const key = words[i].replace(/^--/, '');
    if (i + 1 < words.length && !words[i + 1].startsWith('--')) params.append(key, words[++i]);
    else params.append(key, '');
  }
  return params;
}

// The autopilot's options for level `level` (from 0) of mode `mode` (0: the bus) as
// scripts/autoplay-all gives them: the steering scheme goes round with the level (controls
// level % 3), the seed is level + 1.
function autoplayOptions(level, mode = 0) {
  return { headless: '', scene: 'gameplay', autoplay: '', mode: String(mode), level: String(level),
    controls: String(level % 3), seed: String(level + 1) };
}

function tail(output, n = 30) { return output.slice(-n).join('\n'); }

module.exports = { root, build, launch, browserAndServer, launchProfile, serve, openGame, waitForStart, waitForEnd, publishScripts, scriptArguments, autoplayOptions, tail };
