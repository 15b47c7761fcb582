// The page around the game: options from the address, saves in IndexedDB, one saving tab at a
// time, the loading bar, full screen. The game itself is stopline.js / stopline.wasm / stopline.data.
'use strict';

(function () {
  const home = '/home/web_user';  // the game's data and cache folders live under it
  const params = new URLSearchParams(location.search);
  const notice = document.getElementById('notice');
  const loading = document.getElementById('loading');
  const progress = document.getElementById('progress');
  const statusLine = document.getElementById('status');
  const canvas = document.getElementById('canvas');

  // What tests and the figures read: the game's printed lines, its exit status, its timings.
  const page = window.stopline = {
    output: [], stdout: [], status: null, saving: true, started: performance.now(), readyMs: null, firstFrameMs: null,
    storageSyncs: 0,
  };

  function tell(text) {
    notice.textContent = text;
    notice.hidden = false;
  }

  // Options: ?seconds=10&scene=gameplay&autoplay gives --seconds 10 --scene gameplay --autoplay.
  // `input` names a script to fetch (an address beside the page) and play.
  function gameArguments(inputFile) {
    const args = [];
    for (const [key, value] of params) {
      if (!/^[a-z][a-z-]*$/.test(key)) continue;
      if (key === 'input') { args.push('--input', inputFile); continue; }
      args.push('--' + key);
      if (value !== '') args.push(value);
    }
    if (!params.has('size')) {
      args.push('--size', Math.max(64, Math.round(innerWidth)) + 'x' + Math.max(64, Math.round(innerHeight)));
    }
    return args;
  }

  // Saves: only one tab of the game writes them. A second tab is told and plays without saving.
  function takeSaveLock() {
    if (!navigator.locks) return Promise.resolve(true);
    return new Promise((resolve) => {
      navigator.locks.request('stopline-saves', { ifAvailable: true }, (lock) => {
        resolve(lock !== null);
        return lock ? new Promise(() => {}) : undefined;  // held until the tab closes
      });
    });
  }

  // One copy at a time; a change during a copy is copied by one more. Resolves when all are written.
  let syncing = null;
  let again = false;
  function syncStorage() {
    if (!page.saving) return Promise.resolve();
    if (syncing) { again = true; return syncing; }
    syncing = new Promise((resolve) => {
      let tries = 0;
      const copy = () => FS.syncfs(false, (error) => {
        page.storageSyncs++;
        // A file the game replaced while it was copied (the store's log as it is folded in) fails
        // the copy: it runs again once.
        if (error && ++tries < 3) { copy(); return; }
        if (error) console.error('stopline: the saves could not be written to the browser storage', error);
        tries = 0;
        if (again) { again = false; copy(); return; }
        syncing = null;
        resolve();
      });
      copy();
    });
    return syncing;
  }

  function mountStorage() {
    Module.addRunDependency('saves');
    takeSaveLock().then((owner) => {
      page.saving = owner;
      if (!owner) tell('Stopline is open in another tab: this tab plays without saving.');
      FS.mount(IDBFS, {}, home);
      FS.syncfs(true, (error) => {
        if (error) console.error('stopline: the saves could not be read from the browser storage', error);
        // Files a test puts in place before the game starts ({ path under the home folder: text }).
        for (const [name, text] of Object.entries(window.stoplineFiles || {})) {
          const file = home + '/' + name;
          FS.mkdirTree(file.slice(0, file.lastIndexOf('/')));
          FS.writeFile(file, text);
        }
        Module.removeRunDependency('saves');
      });
    });
  }

  let inputFile = '';
  function fetchInput() {
    const address = params.get('input');
    if (!address) return;
    inputFile = '/tmp/' + (address.split('/').pop() || 'script.input');
    Module.addRunDependency('input');
    fetch(address).then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.arrayBuffer();
    }).then((bytes) => {
      FS.writeFile(inputFile, new Uint8Array(bytes));
    }).catch((error) => {
      tell('The input script ' + address + ' could not be fetched: ' + error.message);
      console.error(error);
    }).finally(() => Module.removeRunDependency('input'));
  }

  function print(line) {
    page.output.push(line);
    page.stdout.push(line);
    console.log(line);
  }
  function printErr(line) {
    page.output.push(line);
    console.log(line);
  }

  window.Module = {
    canvas,
    print,
    printErr,
    preRun: [mountStorage, fetchInput],
    // "Downloading data... (loaded/total)" while the .data file arrives.
    setStatus(text) {
      const m = /\((\d+(?:\.\d+)?)\/(\d+)\)/.exec(text);
      if (m) progress.style.width = (100 * Number(m[1]) / Number(m[2])).toFixed(1) + '%';
      if (text) statusLine.textContent = text.replace(/\s*\(.*\)$/, '') || 'Loading…';
    },
    onRuntimeInitialized() {
      page.readyMs = performance.now() - page.started;
      progress.style.width = '100%';
      statusLine.textContent = 'Starting…';
      setTimeout(() => Module.callMain(gameArguments(inputFile)), 0);
    },
    onFirstFrame() {
      page.firstFrameMs = performance.now() - page.started;
      loading.hidden = true;
    },
    onRunEnded(status) {
      loading.hidden = true;
      syncStorage().then(() => { page.status = status; });
      if (!params.has('seconds') && !params.has('input') && !params.has('autoplay')) tell('Thanks for playing.');
    },
    syncStorage,
    onAbort(what) { tell('The game stopped: ' + what); },
  };

  // Leaving the page (or putting it in the background) writes the saves at once.
  addEventListener('pagehide', syncStorage);
  document.addEventListener('visibilitychange', () => { if (document.hidden) syncStorage(); });

  document.getElementById('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen({ navigationUI: 'hide' }).catch(() => {});
    canvas.focus();
  });
  canvas.addEventListener('pointerdown', () => canvas.focus());
})();
