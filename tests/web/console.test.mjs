// The page's text and bytes are the console tool's, for every image however
// it reaches the page: chosen one at a time or several at once, dropped,
// removed or changed after it was chosen, too large for the page to keep,
// or past 2 GiB, where only its head is read.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, unlinkSync, writeFileSync } from 'node:fs';
import { test } from 'node:test';

import {
  chooseFiles, dropFiles, eachEngine, finishedResults, holdRuns, imageWithChecksums, imageWithWrongSlots,
  kHeadSize, kMiB, linkedBytes, nativeRun, onlyIn, openPage, pageUrl, randomBytes, result, resultSelector, sparseImage, writeImage,
} from './support.mjs';
import { kShortSize } from './images.mjs';

// The images of the table, each made here from a seed: the end-to-end
// suite's report cases, random images of 6,144 to 70,000 bytes, a short and
// an empty one, and names that are not plain ASCII.
function tableImages(dir) {
  const images = [
    ['report-1.sram', imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 1)],
    ['report-2.sram', imageWithChecksums(kHeadSize, [0x1200, 0x6502, 0x6106], 2)],
    ['report-3.sram', imageWithChecksums(kHeadSize, [0x0000, 0x00ff, 0xff00], 3)],
    ['random-6144.sram', randomBytes(kHeadSize, 4)],
    ['random-6145.sram', randomBytes(6145, 5)],
    ['random-32768.sram', randomBytes(32768, 6)],
    ['random-70000.sram', randomBytes(70000, 7)],
    ['short.sram', randomBytes(kShortSize, 8)],
    ['empty.sram', new Uint8Array(0)],
    ['café à la crème.sram', randomBytes(8192, 9)],
    ['日本語のイメージ.sram', randomBytes(kHeadSize, 10)],
    ['100%s%n%x.sram', randomBytes(kHeadSize, 11)],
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
    assert.ok(shown.download.bytes.equals(expected.bytes), `${image.name}: the downloaded bytes are the console tool's`);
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

// What the result `index` of a large image shows, its verdict and the
// tool's text, and what its download holds: its size, its head and its
// last three bytes (the whole would not fit a test's memory).
async function largeDownload(page, index) {
  const item = resultSelector(index);
  const head = await linkedBytes(page, `${item} a.download`, { to: kHeadSize });
  const tail = await linkedBytes(page, `${item} a.download`, { from: -3 });
  const shown = await page.$eval(item, (element) => ({
    verdict: element.querySelector('.verdict').textContent, text: element.querySelector('pre.console').textContent,
  }));
  return { ...shown, size: head.size, head: head.bytes, tail: tail.bytes };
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

// What each engine tells of a file gone since it was chosen, and of one the
// system would not let it read: Firefox tells neither apart from the other.
const kUnsure = /may have been moved, removed or made unreadable since it was chosen/;
const kCauses = {
  chromium: { gone: /the file is no longer where it was when it was chosen/, denied: /the system would not let the browser read it/ },
  webkit: { gone: /the file is no longer where it was when it was chosen/, denied: /the system would not let the browser read it/ },
  firefox: { gone: kUnsure, denied: kUnsure },
};

eachEngine('the console tool\'s text and bytes', (suite) => {
  test('each image chosen shows the console tool\'s text and downloads its bytes', async () => {
    const { page, requests, errors } = await openPage(suite.browser);
    const images = tableImages(suite.dir);
    for (const [index, image] of images.entries()) {
      await chooseFiles(page, [image.path]);
      await finishedResults(page, index + 1);
      const shown = await result(page, index);
      expectSameAsConsole(shown, image);
      const status = await page.$eval('#status', (element) => element.textContent);
      assert.ok(status.startsWith(`${image.name} – `), `announced: ${status}`);
      assert.ok(status.includes(shown.state === 'repaired' ? 'Repaired' : 'Refused'), status);
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(requests.filter((url) => url !== pageUrl), [], 'no request beyond the page');
    await page.close();
  });

  test('several images chosen at once are repaired one after another', async () => {
    const { page } = await openPage(suite.browser);
    const images = tableImages(suite.dir).slice(0, 9);
    await chooseFiles(page, images.map((image) => image.path));
    await finishedResults(page, images.length);
    await expectEachSameAsConsole(page, images);
    await page.close();
  });

  test('a file removed after it was chosen gets the page\'s message, and the next one is repaired', async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser, { prepare: (opened) => holdRuns(opened, 0) });
    const first = { name: 'first.sram', path: writeImage(dir.file('first.sram'), randomBytes(kHeadSize, 20)) };
    const gone = writeImage(dir.file('gone.sram'), randomBytes(kHeadSize, 21));
    const next = { name: 'next.sram', path: writeImage(dir.file('next.sram'), randomBytes(7000, 22)) };
    await chooseFiles(page, [first.path]);
    await chooseFiles(page, [gone]);
    unlinkSync(gone);
    await page.evaluate(() => window.releaseRuns());
    await finishedResults(page, 2);
    expectSameAsConsole(await result(page, 0), first);
    const unread = await result(page, 1);
    assert.equal(unread.state, 'unreadable', JSON.stringify(unread));
    // By its cause, where the engine tells it (Firefox does not), and never
    // by the name of the browser's error.
    assert.match(unread.verdict, kCauses[suite.kind.name].gone);
    assert.doesNotMatch(unread.verdict, /Error/);
    assert.equal(unread.download, null);
    await chooseFiles(page, [next.path]);
    await finishedResults(page, 3);
    expectSameAsConsole(await result(page, 2), next);
    await page.close();
  });

  // Root reads every file whatever its mode: the case runs as another user.
  const asAnotherUser = process.getuid?.() === 0 ? { skip: 'as root every file can be read, whatever its mode' } : {};
  test('a file made unreadable after it was chosen gets the page\'s message, by its cause', asAnotherUser, async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser, { prepare: (opened) => holdRuns(opened, 0) });
    const locked = writeImage(dir.file('locked.sram'), randomBytes(kHeadSize, 23));
    await chooseFiles(page, [locked]);
    chmodSync(locked, 0);
    try {
      await page.evaluate(() => window.releaseRuns());
      await finishedResults(page, 1);
      const unread = await result(page, 0);
      assert.equal(unread.state, 'unreadable', JSON.stringify(unread));
      assert.match(unread.verdict, kCauses[suite.kind.name].denied);
      assert.doesNotMatch(unread.verdict, /Error/);
    } finally {
      chmodSync(locked, 0o644);
    }
    await page.close();
  });

  test('the download holds the repaired image once the chosen file is removed or changed', async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser);
    const removed = imageWithWrongSlots(dir, 'removed.sram', 6, [0]);
    const changed = imageWithWrongSlots(dir, 'changed.sram', 7, [2]);
    const expected = [nativeRun(removed, 'removed.sram').bytes, nativeRun(changed, 'changed.sram').bytes];
    await chooseFiles(page, [removed, changed]);
    await finishedResults(page, 2);
    unlinkSync(removed);
    writeFileSync(changed, randomBytes(100, 8));
    for (const [index, bytes] of expected.entries()) {
      const shown = await result(page, index);
      assert.ok(shown.download.bytes.equals(bytes), shown.download.name);
    }
    await page.close();
  });

  test('an image too large to keep says to leave the original in place', async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser);
    const head = imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 10);
    const size = 64 * kMiB + 1;
    const large = sparseImage(dir.file('large.sram'), size, head);
    await chooseFiles(page, [large]);
    await finishedResults(page, 1);
    const shown = await largeDownload(page, 0);
    unlinkSync(large);
    assert.match(shown.verdict, /keeps no copy of it \(none over 64\u00a0MiB.*leave that file in place, as it is, until the download has finished/);
    assert.equal(shown.size, size);
    assert.ok(shown.head.equals(nativeRun(writeImage(dir.file('head.sram'), head), 'head.sram').bytes));
    assert.ok(shown.tail.equals(Buffer.from('end')));
    await page.close();
  });

  test('an image past 2 GiB is repaired from its head alone', async () => {
    const { dir } = suite;
    const head = imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 30);
    const size = 3 * 2 ** 30 + 100;
    const large = sparseImage(dir.file('large.sram'), size, head);
    const headOnly = { name: 'large.sram', path: writeImage(dir.file('head.sram'), head) };
    const { page } = await openPage(suite.browser);
    const heapBefore = await usedHeap(page, suite.kind);
    await chooseFiles(page, [headOnly.path]);
    await finishedResults(page, 1);
    const heapSmall = await usedHeap(page, suite.kind);
    await chooseFiles(page, [large]);
    await finishedResults(page, 2);
    const heapLarge = await usedHeap(page, suite.kind);

    const expected = nativeRun(headOnly.path, 'large.sram');
    const shown = await largeDownload(page, 1);
    unlinkSync(large);
    assert.equal(shown.text, expected.text);
    assert.equal(shown.size, size);
    assert.ok(shown.head.equals(expected.bytes));
    assert.ok(shown.tail.equals(Buffer.from('end')));
    if (heapBefore !== null) {
      assert.ok(heapLarge - heapSmall < 8 * kMiB,
        `heap: ${heapBefore} at the start, ${heapSmall} after 6 KiB, ${heapLarge} after 3 GiB`);
    }
    await page.close();
  });

  // A drop from a file manager is driven through Chromium's own protocol.
  const drop = onlyIn(suite.kind, ['chromium'], 'a drop of files is driven through Chromium\'s own protocol');

  test('files dropped on the page, several at once, are repaired as chosen ones are', drop, async () => {
    const { page } = await openPage(suite.browser);
    const images = tableImages(suite.dir);
    await dropFiles(page, images.map((image) => image.path));
    await finishedResults(page, images.length);
    await expectEachSameAsConsole(page, images);
    await page.close();
  });

  test('a folder dropped gets the page\'s message, and the page goes on', drop, async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser);
    const folder = dir.file('a folder');
    mkdirSync(folder, { recursive: true });
    const image = { name: 'after.sram', path: writeImage(dir.file('after.sram'), randomBytes(kHeadSize, 40)) };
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

  test('a folder dropped with images is said as a folder: counted apart from them, and named on the chooser\'s line', drop, async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser);
    const folder = dir.file('saves');
    mkdirSync(folder, { recursive: true });
    const images = [1, 2].map((i) => ({ name: `beside-${i}.sram`, path: writeImage(dir.file(`beside-${i}.sram`), randomBytes(kHeadSize, 40 + i)) }));
    await dropFiles(page, [images[0].path, folder, images[1].path]);
    await finishedResults(page, 3);
    const said = await page.evaluate(() => ({
      chosen: document.getElementById('chosen').textContent, status: document.getElementById('status').textContent,
    }));
    assert.equal(said.chosen, '2 images dropped: beside-1.sram and beside-2.sram. Folder dropped, not an image: saves.');
    assert.match(said.status, /^2 images: 2 repaired\. The folder is not an image: drop the image files themselves\.$/);
    assert.equal((await result(page, 1)).state, 'unreadable');
    for (const [i, image] of [[0, images[0]], [2, images[1]]]) expectSameAsConsole(await result(page, i), image);
    await page.close();
  });
});
