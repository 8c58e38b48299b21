// The page as an app, served from its folder by the tests' own server
// (app-server.mjs): what the folder holds and how its page differs from the
// single file; in every engine, a first visit that keeps it, after which,
// with the server stopped, it opens, repairs, downloads and zips (and, in
// Chromium, saves over) as online, having asked the server for its own
// files alone, with nothing but them in its cache; an update, taken within
// two loads when the new release is whole and not at all when it is not;
// images shared to it, which the worker hands over without a request
// leaving the browser; and the single file, which opened from disk asks
// for nothing and registers no worker. Installing it and opening files
// with it are Chromium's, on a desktop: app-desktop.test.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { kAppPath, serveApp, workerFiles } from './app-server.mjs';
import { waitFor } from './desktop.mjs';
import {
  appFolder, catchDownloads, chooseFiles, eachEngine, finishedResults, imageWithWrongSlots, kHangGuard, linkedBytes,
  nativeRun, offerStoredFiles, openPage, pagePath, pageUrl, result, storedBytes, writeImage,
} from './support.mjs';
import { tables } from './tables.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const read = (name, folder = appFolder) => readFileSync(join(folder, name));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const policyOf = (html) => html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/)[1].split('; ');
const versionOf = (html) => html.match(/<span class="version">([^<]*)<\/span>/)[1];

const kAppFiles = ['icon-180.png', 'icon-192.png', 'icon-512.png', 'icon-maskable-512.png', 'icon.svg', 'index.html',
  'manifest.webmanifest', 'service-worker.js'];
// A PNG's width and height, from its header.
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

test('the app\'s folder: its page, manifest, icons and worker, which lists each other file with its SHA-256', () => {
  assert.deepEqual(readdirSync(appFolder).sort(), kAppFiles);
  const listed = workerFiles(appFolder);
  assert.deepEqual(Object.keys(listed).sort(), kAppFiles.filter((name) => name !== 'service-worker.js'));
  for (const [name, digest] of Object.entries(listed)) assert.equal(sha256(read(name)), digest, name);
  const manifest = JSON.parse(read('manifest.webmanifest'));
  const css = readFileSync(join(root, 'web/page.css'), 'utf8');
  const [light, dark] = [...css.matchAll(/--paper: (#[0-9a-f]{6});/g)].map(([, colour]) => colour);
  assert.deepEqual({ ...manifest, icons: undefined, file_handlers: undefined, share_target: undefined }, {
    name: 'Tavek-Pelmora', short_name: 'Pelmora', lang: 'en', dir: 'ltr',
    description: 'Repairs the checksums of the first three slots of an SRAM image, as the Pelmora console tool does, with the same code.',
    start_url: './', scope: './', display: 'standalone', theme_color: light, background_color: light,
    icons: undefined, file_handlers: undefined, share_target: undefined,
  });
  // Every icon is there at the size it is listed with.
  const icons = manifest.icons.map(({ src, sizes, purpose }) => `${src} ${sizes} ${purpose}`);
  assert.deepEqual(icons, ['icon.svg any any', 'icon-192.png 192x192 any', 'icon-512.png 512x512 any',
    'icon-maskable-512.png 512x512 maskable']);
  for (const [name, size] of [['icon-180.png', 180], ['icon-192.png', 192], ['icon-512.png', 512], ['icon-maskable-512.png', 512]]) {
    assert.deepEqual(pngSize(read(name)), [size, size], name);
  }
  // The maskable icon is drawn to its corners, the other shows the
  // drawing's rounded ones: its corner pixel is transparent.
  assert.notDeepEqual(read('icon-maskable-512.png'), read('icon-512.png'));
  assert.deepEqual(manifest.file_handlers, [{ action: './', accept: { 'application/octet-stream': ['.sram', '.srm', '.sav'] } }]);
  assert.deepEqual(manifest.share_target, {
    action: 'share', method: 'POST', enctype: 'multipart/form-data',
    params: { files: [{ name: 'images', accept: ['application/octet-stream', '.sram', '.srm', '.sav'] }] },
  });
  const html = read('index.html', appFolder).toString();
  assert.ok(html.includes(`<meta name="theme-color" content="${dark}" media="(prefers-color-scheme: dark)">`));
});

test('the app\'s page is the single file with its manifest, icons and worker, fetched from its own origin alone; the single file has none', () => {
  const single = readFileSync(pagePath, 'utf8');
  const app = read('index.html').toString();
  assert.ok(Buffer.byteLength(app) < 300000, `${Buffer.byteLength(app)} bytes`);
  const links = [...app.matchAll(/<link rel="([^"]*)" href="([^"]*)"/g)].map(([, rel, href]) => `${rel} ${href}`);
  assert.deepEqual(links, ['manifest manifest.webmanifest', 'icon icon.svg', 'apple-touch-icon icon-180.png']);
  // Both refuse everything they do not name; the app's page names its own
  // origin for those three kinds of request, and nothing else besides.
  const withoutScripts = (policy) => policy.filter((directive) => !directive.startsWith('script-src'));
  assert.deepEqual(withoutScripts(policyOf(app)), ["default-src 'none'", policyOf(single)[2], 'frame-src blob:',
    "manifest-src 'self'", "img-src 'self'", "worker-src 'self'", "base-uri 'none'", "form-action 'none'"]);
  assert.deepEqual(withoutScripts(policyOf(single)), ["default-src 'none'", policyOf(single)[2], 'frame-src blob:',
    "base-uri 'none'", "form-action 'none'"]);
  for (const word of ['<link', 'serviceWorker', 'launchQueue', 'theme-color']) {
    assert.ok(!single.includes(word), `the single file holds ${word}`);
  }
  assert.ok(app.includes(`>${tables.en.messages.privateApp}</p>`), 'the app says what it fetches');
  assert.ok(single.includes(`>${tables.en.messages.private}</p>`), 'the single file says it fetches nothing');
});

// Each of the app's files as the server is asked for it, and the folder.
const appPaths = new Set([kAppPath, ...kAppFiles.map((name) => `${kAppPath}${name}`)]);

// The caches of the page's origin, each { name, files }, its files the
// paths of what it holds with the SHA-256 of each.
const cachesOf = (page) => page.evaluate(async () => {
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
  return Promise.all((await caches.keys()).map(async (name) => {
    const cache = await caches.open(name);
    const files = await Promise.all((await cache.keys()).map(async (request) =>
      [new URL(request.url).pathname, hex(await crypto.subtle.digest('SHA-256', await (await cache.match(request)).arrayBuffer()))]));
    return { name, files: Object.fromEntries(files.sort()) };
  }));
});

// Waits until the app of `folder` is kept: its worker active, its cache
// (the only one) holding its release's files.
async function kept(page, folder) {
  const count = Object.keys(workerFiles(folder)).length;
  await page.waitForFunction(async (n) => {
    const registration = await navigator.serviceWorker.getRegistration();
    if (!registration || !registration.active || registration.active.state !== 'activated') return false;
    const names = await caches.keys();
    return names.length === 1 && (await (await caches.open(names[0])).keys()).length === n;
  }, { timeout: kHangGuard }, count);
}

// The release's files as its cache must hold them.
const cachedAs = (folder) => Object.fromEntries(Object.entries(workerFiles(folder))
  .map(([name, digest]) => [`${kAppPath}${name}`, digest]).sort());

// The zip "Download all" makes now: each member's name and bytes.
async function downloadAll(page, dir, name) {
  await catchDownloads(page);
  await page.click('#download-all');
  await page.waitForFunction(() => document.getElementById('zip-link') && window.downloadsStarted.length > 0,
    { timeout: kHangGuard });
  const saved = writeImage(dir.file(name), (await linkedBytes(page, '#zip-link')).bytes);
  const members = execFileSync('unzip', ['-Z1', saved], { encoding: 'utf8' }).trim().split('\n');
  return members.map((member) => [member, execFileSync('unzip', ['-p', saved, member])]);
}

// The app's folder built anew at another version from what the web
// build's folder holds (assemble-page.mjs puts them together).
function buildAt(version, into) {
  const build = join(root, 'build/web');
  mkdirSync(into, { recursive: true });
  execFileSync(process.execPath, [join(root, 'web/assemble-page.mjs'), root, join(build, 'page-packages/node_modules'),
    join(build, 'Pelmora.js'), join(build, 'Pelmora.wasm'), version, join(into, 'Pelmora.html'), join(into, 'app')]);
  return join(into, 'app');
}

// The releases of the update's case, made once for every engine: the next
// version, whole, and the server's folder half-way through copying it over
// the one before (its worker there, the rest still the release before).
let releases = null;
function nextReleases() {
  if (releases !== null) return releases;
  const work = mkdtempSync(join(tmpdir(), 'pelmora-releases-'));
  const version = versionOf(read('index.html').toString());
  const next = version.replace(/\d+$/, (last) => String(Number(last) + 1));
  const whole = buildAt(next, join(work, 'next'));
  const half = join(work, 'half');
  cpSync(appFolder, half, { recursive: true });
  cpSync(join(whole, 'service-worker.js'), join(half, 'service-worker.js'));
  releases = { work, version, next, whole, half };
  return releases;
}
after(() => releases && rmSync(releases.work, { recursive: true, force: true }));

const shownVersion = (page) => page.evaluate(() => document.querySelector('h1 .version').textContent);

eachEngine('the page as an app', (suite) => {
  test('kept at the first visit: with the server stopped it opens, repairs, downloads, zips and saves over; it asked for its own files alone, and its cache holds them alone', async () => {
    const served = await serveApp(appFolder);
    const { page, requests, errors } = await openPage(suite.browser, { url: served.url });
    await kept(page, appFolder);
    await served.stop();
    await page.goto(served.url);
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true, 'the worker answers the page');
    assert.equal(await page.evaluate(() => document.querySelector('.private').textContent), tables.en.messages.privateApp);
    const names = ['offline-1.sram', 'offline-2.sram'];
    const paths = names.map((name, i) => imageWithWrongSlots(suite.dir, name, 90 + i, [i, 2]));
    const expected = names.map((name, i) => nativeRun(paths[i], name));
    await chooseFiles(page, paths);
    await finishedResults(page, 2);
    for (const [i, name] of names.entries()) {
      const shown = await result(page, i);
      assert.equal(shown.state, 'repaired', shown.verdict);
      assert.equal(shown.text, expected[i].text);
      assert.ok(shown.download.bytes.equals(expected[i].bytes), `${name}: the download is the console tool's image`);
    }
    assert.deepEqual(await downloadAll(page, suite.dir, 'offline.zip'), names.map((name, i) => [name, expected[i].bytes]));
    if (suite.kind.name === 'chromium') {
      await offerStoredFiles(page, [{ name: 'stored.sram', bytes: readFileSync(paths[0]) }]);
      await page.click('#save-over-files');
      await finishedResults(page, 3);
      await page.click('button.save-over');
      await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
      assert.ok((await storedBytes(page, 'stored.sram')).equals(expected[0].bytes), 'saved over, as the console tool repairs it');
    }
    assert.deepEqual(errors, []);
    // Another server's address is refused by the page's own policy.
    let contacted = 0;
    const elsewhere = createServer((request, response) => { ++contacted; response.end('x'); });
    await new Promise((done) => elsewhere.listen(0, '127.0.0.1', done));
    const refused = await page.evaluate((url) => fetch(url).then(() => 'fetched', () => 'refused'),
      `http://127.0.0.1:${elsewhere.address().port}/`);
    await new Promise((done) => elsewhere.close(done));
    assert.deepEqual([refused, contacted], ['refused', 0]);
    // The whole visit asked the server for the app's files alone, and sent it
    // no bytes; the browser's own list names nothing else either.
    for (const { method, path: asked, body } of served.requests) {
      assert.ok(method === 'GET' && appPaths.has(asked) && body === 0, `${method} ${asked}, ${body} bytes`);
    }
    const unknown = requests.filter((url) => !url.startsWith('blob:') && !appPaths.has(new URL(url).pathname));
    assert.deepEqual(unknown, []);
    assert.deepEqual((await cachesOf(page)).map(({ files }) => files), [cachedAs(appFolder)]);
    await page.close();
  });

  test('an update: a release the server holds only in part leaves the one in place; a whole one shows within two loads, and only its cache is left', async () => {
    const releases = nextReleases();
    const served = await serveApp(appFolder);
    const { page } = await openPage(suite.browser, { url: served.url });
    await kept(page, appFolder);
    const [first] = await cachesOf(page);
    // Half a release: its worker is found and fails to install, on the
    // page it does not match.
    served.folder = releases.half;
    let from = served.requests.length;
    await page.goto(served.url);
    await waitFor('the update to fetch the page', () => served.since(from).includes(`GET ${kAppPath}index.html`), kHangGuard);
    await page.waitForFunction(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return registration.installing === null && registration.waiting === null;
    }, { timeout: kHangGuard });
    assert.deepEqual(await cachesOf(page), [first], 'the cache as it was');
    await page.goto(served.url);
    assert.equal(await shownVersion(page), releases.version);
    // The whole release: the first load still shows the release before, and
    // fetches the new one; the second shows the new one.
    served.folder = releases.whole;
    from = served.requests.length;
    await page.goto(served.url);
    assert.equal(await shownVersion(page), releases.version);
    await kept(page, releases.whole);
    await page.waitForFunction(async (next) => (await caches.keys()).every((name) => name.includes(` ${next}-`)),
      { timeout: kHangGuard }, releases.next);
    await page.goto(served.url);
    assert.equal(await shownVersion(page), releases.next);
    assert.deepEqual((await cachesOf(page)).map(({ files }) => files), [cachedAs(releases.whole)]);
    for (const asked of served.since(from)) assert.ok(appPaths.has(asked.replace(/^GET /, '')), asked);
    await served.stop();
    await page.close();
  });

  test('images shared to the app, posted from a page of the same origin: the worker hands them over without a request to the server, and they are repaired as a choice', async () => {
    const form = `<!DOCTYPE html><title>share</title><link rel="icon" href="data:,"><form method="post" enctype="multipart/form-data" action="${kAppPath}share">` +
      '<input type="file" name="images" multiple><button>Share</button></form>';
    const served = await serveApp(appFolder, { pages: { '/share.html': form } });
    const { page } = await openPage(suite.browser, { url: served.url });
    await kept(page, appFolder);
    const paths = [imageWithWrongSlots(suite.dir, 'shared-1.srm', 91, [1]), imageWithWrongSlots(suite.dir, 'shared-2.sav', 92, [2])];
    const from = served.requests.length;
    await page.goto(`${served.origin}/share.html`);
    await (await page.$('input[type="file"]')).uploadFile(...paths);
    await page.click('button');
    // A look begun as the browser leaves the form (WebKit's driver then
    // fails it) is begun again.
    await waitFor('the shared images\' results', () => page.evaluate(() =>
      document.querySelectorAll('#results .result:not([data-state="working"])').length === 2).catch(() => false), kHangGuard);
    // WebKit's driver runs nothing before the page's own script where the
    // page itself goes to another address, and so catches no Blob of its
    // links there: what the tool printed, and the slots, tell the repair.
    const caught = await page.evaluate(() => window.testBlobs !== undefined);
    for (const [index, path] of paths.entries()) {
      const name = path.slice(path.lastIndexOf('/') + 1);
      const expected = nativeRun(path, name);
      const shown = caught ? await result(page, index) : await page.evaluate((i) => {
        const item = document.querySelectorAll('#results .result')[i];
        return { state: item.dataset.state, verdict: item.querySelector('.verdict').textContent,
          text: item.querySelector('pre.console').textContent, download: null };
      }, index);
      assert.equal(shown.state, 'repaired', shown.verdict);
      assert.equal(shown.text, expected.text, name);
      if (caught) assert.ok(shown.download.bytes.equals(expected.bytes), name);
    }
    assert.match(await page.evaluate(() => document.getElementById('chosen').textContent), /^2 images chosen: shared-1\.srm\b.* shared-2\.sav\.$/);
    assert.equal(await page.evaluate(() => location.search), '', 'a reload asks for no share');
    assert.deepEqual((await cachesOf(page)).map(({ files }) => files), [cachedAs(appFolder)], 'no shared image cached');
    // The share never reached the server: what it was asked for is the form
    // and, where the browser looked for an update of the worker, the app's
    // own files.
    const asked = served.requests.slice(from);
    assert.deepEqual(asked.filter(({ method, path, body }) => method !== 'GET' || body > 0 ||
      (path !== '/share.html' && !appPaths.has(path))), []);
    await served.stop();
    await page.close();
  });

  test('the single file, opened from disk, asks for nothing beyond itself and registers no service worker', async () => {
    const { page, requests } = await openPage(suite.browser, { url: pageUrl });
    const names = ['single-1.sram', 'single-2.sram'];
    const paths = names.map((name, i) => imageWithWrongSlots(suite.dir, name, 95 + i, [1]));
    await chooseFiles(page, paths);
    await finishedResults(page, 2);
    assert.deepEqual(await downloadAll(page, suite.dir, 'single.zip'), names.map((name, i) => [name, nativeRun(paths[i], name).bytes]));
    // Firefox and WebKit do not list the page itself.
    assert.deepEqual(requests.filter((url) => !url.startsWith('blob:') && url !== pageUrl), []);
    const registered = await page.evaluate(async () => {
      if (!('serviceWorker' in navigator)) return 0;
      return (await navigator.serviceWorker.getRegistrations().catch(() => [])).length;
    });
    assert.equal(registered, 0);
    await page.close();
  });
});
