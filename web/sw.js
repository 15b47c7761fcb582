// The offline copy of one build of the game. scripts/web writes the build's version (a hash of its
// files) into BUILD, so each build is a new worker with a cache of its own: it copies all the
// build's files when it installs, answers only from them, and deletes the other builds' caches when
// it takes over. It answers only for the build's own files: every other request (the game's
// downloads and remote settings, other origins, other files beside the page) goes to the network.
'use strict';

const BUILD = '@BUILD@';
const CACHE = 'stopline-' + BUILD;
const FILES = ['index.html', 'page.js', 'stopline.js', 'stopline.wasm', 'stopline.data', 'manifest.webmanifest',
  'icons/icon-192.png', 'icons/icon-512.png'];
const scope = new URL(self.registration.scope);

self.addEventListener('install', (event) => {
  // All or nothing: a copy missing a file is no copy.
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' })))));
});

// A newer build waits until the page that uses the old one has all its files (web/page.js).
self.addEventListener('message', (event) => {
  if (event.data === 'take-over') self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) =>
    Promise.all(names.filter((n) => n.startsWith('stopline-') && n !== CACHE).map((n) => caches.delete(n)))));
});

// The build file a request asks for ('index.html' for the page itself), or null.
function buildFile(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return null;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  return FILES.includes(name) ? name : null;
}

self.addEventListener('fetch', (event) => {
  const name = buildFile(event.request);
  if (!name) return;  // not ours: the network answers as if there were no worker
  const asked = new URL(event.request.url).searchParams.get('build');
  if (asked && asked !== BUILD) {
    // A page of another build asks for its file: this copy has none of it, and the network may hold
    // yet another build. The page starts again from this build (web/page.js).
    event.respondWith(new Response('the game was updated: reload the page', { status: 503 }));
    return;
  }
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(name)).then((hit) => hit || fetch(event.request)));
});
