// The web page's benchmark, in each engine the page's tests open (Chromium,
// Firefox and WebKit; PELMORA_BROWSERS names fewer): the time from an image
// chosen to its result shown (the next frame after the page has filled it
// in, measured by the page's own clock), for a 6,144-byte and a 1 GiB
// sparse image, each the median of several choices, beside the console
// tool's whole run on the same images. Reports; judges nothing.
//
// node bench/page.mjs PAGE NATIVE_TOOL (npm run bench in tests/web; WebKit
// needs an X display, as bench/page gives it)
import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { browsers, launch } from '../tests/web/support.mjs';

const [pagePath, native] = process.argv.slice(2).map((path) => resolve(path));
const kRuns = 9;
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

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
    const before = results.children.length;
    new MutationObserver((changes, observer) => {
      const last = results.children[before];
      if (!last || last.dataset.state === 'working') return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - chosen));
    }).observe(results, { subtree: true, childList: true, attributes: true });
  });
}

const html = readFileSync(pagePath);
console.log(`page:                 ${html.length} bytes, ${gzipSync(html, { level: 9 }).length} gzipped`);
const nativeTimes = images.map(([, path]) => nativeMilliseconds(path));
try {
  for (const kind of browsers) {
    const browser = await launch(kind);
    try {
      console.log(`${kind.name}: ${await browser.version()}`);
      const page = await browser.newPage();
      await page.goto(pathToFileURL(pagePath).href);
      // A click on the page first, as a person clicks it to choose: WebKit
      // (where the tests' page lies in a frame) draws a frame nobody has
      // touched at half the rate.
      await page.click('h1');
      const input = await page.$('#images');
      // A choice before the measured ones, as a user's first choice compiles
      // the module while the page has long been open.
      await input.uploadFile(images[0][1]);
      await page.waitForFunction(() => document.querySelector('#results > li:not([data-state="working"])'));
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
      await page.close();
    } finally {
      await browser.close();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
