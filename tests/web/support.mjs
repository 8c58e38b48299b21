// What the page's browser tests share: the images they make, the console
// tool that says what the page must show for each, the browsers that open
// it, each engine's suite of cases, and what a test reads of the page: a
// result, the bytes behind a link, what the status line said, axe-core's
// findings, screenshots.
import { execFileSync } from 'node:child_process';
import {
  closeSync, copyFileSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync,
  writeFileSync, writeSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { after, before, describe } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

import { launchWebKit } from './webkit.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const fromEnvironment = (name, fallback) => process.env[name] || fallback;

export const pagePath = resolve(fromEnvironment('PELMORA_PAGE', join(root, 'build/web/Pelmora.html')));
export const pageUrl = pathToFileURL(pagePath).href;
// The page as an app, in the folder the build puts beside it.
export const appFolder = resolve(fromEnvironment('PELMORA_APP', join(dirname(pagePath), 'app')));
export const nativeTool = resolve(fromEnvironment('PELMORA_NATIVE', join(root, 'build/release/Pelmora')));
export const artifacts = resolve(fromEnvironment('PELMORA_WEB_ARTIFACTS', join(root, 'build/web-tests')));
export const axeSource = readFileSync(join(dirname(fileURLToPath(import.meta.url)),
  'node_modules/axe-core/axe.min.js'), 'utf8');

// Generous: only a hang reaches it, also on a loaded 2-core machine.
export const kHangGuard = 120000;
const kSuiteGuard = 15 * 60 * 1000;

export {
  kChecksumAt, kHeadSize, kMiB, kShortSize, kSlotSize, imageWithChecksums, randomBytes, slotChecksum, storedChecksums,
} from './images.mjs';
import { kChecksumAt, kHeadSize, kShortSize, kSlotSize, randomBytes } from './images.mjs';

export class TempDir {
  constructor() { this.path = mkdtempSync(join(tmpdir(), 'pelmora-web-')); }
  file(name) { return join(this.path, name); }
  remove() { rmSync(this.path, { recursive: true, force: true }); }
}

// The console tool on a copy of the image at `path`, named `name` in a
// folder of its own and given by that name, as the page gives it: its exit
// status, its standard output and the image as it left it.
export function nativeRun(path, name) {
  const dir = new TempDir();
  try {
    copyFileSync(path, dir.file(name));
    let status = 0;
    let stdout;
    try {
      stdout = execFileSync(nativeTool, [name], { cwd: dir.path, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      status = error.status;
      stdout = error.stdout;
    }
    return { status, text: stdout.toString('utf8'), bytes: readFileSync(dir.file(name)) };
  } finally {
    dir.remove();
  }
}

export function writeImage(path, bytes) {
  writeFileSync(path, bytes);
  return path;
}

// An image of `dir` whose checksums the console tool has already put
// right, and the same with the stored checksums of the `wrong` slots
// (counted from 0) spoilt.
export function rightImage(dir, name, seed, size = kHeadSize) {
  const path = writeImage(dir.file(name), randomBytes(size, seed));
  return writeImage(path, nativeRun(path, basename(name)).bytes);
}
export function imageWithWrongSlots(dir, name, seed, wrong) {
  const bytes = readFileSync(rightImage(dir, name, seed));
  for (const slot of wrong) bytes[slot * kSlotSize + kChecksumAt] ^= 0x5a;
  return writeImage(dir.file(name), bytes);
}

// An image of `size` bytes that is `head`, a hole, and "end" as its last
// three bytes, which a download made of the head and the file's rest keeps.
export function sparseImage(path, size, head) {
  const fd = openSync(path, 'w');
  writeSync(fd, head, 0, head.length, 0);
  ftruncateSync(fd, size);
  writeSync(fd, Buffer.from('end'), 0, 3, size - 3);
  closeSync(fd);
  return path;
}

const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const puppeteerOptions = { headless: true, timeout: kHangGuard, protocolTimeout: kHangGuard };

// Each engine's way to a colour scheme, to a page without JavaScript and to
// one without WebAssembly, set when the browser starts. The driver's own scripts (evaluate, $eval)
// still run where the page's do not.
const engines = {
  // Chromium has no switch that leaves WebAssembly out: see withoutWebAssembly.
  chromium: ({ colorScheme, javaScript, languages }) => puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: [...chromiumArgs, ...(colorScheme === 'dark' ? ['--force-dark-mode'] : []),
      ...(javaScript ? [] : ['--blink-settings=scriptEnabled=false']),
      ...(languages ? [`--lang=${languages[0]}`, `--accept-lang=${languages.join(',')}`] : [])],
    ...puppeteerOptions }),
  firefox: ({ colorScheme, javaScript, webAssembly, languages }) => puppeteer.launch({
    browser: 'firefox', executablePath: '/usr/bin/firefox-esr',
    extraPrefsFirefox: { 'ui.systemUsesDarkTheme': colorScheme === 'dark' ? 1 : 0, 'javascript.enabled': javaScript,
      'javascript.options.wasm': webAssembly, ...(languages ? { 'intl.accept_languages': languages.join(',') } : {}) },
    ...puppeteerOptions }),
  webkit: (settings) => launchWebKit({ ...settings, hangGuard: kHangGuard }),
};

// The engines the tests open, all unless PELMORA_BROWSERS names some
// (comma-separated).
const wanted = (process.env.PELMORA_BROWSERS || Object.keys(engines).join(',')).split(',');
for (const name of wanted) {
  if (!engines[name]) throw new Error(`PELMORA_BROWSERS: no engine ${name}; there are ${Object.keys(engines).join(', ')}`);
}
export const browsers = wanted.map((name) => ({ name }));

// `colorScheme`: 'light' or 'dark', what the page gets as the system's;
// `javaScript`, `webAssembly`: false to open pages without them (for what a
// page says without them; Chromium ignores `webAssembly`); `languages`: the
// browser's languages, in order, as navigator.languages gives them, or null
// for its own (WebKitGTK takes them from the system's locale alone, and
// ignores them).
export function launch(kind, { colorScheme = 'light', javaScript = true, webAssembly = true, languages = null } = {}) {
  if (!['light', 'dark'].includes(colorScheme)) throw new Error(`colorScheme: ${colorScheme}`);
  return engines[kind.name]({ colorScheme, javaScript, webAssembly, languages });
}

// `use(browser)` in a browser of its own, started with `settings` as for
// `launch`, and closed after.
export async function withBrowser(kind, settings, use) {
  const browser = await launch(kind, settings);
  try {
    return await use(browser);
  } finally {
    await browser.close();
  }
}

// A page without WebAssembly, in a browser that `launch` started without
// it; in Chromium, which cannot be, the page's global is taken away before
// its own script runs.
export function withoutWebAssembly(kind, browser) {
  const prepare = kind.name === 'chromium'
    ? (page) => page.evaluateOnNewDocument(() => { delete window.WebAssembly; })
    : async () => {};
  return openPage(browser, { prepare });
}

// `use(context)` with a browser context whose downloads are saved in
// `folder`: for Chromium and Firefox a context of the suite's browser, for
// WebKit a browser of its own whose XDG download folder it is.
export async function withDownloads(suite, folder, use) {
  mkdirSync(folder, { recursive: true });
  const context = suite.kind.name === 'webkit'
    ? await launchWebKit({ downloads: folder, hangGuard: kHangGuard })
    : await suite.browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: folder } });
  try {
    return await use(context);
  } finally {
    await context.close();
  }
}

// Chromium's and Firefox's names for a file they are still saving.
const kUnfinished = /\.(crdownload|part)$/;

// The files the browser has finished saving into `folder`, once `count`
// are there, each of a size that `sizes` holds, and none that it is still
// saving; or those there are at the guard's end, for the case to fail on.
export async function savedFiles(folder, count, sizes) {
  const finished = () => {
    const saved = readdirSync(folder);
    const whole = saved.filter((name) => !kUnfinished.test(name) && sizes.includes(statSync(join(folder, name)).size));
    return saved.some((name) => kUnfinished.test(name)) || whole.length < count ? null : whole.sort();
  };
  const deadline = Date.now() + kHangGuard;
  for (let saved = finished(); Date.now() < deadline; saved = finished()) {
    if (saved !== null) return saved;
    await new Promise((next) => setTimeout(next, 100));
  }
  return readdirSync(folder).sort();
}

// From now on, every download the page starts is only noted in
// window.downloadsStarted ({ name, href, at }, `at` the page's clock), not
// made: the page starts each from a frame of its own, whose document is
// the page's for the test.
export function catchDownloads(page) {
  return page.evaluate(() => {
    window.downloadsStarted = [];
    Object.defineProperty(HTMLIFrameElement.prototype, 'contentDocument', { get: () => document, configurable: true });
    const click = HTMLAnchorElement.prototype.click;
    // The page's own link for a download is in no document; a result's is.
    HTMLAnchorElement.prototype.click = function caught() {
      if (this.isConnected) return click.call(this);
      window.downloadsStarted.push({ name: this.download, href: this.href, at: performance.now() });
      return undefined;
    };
  });
}

// What a case needs that an engine lacks: { skip: reason } where it lacks
// it, for test(name, options, fn).
export function onlyIn(kind, names, reason) {
  return names.includes(kind.name) ? {} : { skip: reason };
}

// A page of the browser with the page under test open, every request it
// makes listed in `requests`, and each Blob the page hands out kept, so that
// a test reads the bytes a download would save. `prepare` runs first, on
// the empty page. (In WebKit, functions given to evaluateOnNewDocument run
// as soon as the page has loaded: early enough, as the page compiles its
// module and hands out Blobs only once an image is chosen.)
export async function openPage(browser, { url = pageUrl, prepare = async () => {} } = {}) {
  const page = await browser.newPage();
  await prepare(page);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.evaluateOnNewDocument(() => {
    const create = URL.createObjectURL;
    window.testBlobs = new Map();
    URL.createObjectURL = (blob) => {
      const url = create.call(URL, blob);
      window.testBlobs.set(url, blob);
      return url;
    };
  });
  await page.goto(url);
  return { page, requests, errors };
}

export async function finishedResults(page, count) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('#results .result:not([data-state="working"])').length >= n,
    { timeout: kHangGuard }, count);
}

// The Blob behind the link `selector` that a download of it would save:
// the link's name, the Blob's type and size, and its bytes from `from` to
// `to` (a negative `from` counts from the end, as Blob.slice does).
export async function linkedBytes(page, selector, { from = 0, to = null } = {}) {
  const shown = await page.evaluate(async (target, start, end) => {
    const link = document.querySelector(target);
    const blob = window.testBlobs.get(link.href);
    const bytes = new Uint8Array(await (end === null ? blob.slice(start) : blob.slice(start, end)).arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    }
    return { name: link.download, type: blob.type, size: blob.size, base64: btoa(text) };
  }, selector, from, to);
  return { name: shown.name, type: shown.type, size: shown.size, bytes: Buffer.from(shown.base64, 'base64') };
}

// The page's list holds its results in parts of kResultsPerPart
// (results.js), each drawn as a whole or not at all.
export const kResultsPerPart = 50;

// The selector of result `index`, counted from 0.
export const resultSelector = (index) => `#results > .results-part:nth-child(${Math.floor(index / kResultsPerPart) + 1}) ` +
  `> .result:nth-child(${(index % kResultsPerPart) + 1})`;

// What result `index` shows: its state, the verdict, the tool's text, the
// rows of its slot table, and the download it offers ({ name, type, size,
// bytes }), or null where it offers none.
export async function result(page, index) {
  const shown = await page.evaluate((selector) => {
    const item = document.querySelector(selector);
    const screen = item.querySelector('pre.console');
    return {
      state: item.dataset.state,
      verdict: item.querySelector('.verdict').textContent,
      text: screen ? screen.textContent : null,
      rows: [...item.querySelectorAll('table.slots tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
      offers: item.querySelector('a.download') !== null,
    };
  }, resultSelector(index));
  const download = shown.offers ? await linkedBytes(page, `${resultSelector(index)} a.download`) : null;
  return { state: shown.state, verdict: shown.verdict, text: shown.text, rows: shown.rows, download };
}

export async function chooseFiles(page, paths) {
  const input = await page.$('#images');
  await input.uploadFile(...paths);
}

// Drops files (or folders) from disk onto the page as a person drags them
// from a file manager: Chromium only.
export async function dropFiles(page, paths) {
  const client = await page.createCDPSession();
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await client.send('Input.dispatchDragEvent', { type, x: 200, y: 300, data });
  }
  await client.detach();
}

// The cases of `cases(suite)` once for each engine, in a suite named after
// it and `title`: `suite` holds the engine's kind, and, once the suite has
// started, the browser and the temporary folder its cases share.
export function eachEngine(title, cases) {
  for (const kind of browsers) {
    describe(`${kind.name}: ${title}`, { timeout: kSuiteGuard }, () => {
      const suite = { kind };
      before(async () => {
        mkdirSync(artifacts, { recursive: true });
        suite.dir = new TempDir();
        suite.browser = await launch(kind);
      });
      after(async () => {
        await suite.browser?.close();
        suite.dir?.remove();
      });
      cases(suite);
    });
  }
}

// The page with an image repaired, one already right and one refused, as
// a person sees it most.
export async function threeVerdicts(page, dir) {
  await chooseFiles(page, [
    imageWithWrongSlots(dir, 'repaired.sram', 70, [1]),
    rightImage(dir, 'already-right.sram', 71),
    writeImage(dir.file('short.sram'), randomBytes(kShortSize, 72)),
  ]);
  await finishedResults(page, 3);
}

// Holds every run of the tool after the first `count` until the test calls
// window.releaseRuns(upTo), which lets the runs up to the upTo-th since the
// page opened begin and holds those after it (without upTo, every run goes
// free), so that a file can be removed, the results cleared, or a trace
// started, while the page waits for the tool; window.runsStarted counts
// the runs begun, those held among them.
export function holdRuns(page, count) {
  return page.evaluateOnNewDocument((free) => {
    const instantiate = WebAssembly.instantiate;
    let allowed = free;
    let held = [];
    window.releaseRuns = (upTo = Infinity) => {
      allowed = upTo;
      const freed = held;
      held = [];
      freed.forEach((go) => go());
    };
    window.runsStarted = 0;
    WebAssembly.instantiate = (...args) => {
      window.runsStarted += 1;
      const number = window.runsStarted;
      const run = () => (number <= allowed ? instantiate.apply(WebAssembly, args)
        : new Promise((go) => { held.push(go); }).then(run));
      return run();
    };
  }, count);
}

// From now on, every text the status line takes, one entry each time it is
// set, in window.statusSaid.
export function watchStatus(page) {
  return page.evaluate(() => {
    window.statusSaid = [];
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.addedNodes.length > 0) window.statusSaid.push(record.target.textContent);
      }
    }).observe(document.getElementById('status'), { childList: true });
  });
}

// Where the page's own words break badly, as drawn now: a short word split
// over two lines (a name, the tool's text and what the page gives as it is
// aside), and, in Japanese and Chinese, a line opened by a mark that their
// rules keep from opening one (a closing mark, a small kana, the prolonged
// sound mark). Each result is drawn for it.
export function badBreaks(page) {
  return page.evaluate(() => {
    const kShortWord = 16;
    const kNoLineStart = /[ー、。，．）」』】〕》〉！？：；・ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ]/;
    const cjk = /^(ja|zh)/.test(document.documentElement.lang);
    const results = [...document.querySelectorAll('#results > .results-part')];
    for (const item of results) item.style.contentVisibility = 'visible';
    const faults = [];
    const tops = (range) => new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top)));
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent.closest('pre, [translate="no"], script, style, select, .unseen, [hidden]') || parent.getClientRects().length === 0) continue;
      const range = document.createRange();
      const text = node.textContent;
      // A word breaks after a hyphen where it has one: its parts are words.
      for (const match of text.matchAll(/[\p{L}\p{M}\p{N}’']+/gu)) {
        if (match[0].length > kShortWord || /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}]/u.test(match[0])) continue;
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        if (tops(range).size > 1) faults.push(`“${match[0]}” split in “${text.trim().slice(0, 60)}”`);
      }
      if (!cjk) continue;
      let lastTop = null;
      for (let at = 0; at < text.length; ++at) {
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        const [rect] = [...range.getClientRects()].filter((one) => one.width > 0);
        if (!rect) continue;
        if (lastTop !== null && rect.top > lastTop + 2 && kNoLineStart.test(text[at])) {
          faults.push(`a line opened by “${text[at]}” in “${text.trim().slice(0, 40)}”`);
        }
        lastTop = rect.top;
      }
    }
    for (const item of results) item.style.contentVisibility = '';
    return faults;
  });
}

// A result off the screen is not drawn until it is scrolled to, and WebKit
// then gives axe-core colours it cannot check: each result is drawn for the
// check, and left to the page again after it.
export async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const results = [...document.querySelectorAll('#results > .results-part')];
    for (const item of results) item.style.contentVisibility = 'visible';
    try {
      return (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`);
    } finally {
      for (const item of results) item.style.contentVisibility = '';
    }
  });
}

// The page at each of `widths`, 900 px high, saved as NAME-WIDTH.png among
// the artifacts, the whole length of the page unless `fullPage` is false;
// `check(width)` runs at each width first.
// A page's whole length is drawn for it as a reader sees each part on
// scrolling to it: the results off the screen, which the page leaves
// undrawn until then, are drawn for the screenshot.
export async function screenshots(page, name, { widths = [320, 1280], fullPage = true, check = async () => {} } = {}) {
  for (const width of widths) {
    await page.setViewport({ width, height: 900 });
    await check(width);
    if (fullPage) {
      await page.evaluate(() => {
        for (const part of document.querySelectorAll('#results > .results-part')) part.style.contentVisibility = 'visible';
      });
    }
    await page.screenshot({ path: join(artifacts, `${name}-${width}.png`), fullPage });
    await page.evaluate(() => {
      for (const part of document.querySelectorAll('#results > .results-part')) part.style.contentVisibility = '';
    });
  }
}

// The page from a web server on this machine, as the browser's private
// storage needs: `stop` ends the server.
export async function openPageOnServer(browser) {
  const html = readFileSync(pagePath);
  const server = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(html);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  // A case that fails before it stops the server must not keep its test
  // file from ending.
  server.unref();
  const url = `http://127.0.0.1:${server.address().port}/`;
  const opened = await openPage(browser, { url });
  opened.url = url;
  opened.stop = async () => {
    server.closeAllConnections();
    await new Promise((done) => server.close(done));
  };
  return opened;
}

// Stores the images ({ name, bytes, size }: `size` pads a file with zeros)
// in Chromium's private storage and hands them to the page as its file
// picker would, or, with `picker` 'folder', as the folder picker would hand
// that storage. The picker cannot be driven headless. Every call that asks
// for or uses write access is logged in window.writeAccess: a file chosen
// in the picker may be read and is written only once the user allows it;
// the files of a folder chosen for writing may be.
export function offerStoredFiles(page, images, picker = 'files') {
  return page.evaluate(async (files, pickerName) => {
    const storage = await navigator.storage.getDirectory();
    window.writeAccess = [];
    const handles = [];
    for (const { name, base64, size } of files) {
      const handle = await storage.getFileHandle(name, { create: true });
      const writable = await handle.createWritable();
      await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
      if (size) await writable.truncate(size);
      await writable.close();
      handles.push(handle);
    }
    const watch = (handle) => {
      for (const method of ['queryPermission', 'requestPermission', 'createWritable']) {
        const original = handle[method];
        handle[method] = (...args) => {
          window.writeAccess.push(`${method} ${handle.name}`);
          if (method === 'queryPermission' && pickerName === 'files') return Promise.resolve('prompt');
          return original.apply(handle, args);
        };
      }
      return handle;
    };
    handles.forEach(watch);
    if (pickerName === 'files') {
      window.showOpenFilePicker = async () => handles;
    } else {
      const values = storage.values.bind(storage);
      storage.values = async function* () {
        for await (const handle of values()) yield watch(handle);
      };
      window.showDirectoryPicker = async () => storage;
    }
  }, images.map((image) => ({ name: image.name, base64: Buffer.from(image.bytes).toString('base64'), size: image.size })), picker);
}

// The first `length` bytes of a file of the private storage, all by default.
export async function storedBytes(page, name, length = Infinity) {
  return Buffer.from(await page.evaluate(async (n, end) => {
    const storage = await navigator.storage.getDirectory();
    const file = await (await storage.getFileHandle(n)).getFile();
    return Array.from(new Uint8Array(await file.slice(0, end === null ? file.size : end).arrayBuffer()));
  }, name, Number.isFinite(length) ? length : null));
}
