// The page around the game: options from the address, saves in IndexedDB, one saving tab at a
// time, the loading bar, full screen, sharing a picture, and the offline copy of the build (sw.js).
// The game itself is stopline.js / stopline.wasm / stopline.data.
'use strict';

(function () {
  const home = '/home/web_user';  // the game's data and cache folders live under it
  const params = new URLSearchParams(location.search);
  const notice = document.getElementById('notice');
  const loading = document.getElementById('loading');
  const progress = document.getElementById('progress');
  const statusLine = document.getElementById('status');
  const canvas = document.getElementById('canvas');

  // The build this page belongs to (scripts/web writes it into index.html): every file of the game
  // is asked for with it, so the offline copy never answers with another build's file.
  const build = document.documentElement.dataset.build || '';

  // What tests and the figures read: the game's printed lines, its exit status, its timings.
  const page = window.stopline = {
    output: [], stdout: [], status: null, saving: true, started: performance.now(), readyMs: null, firstFrameMs: null,
    storageSyncs: 0, build, worker: 'none', shares: [],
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

  // A screenshot the game shares: to the browser's share sheet where it takes files, otherwise
  // downloaded. A share the player closes is no error.
  function download(file) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(file);
    link.download = file.name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    page.shares.push('downloaded');
  }
  function sharePicture(path, text) {
    const file = new File([FS.readFile(path)], path.split('/').pop(), { type: 'image/png' });
    if (!navigator.canShare || !navigator.canShare({ files: [file] })) { download(file); return; }
    navigator.share({ files: [file], text }).then(() => page.shares.push('shared'), (error) => {
      if (error && error.name === 'AbortError') {
        console.log('stopline: the share was closed without sharing');
        page.shares.push('closed');
        return;
      }
      console.warn('stopline: the picture could not be shared (' + error + '); it is downloaded instead');
      download(file);
    });
  }

  // The offline copy: a worker keeps this build's files (sw.js). Without it the page works as
  // before, so a failed registration is only logged. A newer build's worker takes over once this
  // page has all its files, so that no page ever gets files of two builds.
  let newWorker = null;
  function offerUpdate() {
    if (newWorker && newWorker.state === 'installed' && page.readyMs !== null) newWorker.postMessage('take-over');
  }
  const workers = 'serviceWorker' in navigator && build !== '';
  if (workers) {
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      // Another tab let a newer build take over: files still to come would be that build's, so this
      // page starts again from it.
      if (page.readyMs === null) location.reload();
    });
  }
  // After the first frame, so that the copy does not slow the first visit down.
  function registerWorker() {
    if (!workers) return;
    navigator.serviceWorker.register('sw.js', { updateViaCache: 'none' }).then((registration) => {
      page.worker = 'registered';
      const follow = (worker) => {
        if (!worker) return;
        newWorker = worker;
        worker.addEventListener('statechange', offerUpdate);
        offerUpdate();
      };
      follow(registration.waiting || registration.installing);
      registration.addEventListener('updatefound', () => follow(registration.installing));
    }, (error) => {
      page.worker = 'failed';
      console.warn('stopline: no offline copy of the game (' + error.message + ')');
    });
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
    locateFile: (name, prefix) => (prefix || '') + name + (build ? '?build=' + build : ''),
    onRuntimeInitialized() {
      page.readyMs = performance.now() - page.started;
      offerUpdate();
      progress.style.width = '100%';
      statusLine.textContent = 'Starting…';
      setTimeout(() => Module.callMain(gameArguments(inputFile)), 0);
    },
    onFirstFrame() {
      page.firstFrameMs = performance.now() - page.started;
      loading.hidden = true;
      setTimeout(registerWorker, 0);
    },
    onRunEnded(status) {
      loading.hidden = true;
      syncStorage().then(() => { page.status = status; });
      if (!params.has('seconds') && !params.has('input') && !params.has('autoplay')) tell('Thanks for playing.');
    },
    syncStorage,
    sharePicture,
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
