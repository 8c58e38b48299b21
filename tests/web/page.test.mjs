// The web page in real browsers, Chromium, Firefox and WebKit, opened from disk: for
// every image it shows what the console tool prints for it and offers the
// bytes the console tool leaves, and it is usable, private and accessible.
import assert from 'node:assert/strict';
import {
  mkdirSync, readdirSync, readFileSync, unlinkSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  artifacts, axeSource, browsers, chooseFiles, closeSuite, dropFiles, finishedResults, imageWithChecksums,
  kHangGuard, kHeadSize, launch, nativeRun, offerStoredFiles, onlyIn, openPage, openPageOnServer, openSuite,
  pageUrl, randomBytes, result, sparseImage, storedBytes, writeImage,
} from './support.mjs';

// The images of the table, each made here from a seed: the end-to-end
// suite's report cases, random images of 6,144 to 70,000 bytes, a short and
// an empty one, and names that are not plain ASCII.
function tableImages(dir) {
  const images = [
    ['report-1.sram', imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 1)],
    ['report-2.sram', imageWithChecksums(kHeadSize, [0x1200, 0x6502, 0x6106], 2)],
    ['report-3.sram', imageWithChecksums(kHeadSize, [0x0000, 0x00ff, 0xff00], 3)],
    ['random-6144.sram', randomBytes(6144, 4)],
    ['random-6145.sram', randomBytes(6145, 5)],
    ['random-32768.sram', randomBytes(32768, 6)],
    ['random-70000.sram', randomBytes(70000, 7)],
    ['short.sram', randomBytes(4104, 8)],
    ['empty.sram', new Uint8Array(0)],
    ['café à la crème.sram', randomBytes(8192, 9)],
    ['日本語のイメージ.sram', randomBytes(6144, 10)],
    ['100%s%n%x.sram', randomBytes(6144, 11)],
  ];
  return images.map(([name, bytes]) => ({ name, path: writeImage(dir.file(name), bytes) }));
}

function expectSameAsConsole(shown, image) {
  const expected = nativeRun(image.path, image.name);
  assert.equal(shown.text, expected.text, `${image.name}: the text`);
  if (expected.status === 0) {
    assert.equal(shown.state, 'repaired', image.name);
    assert.ok(shown.download, `${image.name}: a download`);
    assert.equal(shown.download.name, image.name);
    assert.ok(Buffer.from(shown.download.base64, 'base64').equals(expected.bytes),
      `${image.name}: the downloaded bytes are the console tool's`);
  } else {
    assert.equal(shown.state, 'refused', image.name);
    assert.equal(shown.download, null, `${image.name}: a refused image offers nothing`);
  }
}

// Result i of the page is the console tool's for images[i].
async function expectEachSameAsConsole(page, images) {
  for (const [index, image] of images.entries()) {
    expectSameAsConsole(await result(page, index), image);
  }
}

// The page after a repair (the first report case) and a refusal (a short
// image), as a person sees it most.
async function pageWithRepairAndRefusal(browser, dir) {
  const { page } = await openPage(browser);
  const images = tableImages(dir);
  const repaired = images.find((image) => image.name === 'report-1.sram');
  const refused = images.find((image) => image.name === 'short.sram');
  await chooseFiles(page, [repaired.path, refused.path]);
  await finishedResults(page, 2);
  return page;
}

// Holds the page's first run until the test lets it go, so that a file can
// be chosen and then removed before the page reads it.
async function holdFirstRun(page) {
  await page.evaluateOnNewDocument(() => {
    const compile = WebAssembly.compile;
    const held = new Promise((resolve) => { window.releaseFirstRun = resolve; });
    WebAssembly.compile = (bytes) => held.then(() => compile.call(WebAssembly, bytes));
  });
}


for (const kind of browsers) {
  describe(kind.name, { timeout: 15 * 60 * 1000 }, () => {
    let browser;
    let dir;
    before(async () => ({ browser, dir } = await openSuite(kind)));
    after(() => closeSuite({ browser, dir }));

    test('each image chosen shows the console tool\'s text and downloads its bytes', async () => {
      const { page, requests, errors } = await openPage(browser);
      const images = tableImages(dir);
      for (const [index, image] of images.entries()) {
        await chooseFiles(page, [image.path]);
        await finishedResults(page, index + 1);
        const shown = await result(page, index);
        expectSameAsConsole(shown, image);
        const status = await page.$eval('#status', (element) => element.textContent);
        assert.ok(status.startsWith(`${image.name}: `), `announced: ${status}`);
        assert.ok(status.includes(shown.state === 'repaired' ? 'Repaired' : 'Refused'), status);
      }
      assert.deepEqual(errors, []);
      assert.deepEqual(requests.filter((url) => url !== pageUrl), [], 'no request beyond the page');
      await page.close();
    });

    test('several images chosen at once are repaired one after another', async () => {
      const { page } = await openPage(browser);
      const images = tableImages(dir).slice(0, 9);
      await chooseFiles(page, images.map((image) => image.path));
      await finishedResults(page, images.length);
      await expectEachSameAsConsole(page, images);
      await page.close();
    });

    test('a file removed after it was chosen gets the page\'s message, and the next one is repaired', async () => {
      const { page } = await openPage(browser, { prepare: holdFirstRun });
      const first = { name: 'first.sram', path: writeImage(dir.file('first.sram'), randomBytes(6144, 20)) };
      const gone = writeImage(dir.file('gone.sram'), randomBytes(6144, 21));
      const next = { name: 'next.sram', path: writeImage(dir.file('next.sram'), randomBytes(7000, 22)) };
      await chooseFiles(page, [first.path]);
      await chooseFiles(page, [gone]);
      unlinkSync(gone);
      await page.evaluate(() => window.releaseFirstRun());
      await finishedResults(page, 2);
      expectSameAsConsole(await result(page, 0), first);
      const unread = await result(page, 1);
      assert.equal(unread.state, 'unreadable', JSON.stringify(unread));
      assert.match(unread.verdict, /could not read this file/);
      assert.doesNotMatch(unread.verdict, /moved|deleted|permission/, 'no guess at a cause');
      assert.equal(unread.download, null);
      await chooseFiles(page, [next.path]);
      await finishedResults(page, 3);
      expectSameAsConsole(await result(page, 2), next);
      await page.close();
    });

    test('an image past 2 GiB is repaired from its head alone', async () => {
      const head = imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 30);
      const size = 3 * 2 ** 30 + 100;
      const large = sparseImage(dir.file('large.sram'), size, head);
      const headOnly = { name: 'large.sram', path: writeImage(dir.file('head.sram'), head) };
      const { page } = await openPage(browser);
      const heapBefore = await usedHeap(page, kind);
      await chooseFiles(page, [headOnly.path]);
      await finishedResults(page, 1);
      const heapSmall = await usedHeap(page, kind);
      await chooseFiles(page, [large]);
      await finishedResults(page, 2);
      const heapLarge = await usedHeap(page, kind);

      const expected = nativeRun(headOnly.path, 'large.sram');
      const shown = await page.evaluate(async () => {
        const link = document.querySelectorAll('#results > li')[1].querySelector('a.download');
        const blob = window.testBlobs.get(link.href);
        const bytes = async (from, to) => Array.from(new Uint8Array(await blob.slice(from, to).arrayBuffer()));
        return {
          text: document.querySelectorAll('#results pre.console')[1].textContent,
          size: blob.size, head: await bytes(0, 6144), tail: await bytes(blob.size - 3, blob.size),
        };
      });
      unlinkSync(large);
      assert.equal(shown.text, expected.text);
      assert.equal(shown.size, size);
      assert.deepEqual(shown.head, Array.from(expected.bytes));
      assert.deepEqual(shown.tail, Array.from(Buffer.from('end')));
      if (heapBefore !== null) {
        const mib = 2 ** 20;
        assert.ok(heapLarge - heapSmall < 8 * mib,
          `heap: ${heapBefore} at the start, ${heapSmall} after 6 KiB, ${heapLarge} after 3 GiB`);
      }
      await page.close();
    });

    test('no violation that axe-core finds, and usable by the keyboard', async () => {
      const page = await pageWithRepairAndRefusal(browser, dir);
      await page.evaluate(axeSource);
      const violations = await page.evaluate(async () =>
        (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`));
      assert.deepEqual(violations, []);

      // Tab goes through the chooser, the tool's text and the download.
      const reached = [];
      for (let i = 0; i < 12; ++i) {
        await page.keyboard.press('Tab');
        reached.push(await page.evaluate(() => {
          const element = document.activeElement;
          return element.id || element.className || element.tagName;
        }));
      }
      for (const wanted of ['images', 'console-frame', 'download']) {
        assert.ok(reached.includes(wanted), `${wanted} is reached by Tab: ${reached.join(' ')}`);
      }
      await page.close();
    });

    test('screenshots at 320 and 1,280 px after a repair', async () => {
      const page = await pageWithRepairAndRefusal(browser, dir);
      for (const width of [320, 1280]) {
        await page.setViewport({ width, height: 900 });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `at ${width} px the page is ${overflow} px too wide`);
        await page.screenshot({ path: join(artifacts, `page-${kind.name}-${width}.png`), fullPage: true });
      }
      // An 80-column console: the title and the rule, 160 characters without
      // a line break, take two rows, each of the box's full width.
      const rows = await page.evaluate(() => {
        const screen = document.querySelector('pre.console');
        const range = document.createRange();
        range.setStart(screen.firstChild, 0);
        range.setEnd(screen.firstChild, 160);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      assert.equal(rows, 2);
      await page.close();
    });

    test('screenshots at 320 and 1,280 px in a dark colour scheme', async () => {
      const light = await pageWithRepairAndRefusal(browser, dir);
      const prefersDark = () => matchMedia('(prefers-color-scheme: dark)').matches;
      assert.equal(await light.evaluate(prefersDark), false, 'the browser\'s own scheme is light');
      await light.close();
      const dark = await launch(kind, { colorScheme: 'dark' });
      try {
        const page = await pageWithRepairAndRefusal(dark, dir);
        assert.equal(await page.evaluate(prefersDark), true, 'the page is told the scheme is dark');
        for (const width of [320, 1280]) {
          await page.setViewport({ width, height: 900 });
          await page.screenshot({ path: join(artifacts, `page-${kind.name}-${width}-dark.png`), fullPage: true });
        }
        await page.close();
      } finally {
        await dark.close();
      }
    });

    test('a connection the page\'s script would make is refused by its own policy', async () => {
      let contacted = 0;
      const server = createServer((request, response) => { ++contacted; response.end('x'); });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const address = `http://127.0.0.1:${server.address().port}/`;
      const { page } = await openPage(browser);
      const outcome = await page.evaluate((url) =>
        fetch(url).then(() => 'fetched', () => 'refused'), address);
      await new Promise((resolve) => server.close(resolve));
      assert.equal(outcome, 'refused');
      assert.equal(contacted, 0);
      await page.close();
    });

    // What only Chromium's own protocol drives: a drop from a file manager,
    // the download folder, and the picker of files to write in place.
    const drop = onlyIn(kind, ['chromium'], 'a drop of files is driven through Chromium\'s own protocol');
    const download = onlyIn(kind, ['chromium'], 'the download folder is set through Chromium\'s own protocol');
    const inPlace = onlyIn(kind, ['chromium'], 'saving over a chosen file is offered in Chromium only');

    test('files dropped on the page, several at once, are repaired as chosen ones are', drop, async () => {
      const { page } = await openPage(browser);
      const images = tableImages(dir);
      await dropFiles(page, images.map((image) => image.path));
      await finishedResults(page, images.length);
      await expectEachSameAsConsole(page, images);
      await page.close();
    });

    test('a folder dropped gets the page\'s message, and the page goes on', drop, async () => {
      const { page } = await openPage(browser);
      const folder = dir.file('a folder');
      mkdirSync(folder, { recursive: true });
      const image = { name: 'after.sram', path: writeImage(dir.file('after.sram'), randomBytes(6144, 40)) };
      await dropFiles(page, [folder]);
      await finishedResults(page, 1);
      const shown = await result(page, 0);
      assert.equal(shown.state, 'unreadable');
      assert.match(shown.verdict, /folder/);
      await dropFiles(page, [image.path]);
      await finishedResults(page, 2);
      expectSameAsConsole(await result(page, 1), image);
      await page.close();
    });

    // A name without an extension is kept as it is, not given one for a type.
    for (const [name, seed] of [['café.sram', 50], ['SAVEDATA', 51]]) {
      test(`the download saves the repaired image under its own name: ${name}`, download, async () => {
        const { page } = await openPage(browser);
        const downloads = dir.file(`downloads-${seed}`);
        mkdirSync(downloads, { recursive: true });
        const client = await page.createCDPSession();
        await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
        const image = { name, path: writeImage(dir.file(name), randomBytes(9000, seed)) };
        await chooseFiles(page, [image.path]);
        await finishedResults(page, 1);
        await page.click('a.download');
        // Whatever name the browser gives it, once it has finished saving.
        const deadline = Date.now() + kHangGuard;
        const finished = () => {
          const names = readdirSync(downloads);
          return names.length > 0 && !names.some((saved) => saved.endsWith('.crdownload'));
        };
        while (!finished() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
        assert.deepEqual(readdirSync(downloads), [name]);
        const bytes = readFileSync(join(downloads, name));
        assert.ok(bytes.equals(nativeRun(image.path, image.name).bytes), 'the saved bytes');
        await page.close();
      });
    }

    test('saved over: the chosen file itself is repaired, a refused one left as it was', inPlace, async () => {
      const { page, requests, url, stop } = await openPageOnServer(browser);
      const images = [
        { name: 'in-place.sram', bytes: randomBytes(20000, 60) },
        { name: 'short.sram', bytes: randomBytes(5000, 61) },
        { name: 'report.sram', bytes: imageWithChecksums(kHeadSize, [0x1200, 0x6502, 0x6106], 62) },
      ].map((image) => ({ ...image, path: writeImage(dir.file(image.name), image.bytes) }));
      await offerStoredFiles(page, images);
      assert.equal(await page.$eval('#save-over-choice', (element) => element.hidden), false);
      await page.click('#save-over-files');
      await finishedResults(page, images.length);
      await page.click('#save-all');
      await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
      for (const [index, image] of images.entries()) {
        const expected = nativeRun(image.path, image.name);
        const shown = await result(page, index);
        assert.equal(shown.text, expected.text, image.name);
        assert.equal(shown.state, expected.status === 0 ? 'repaired' : 'refused', image.name);
        assert.equal(shown.download, null, 'saved over, nothing to download');
        assert.ok((await storedBytes(page, image.name)).equals(expected.bytes), `${image.name}: the file's bytes`);
      }
      await stop();
      assert.deepEqual(requests.filter((address) => address !== url), []);
      await page.close();
    });
  });
}

// The page's JavaScript heap after a collection, where the browser tells it
// (Chromium); null elsewhere.
async function usedHeap(page, kind) {
  if (kind.name !== 'chromium') return null;
  const client = await page.createCDPSession();
  await client.send('HeapProfiler.collectGarbage');
  const { usedSize } = await client.send('Runtime.getHeapUsage');
  await client.detach();
  return usedSize;
}
