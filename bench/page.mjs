// The web page's benchmark, in each engine the page's tests open (Chromium,
// Firefox and WebKit; PELMORA_BROWSERS names fewer), each figure the median
// of several tries, measured by the page's own clock:
// - the page's size, and what each language's table takes of it;
// - the time from opening the page to its load event, beside that of a page
//   of the same size whose scripts are left as text and never run, the two
//   opened in turn in one browser, so that a busy machine slows both alike;
// - the time from the first image chosen on a page just opened to its result
//   shown, which holds what the page leaves until an image comes;
// - the time from an image chosen to its result shown (the next frame after
//   the page has filled it in), for a 6,144-byte and a 1 GiB sparse image,
//   once the page has repaired one, beside the console tool's whole run on
//   the same images;
// - batches of 100, 1,000 and 10,000 images of 8 KiB, each chosen at once on
//   a page just opened: the time per image from the choice to the status
//   line's sentence for the batch, the ratio of each batch's whole time to
//   the one before, the longest pause of the page's event loop during each,
//   as a timer that asks for every 10 ms sees it, and the memory that the
//   browser's processes hold before and after it.
// Reports; judges nothing.
//
// node bench/page.mjs PAGE NATIVE_TOOL (npm run bench in tests/web; WebKit
// needs an X display, as bench/page gives it)
import { execFileSync } from 'node:child_process';
import {
  closeSync, ftruncateSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { browsers, launch } from '../tests/web/support.mjs';

const [pagePath, native] = process.argv.slice(2).map((path) => resolve(path));
const kRuns = 9;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = mkdtempSync(join(tmpdir(), 'pelmora-bench-'));
const head = Buffer.alloc(6144);
for (let i = 0; i < head.length; ++i) head[i] = (i * 7919) & 0xff;
function image(name, size) {
  const path = join(work, name);
  const fd = openSync(path, 'w');
  writeSync(fd, head, 0, head.length, 0);
  ftruncateSync(fd, size);
  closeSync(fd);
  return path;
}
const images = [['6,144 bytes', image('small.sram', 6144)], ['1 GiB', image('large.sram', 2 ** 30)]];

// Images of 8 KiB, each its own bytes, whose stored checksums are wrong, so
// that each is repaired and offered; the paths of the first `count`.
const kBatches = [100, 1000, 10000];
const batchImages = Array.from({ length: Math.max(...kBatches) }, (_, i) => {
  const bytes = Buffer.alloc(8192);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = (at * 131 + i * 7) & 0xff;
  const path = join(work, `batch-${String(i).padStart(4, '0')}.sram`);
  writeFileSync(path, bytes);
  return path;
});

function nativeMilliseconds(path) {
  const times = [];
  for (let i = 0; i < kRuns; ++i) {
    const started = process.hrtime.bigint();
    execFileSync(native, [path], { stdio: 'ignore' });
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  return median(times);
}

// Armed before a choice: resolves, in the page, to the milliseconds from the
// choice to the frame after its result. Kept on the page and awaited after
// the choice, as a WebDriver session runs one command at a time.
function arm() {
  window.benchShown = new Promise((resolve) => {
    let chosen = null;
    window.addEventListener('change', () => { chosen = performance.now(); }, { capture: true, once: true });
    const results = document.getElementById('results');
    const before = results.querySelectorAll('.result').length;
    new MutationObserver((changes, observer) => {
      const last = results.querySelectorAll('.result')[before];
      if (!last || last.dataset.state === 'working') return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - chosen));
    }).observe(results, { subtree: true, childList: true, attributes: true });
  });
}

const html = readFileSync(pagePath);
console.log(`page:                 ${html.length} bytes, ${gzipSync(html, { level: 9 }).length} gzipped`);
// What each language's table takes of it.
const tableSizes = [...html.toString('utf8').matchAll(/<script type="application\/json" data-language="([^"]+)"[^>]*>(.*?)<\/script>/gs)]
  .map(([, tag, text]) => `${tag} ${Buffer.byteLength(text)}`);
console.log(`  its languages' tables, in bytes: ${tableSizes.join(', ')}`);

// The page with every script it would run made a data block, which the
// browser reads but never runs: the same bytes to read, shorter by nothing
// (each block gives up the bytes its type attribute adds).
function withoutScripts(page) {
  const text = page.toString('latin1');
  const kRun = '<script>';
  const kLeft = '<script type="text/plain">';
  let out = '';
  let at = 0;
  for (let open = text.indexOf(kRun); open !== -1; open = text.indexOf(kRun, at)) {
    const body = open + kRun.length;
    const end = text.indexOf('</script>', body);
    out += text.slice(at, open) + kLeft + text.slice(body, end - (kLeft.length - kRun.length));
    at = end;
  }
  out += text.slice(at);
  if (out.length !== text.length || out.includes(kRun)) throw new Error('bench/page: the page without scripts is not the same size');
  return Buffer.from(out, 'latin1');
}
const opened = {
  page: pathToFileURL(join(work, 'page.html')).href,
  scriptless: pathToFileURL(join(work, 'scriptless.html')).href,
};
writeFileSync(join(work, 'page.html'), html);
writeFileSync(join(work, 'scriptless.html'), withoutScripts(html));

// The milliseconds from the start of the page's navigation to the end of
// its load event.
function loaded() {
  return new Promise((resolve) => {
    const poll = () => {
      const [entry] = performance.getEntriesByType('navigation');
      if (entry && entry.loadEventEnd > 0) resolve(entry.loadEventEnd - entry.startTime);
      else setTimeout(poll, 5);
    };
    poll();
  });
}

// The page and its scriptless twin, each opened kLoads times, in turns
// whose order alternates, each after a blank page, so that neither follows
// itself. The first turns only warm the browser up. Beside the ratio of the
// medians, the middle half of the turns' own ratios shows how much the
// machine's load made them vary.
const kLoads = 25;
const kWarmUps = 2;
async function loadTimes(page) {
  const times = { page: [], scriptless: [] };
  for (let turn = 0; turn < kWarmUps + kLoads; ++turn) {
    const order = turn % 2 === 0 ? ['page', 'scriptless'] : ['scriptless', 'page'];
    for (const which of order) {
      await page.goto('about:blank');
      await page.goto(opened[which]);
      const time = await page.evaluate(loaded);
      // The comparison means something only while the one page has run its
      // script, which shows the chooser, and the other has not.
      const chooserShown = await page.evaluate(() => !document.getElementById('choose').hidden);
      if (chooserShown !== (which === 'page')) {
        throw new Error(`bench/page: the ${which} page ${chooserShown ? 'ran' : 'did not run'} its script`);
      }
      if (turn >= kWarmUps) times[which].push(time);
    }
  }
  const ratios = times.page.map((time, turn) => time / times.scriptless[turn]).sort((a, b) => a - b);
  const quartile = (q) => ratios[Math.floor((ratios.length - 1) * q)];
  return { page: median(times.page), scriptless: median(times.scriptless), spread: [quartile(0.25), quartile(0.75)] };
}

// The first image on a page just opened, kRuns times.
async function firstImageTimes(page) {
  const times = [];
  for (let i = 0; i < kRuns; ++i) {
    await page.goto('about:blank');
    await page.goto(opened.page);
    await page.evaluate(loaded);
    await page.click('h1');
    await page.evaluate(arm);
    await (await page.$('#images')).uploadFile(images[0][1]);
    times.push(await page.evaluate(() => window.benchShown));
  }
  return median(times);
}
// Armed before a batch's choice: resolves, in the page, to the
// milliseconds from the choice to the status line's sentence for the whole
// batch, and the longest gap between two turns of a 10 ms timer beyond its
// 10 ms.
function armBatch(count) {
  window.benchBatch = new Promise((resolve) => {
    let chosen = null;
    let last = null;
    let longest = 0;
    let timer;
    const tick = () => {
      const now = performance.now();
      if (last !== null) longest = Math.max(longest, now - last - 10);
      last = now;
      timer = setTimeout(tick, 10);
    };
    window.addEventListener('change', () => { chosen = performance.now(); tick(); }, { capture: true, once: true });
    const status = document.getElementById('status');
    new MutationObserver((changes, observer) => {
      if (!status.textContent.startsWith(`${new Intl.NumberFormat('en').format(count)} images:`)) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve({ milliseconds: performance.now() - chosen, longestPause: longest });
    }).observe(status, { childList: true, characterData: true, subtree: true });
  });
}

// The memory that the processes of `browser` hold, in MiB: the resident
// set of the browser's own process and of every process below it.
function heldMiB(browser) {
  const root = browser.process ? browser.process()?.pid : browser.pid;
  if (!root) return null;
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const below = (pid) => pid === root || (parents.has(pid) && parents.get(pid) !== 0 && below(parents.get(pid)));
  let kib = 0;
  for (const pid of parents.keys()) {
    if (!below(pid)) continue;
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch { /* gone meanwhile */ }
  }
  return kib / 1024;
}

async function batchTimes(page, browser) {
  const times = [];
  for (const count of kBatches) {
    await page.goto('about:blank');
    await page.goto(opened.page);
    await page.evaluate(loaded);
    await page.click('h1');
    const before = heldMiB(browser);
    await page.evaluate(armBatch, count);
    await (await page.$('#images')).uploadFile(...batchImages.slice(0, count));
    times.push({ count, ...await page.evaluate(() => window.benchBatch), before, after: heldMiB(browser) });
  }
  return times;
}

const nativeTimes = images.map(([, path]) => nativeMilliseconds(path));
try {
  for (const kind of browsers) {
    const browser = await launch(kind);
    try {
      console.log(`${kind.name}: ${await browser.version()}`);
      const page = await browser.newPage();
      // Leaving a page that holds repaired images asks first: the
      // benchmark leaves.
      // (WebKit's driver reports no dialogs, and leaves without asking.)
      if (kind.name !== 'webkit') page.on('dialog', (dialog) => dialog.accept().catch(() => {}));
      const load = await loadTimes(page);
      console.log(`  ${kind.name}, opening to loaded: ${load.page.toFixed(1)} ms, against ${load.scriptless.toFixed(1)} ms ` +
                  `for the page of the same size that runs no script: ${(load.page / load.scriptless).toFixed(2)}x ` +
                  `(turns: ${load.spread.map((ratio) => ratio.toFixed(2)).join('–')}x)`);
      const first = await firstImageTimes(page);
      console.log(`  ${kind.name}, first image on a page just opened: ${first.toFixed(1)} ms from chosen to shown`);
      await page.goto(opened.page);
      // A click on the page first, as a person clicks it to choose: WebKit
      // (where the tests' page lies in a frame) draws a frame nobody has
      // touched at half the rate.
      await page.click('h1');
      const input = await page.$('#images');
      // A choice before the measured ones, as a user's first choice compiles
      // the module while the page has long been open.
      await input.uploadFile(images[0][1]);
      await page.waitForFunction(() => document.querySelector('#results .result:not([data-state="working"])'));
      for (const [index, [label, path]] of images.entries()) {
        const times = [];
        for (let i = 0; i < kRuns; ++i) {
          await page.evaluate(arm);
          await input.uploadFile(path);
          times.push(await page.evaluate(() => window.benchShown));
        }
        console.log(`  ${kind.name}, ${label.padEnd(12)} ${median(times).toFixed(1).padStart(7)} ms from chosen to shown` +
                    ` (console tool: ${nativeTimes[index].toFixed(1)} ms a run)`);
      }
      const batches = await batchTimes(page, browser);
      for (const { count, milliseconds, longestPause, before, after } of batches) {
        const held = before === null ? '' : `; the browser held ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after`;
        console.log(`  ${kind.name}, a batch of ${String(count).padStart(5)}: ${(milliseconds / count).toFixed(2)} ms an image, ` +
                    `${(milliseconds / 1000).toFixed(1)} s in all; longest pause of the page ${longestPause.toFixed(0)} ms${held}`);
      }
      for (let i = 1; i < batches.length; ++i) {
        const [small, large] = [batches[i - 1], batches[i]];
        console.log(`  ${kind.name}, ${large.count} against ${small.count} images: ` +
                    `${(large.milliseconds / small.milliseconds).toFixed(2)}x the time`);
      }
      await page.close();
    } finally {
      await browser.close();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
