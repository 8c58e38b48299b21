// The web page's benchmark, in headless Chromium: the time from an image
// chosen to its result shown (the next frame after the page has filled it
// in), for a 6,144-byte and a 1 GiB sparse image, each the median of
// several choices, beside the console tool's whole run on the same images.
// Reports; judges nothing.
//
// node bench/page.mjs PAGE NATIVE_TOOL
import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const require = createRequire(resolve('tests/web/package.json'));
const puppeteer = require('puppeteer-core');

const [page_path, native] = process.argv.slice(2).map((path) => resolve(path));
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

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(page_path).href);
  const input = await page.$('#images');
  // A choice before the measured ones, as a user's first choice compiles the
  // module while the page has long been open.
  await input.uploadFile(images[0][1]);
  await page.waitForFunction(() => !document.querySelector('#results > li[data-state="working"]'));

  const html = readFileSync(page_path);
  console.log(`page:                 ${html.length} bytes, ${gzipSync(html, { level: 9 }).length} gzipped`);
  for (const [label, path] of images) {
    const times = [];
    for (let i = 0; i < kRuns; ++i) {
      const shown = page.evaluate(() => new Promise((resolve) => {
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
      }));
      await new Promise((r) => setTimeout(r, 50));
      await input.uploadFile(path);
      times.push(await shown);
    }
    console.log(`page, ${label.padEnd(12)} ${median(times).toFixed(1).padStart(7)} ms from chosen to shown` +
                ` (console tool: ${nativeMilliseconds(path).toFixed(1)} ms a run)`);
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
