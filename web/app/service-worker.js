// The installed page's service worker: it keeps the app's own files, and
// nothing else, in a cache whose name changes with them, answers the app's
// requests for them from there, so that the app opens offline, and hands the
// images shared to the app (a request that never leaves the machine) to the
// page that opens for them.
//
// The build puts in the files and the SHA-256 of each (a new release is a
// new worker, since its list changes), and the release they make:
// assemble-page.mjs. A release's files are checked against the list as
// they are fetched: one that differs (a server half-way through copying a
// release, a stale copy from an HTTP cache) fails the update, and the
// version in place stays, whole, until a later load finds the new one
// whole.
'use strict';

const kRelease = '@RELEASE@';
// Each file of the app, as a path relative to this worker, and its SHA-256
// in hexadecimal.
const kFiles = '@FILES@';
// The page, as the app's start and its file handlers open it: its folder.
const kPage = 'index.html';
// Where a share is posted (the manifest's share_target), and the param
// that carries its files.
const kShareAction = 'share';
const kShareParam = 'images';

const scope = new URL('./', self.location.href).href;
const urlOf = (path) => new URL(path, scope).href;
// Caches of other folders of the same origin (another copy of the app) are
// left alone: their names hold their folder.
const kCachePrefix = `tavek-pelmora ${scope} `;
const cacheName = `${kCachePrefix}${kRelease}`;

const hex = (buffer) => Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');

// Every file fetched anew from the server (revalidated past any HTTP cache)
// and checked; the cache filled only once all are, so that it never holds
// part of a release.
async function fetchRelease() {
  const responses = await Promise.all(Object.entries(kFiles).map(async ([path, sha256]) => {
    const response = await fetch(urlOf(path), { cache: 'no-cache' });
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    const bytes = await response.clone().arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== sha256) throw new Error(`${path} is not this release's`);
    return [path, response];
  }));
  const cache = await caches.open(cacheName);
  try {
    await Promise.all(responses.map(([path, response]) => cache.put(urlOf(path), response)));
  } catch (error) {
    await caches.delete(cacheName);
    throw error;
  }
}

// Installed once its release is whole, and at once in charge: the page holds
// everything it runs, so one already open keeps running as it was, and the
// next load is the new release.
self.addEventListener('install', (event) => {
  event.waitUntil(fetchRelease().then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const names = await caches.keys();
    await Promise.all(names.filter((name) => name.startsWith(kCachePrefix) && name !== cacheName)
      .map((name) => caches.delete(name)));
    await self.clients.claim();
  })());
});

// The cached file that answers `request`, or null for a request that is not
// the app's: the page for a visit of the folder or of the page, whatever its
// query; each other file for itself.
function appFile(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  url.hash = '';
  if (request.mode === 'navigate') {
    url.search = '';
    return url.href === scope || url.href === urlOf(kPage) ? urlOf(kPage) : null;
  }
  return Object.keys(kFiles).some((path) => urlOf(path) === url.href) ? url.href : null;
}

async function fromCache(request, file) {
  const cache = await caches.open(cacheName);
  return (await cache.match(file)) || fetch(request);
}

// The files of shares still to hand over, by the share's name, each until
// the page it opened asks for them; and how each is handed over.
const shares = new Map();

const shareName = () => hex(crypto.getRandomValues(new Uint8Array(16)));

// A share's files kept under a name for the page that the answer sends the
// browser to, whose address holds that name.
async function received(request, name, handOver) {
  try {
    const form = await request.formData();
    shares.set(name, { files: form.getAll(kShareParam).filter((value) => typeof value !== 'string'), handOver });
  } catch (error) {
    handOver();
  }
  return Response.redirect(`${urlOf(kPage)}?shared=${name}`, 303);
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method === 'POST' && request.url === urlOf(kShareAction)) {
    // The worker lasts until the page has its files.
    let handOver;
    event.waitUntil(new Promise((resolve) => { handOver = resolve; }));
    event.respondWith(received(request, shareName(), handOver));
    return;
  }
  const file = appFile(request);
  if (file !== null) event.respondWith(fromCache(request, file));
});

// The page opened for a share asks for its files by the share's name, on a
// port of its own; it gets them, or none where the worker has none of that
// name (as after a restart of the browser).
self.addEventListener('message', (event) => {
  const name = event.data && event.data.shared;
  if (typeof name !== 'string' || event.ports.length !== 1) return;
  const share = shares.get(name);
  shares.delete(name);
  event.ports[0].postMessage({ files: share ? share.files : [] });
  if (share) share.handOver();
});
