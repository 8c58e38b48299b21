// Saving over the originals, which only Chromium offers (the File System
// Access API): the chosen files, or a folder's, are written only where they
// needed repair, permission is asked only for those, a large image is not
// offered, and each verdict says, once saved, what the original now holds.
// The tests hand the page files of the browser's private storage, from a
// server on this machine, as that storage needs.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import {
  eachEngine, finishedResults, imageWithChecksums, imageWithWrongSlots, kHangGuard, kHeadSize, kMiB, nativeRun,
  offerStoredFiles, onlyIn, openPageOnServer, randomBytes, result, rightImage, storedBytes, watchStatus, writeImage,
} from './support.mjs';

// The images of the saving-over cases: two that need repair, one already
// right and one refused.
function saveImages(dir) {
  return [
    { name: 'a-wrong.sram', bytes: readFileSync(imageWithWrongSlots(dir, 'a-wrong.sram', 21, [1])) },
    { name: 'b-right.sram', bytes: readFileSync(rightImage(dir, 'b-right.sram', 20)) },
    { name: 'c-short.sram', bytes: randomBytes(5000, 22) },
    { name: 'd-wrong.sram', bytes: readFileSync(imageWithWrongSlots(dir, 'd-wrong.sram', 23, [0, 2])) },
  ].map((image) => ({ ...image, path: writeImage(dir.file(image.name), image.bytes) }));
}

// The images handed to the page by its picker ('files' or 'folder') and
// repaired; the status line watched from then on.
async function chooseToSaveOver(page, images, picker) {
  await offerStoredFiles(page, images, picker);
  assert.equal(await page.$eval('#save-over-choice', (element) => element.hidden), false);
  await watchStatus(page);
  await page.click(picker === 'files' ? '#save-over-files' : '#save-over-folder');
  await finishedResults(page, images.length);
}

async function expectSavedAsConsole(page, images) {
  for (const image of images) {
    const expected = nativeRun(image.path, image.name);
    assert.ok((await storedBytes(page, image.name)).equals(expected.bytes), `${image.name}: the file's bytes`);
  }
}

const verdicts = (page) => page.evaluate(() => [...document.querySelectorAll('#results .verdict')].map((v) => v.textContent));

eachEngine('saving over', (suite) => {
  const savingOver = onlyIn(suite.kind, ['chromium'], 'only Chromium can save over a chosen file');

  test('saved over with "Save all": each file itself is repaired, a refused one left as it was, and the verdicts say so', savingOver, async () => {
    const { page, requests, url, stop } = await openPageOnServer(suite.browser);
    const images = [
      { name: 'in-place.sram', bytes: randomBytes(20000, 60) },
      { name: 'short.sram', bytes: randomBytes(5000, 61) },
      { name: 'report.sram', bytes: imageWithChecksums(kHeadSize, [0x1200, 0x6502, 0x6106], 62) },
    ].map((image) => ({ ...image, path: writeImage(suite.dir.file(image.name), image.bytes) }));
    await chooseToSaveOver(page, images, 'files');
    const before = await verdicts(page);
    assert.match(before[0], /Save it over the original below; until then the file is unchanged\.$/);
    await page.click('#save-all');
    await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
    for (const [index, image] of images.entries()) {
      const expected = nativeRun(image.path, image.name);
      const shown = await result(page, index);
      assert.equal(shown.text, expected.text, image.name);
      assert.equal(shown.state, expected.status === 0 ? 'repaired' : 'refused', image.name);
      assert.equal(shown.download, null, 'saved over, nothing to download');
      if (expected.status === 0) {
        assert.match(shown.verdict, /^✓ Repaired and saved: .* the original now carries the right ones?\.$/);
      }
    }
    await expectSavedAsConsole(page, images);
    assert.deepEqual(await page.evaluate(() => window.statusSaid),
      ['3 images: 2 repaired (not saved yet), 1 refused. Refused: short.sram.', '2 images saved over their originals.']);
    await stop();
    assert.deepEqual(requests.filter((address) => address !== url), []);
    await page.close();
  });

  test('saved over one by one: only the images that needed repair are written, and only they are asked for', savingOver, async () => {
    const { page, requests, stop } = await openPageOnServer(suite.browser);
    const images = saveImages(suite.dir);
    await chooseToSaveOver(page, images, 'files');
    const states = await page.evaluate(() => [...document.querySelectorAll('#results .result')].map((item) => ({
      state: item.dataset.state, save: item.querySelector('button.save-over') !== null,
      download: item.querySelector('a.download') !== null,
    })));
    assert.deepEqual(states, [
      { state: 'repaired', save: true, download: false }, { state: 'right', save: false, download: false },
      { state: 'refused', save: false, download: false }, { state: 'repaired', save: true, download: false },
    ]);
    assert.deepEqual(await page.evaluate(() => window.writeAccess), [], 'nothing asked before a save');
    // Each button names its image, and the line beside it, which says what
    // became of the save, describes it.
    const buttons = await page.evaluate(() => [...document.querySelectorAll('button.save-over')].map((button) => ({
      name: button.getAttribute('aria-label'), text: button.textContent,
      description: document.getElementById(button.getAttribute('aria-describedby'))?.className,
    })));
    assert.deepEqual(buttons, ['a-wrong.sram', 'd-wrong.sram'].map((name) => ({
      name: `Save over the original: ${name}`, text: 'Save over the original', description: 'saved' })));
    assert.equal(await page.$eval('#save-over-files', (button) => document.getElementById(button.getAttribute('aria-describedby')).id),
      'save-over-note', 'the note describes the pickers');
    await page.click('#results .result:first-child button.save-over');
    await page.waitForFunction(() => !document.querySelector('#results .result:first-child button.save-over'),
      { timeout: kHangGuard });
    const [first, , , last] = await verdicts(page);
    assert.match(first, /^✓ Repaired and saved: slot 2 carried the wrong checksum, and the original now carries the right one\.$/);
    assert.match(last, /until then the file is unchanged\.$/, 'the one not saved yet still says so');
    await page.click('#results .result:last-child button.save-over');
    await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
    assert.match((await verdicts(page))[3], /^✓ Repaired and saved: slots 1 and 3 .*the right ones\.$/);
    const saved = await page.evaluate(() => [...document.querySelectorAll('#results .saved')].map((line) => line.textContent));
    assert.ok(saved.every((line) => line.startsWith('✓ Saved over the original')), saved.join(' | '));
    assert.deepEqual(await page.evaluate(() => window.statusSaid), [
      '4 images: 2 repaired (not saved yet), 1 already right, 1 refused. Refused: c-short.sram.',
      'a-wrong.sram: saved over the original.', 'd-wrong.sram: saved over the original.',
    ]);
    assert.deepEqual(await page.evaluate(() => window.writeAccess), [
      'queryPermission a-wrong.sram', 'requestPermission a-wrong.sram', 'createWritable a-wrong.sram',
      'queryPermission d-wrong.sram', 'requestPermission d-wrong.sram', 'createWritable d-wrong.sram',
    ]);
    await expectSavedAsConsole(page, images);
    assert.ok((await storedBytes(page, 'b-right.sram')).equals(images[1].bytes), 'the image already right');
    await stop();
    assert.deepEqual(requests.filter((address) => !address.startsWith('http://127.0.0.1:')), []);
    await page.close();
  });

  test('saved over in a folder: one grant, "Save all", and a large image not offered', savingOver, async () => {
    const { page, stop } = await openPageOnServer(suite.browser);
    const images = saveImages(suite.dir);
    const large = { name: 'e-large.sram', bytes: imageWithChecksums(kHeadSize, [1, 2, 3], 24), size: 64 * kMiB + 1 };
    await chooseToSaveOver(page, [...images, large], 'folder');
    const last = await result(page, images.length);
    assert.equal(last.state, 'repaired');
    assert.match(await page.$eval('#results .result:last-child .saved', (line) => line.textContent), /over 64\u00a0MiB/);
    assert.equal(await page.$eval('#save-all', (button) => button.hidden), false);
    await page.click('#save-all');
    await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
    const access = await page.evaluate(() => window.writeAccess);
    assert.deepEqual(access, [
      'queryPermission a-wrong.sram', 'queryPermission d-wrong.sram',
      'createWritable a-wrong.sram', 'createWritable d-wrong.sram',
    ], 'the folder\'s grant covers every file: no more asking, each looked at as "Save all" is clicked');
    await expectSavedAsConsole(page, images);
    const largeHead = await storedBytes(page, large.name, kHeadSize);
    assert.ok(largeHead.equals(Buffer.from(large.bytes)), 'the large image is left as it was');
    await stop();
    await page.close();
  });

  // What another program did to a file after the page repaired it, done
  // through the browser's own storage: `grow` adds a byte at the end,
  // `change` turns one in the middle, the size left as it was.
  const kChanges = {
    grow: (bytes) => [...bytes, 0x55],
    change: (bytes) => bytes.map((byte, i) => (i === bytes.length >> 1 ? byte ^ 0xff : byte)),
  };
  async function changeStoredFile(page, name, how) {
    const changed = kChanges[how]([...await storedBytes(page, name)]);
    await page.evaluate(async (n, bytes) => {
      const handle = await (await navigator.storage.getDirectory()).getFileHandle(n);
      // A file written within the millisecond it was read in would carry
      // the time it had.
      const { lastModified } = await handle.getFile();
      while (Date.now() <= lastModified) await new Promise((next) => setTimeout(next, 5));
      const writable = await handle.createWritable();
      await writable.write(Uint8Array.from(bytes));
      await writable.close();
    }, name, changed);
    return Buffer.from(changed);
  }

  test('a file changed since its repair is not saved over: the repaired copy of the old bytes would undo the change', savingOver, async () => {
    const { page, stop } = await openPageOnServer(suite.browser);
    const images = ['grown.sram', 'changed.sram'].map((name, i) =>
      ({ name, bytes: readFileSync(imageWithWrongSlots(suite.dir, name, 40 + i, [0])) }));
    await chooseToSaveOver(page, images, 'files');
    const now = [await changeStoredFile(page, 'grown.sram', 'grow'), await changeStoredFile(page, 'changed.sram', 'change')];
    await page.click('#save-all');
    await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
    for (const [i, image] of images.entries()) {
      assert.ok((await storedBytes(page, image.name)).equals(now[i]), `${image.name} as the other program left it`);
    }
    const lines = await page.evaluate(() => [...document.querySelectorAll('#results .saved')].map((line) => line.textContent));
    assert.deepEqual(lines, Array(2).fill('✗ Not saved: the file has changed since it was read. Choose it again.'));
    assert.deepEqual((await verdicts(page)).map((verdict) => verdict.startsWith('✓ Repaired and saved')), [false, false]);
    assert.equal((await page.evaluate(() => window.statusSaid)).at(-1),
      'Neither image was saved over its original: see their results.');
    await stop();
    await page.close();
  });

  test('a save that the browser cannot write leaves the file as it was, and says why', savingOver, async () => {
    const { page, stop } = await openPageOnServer(suite.browser);
    const image = { name: 'no-room.sram', bytes: readFileSync(imageWithWrongSlots(suite.dir, 'no-room.sram', 45, [2])) };
    await chooseToSaveOver(page, [image], 'files');
    // The copy the browser writes runs out of room on the disk.
    await page.evaluate(async () => {
      const [handle] = await window.showOpenFilePicker();
      const createWritable = handle.createWritable;
      handle.createWritable = async (...args) => {
        const stream = await createWritable.apply(handle, args);
        return {
          write: () => Promise.reject(new DOMException('no room', 'QuotaExceededError')),
          close: () => stream.close(),
          abort: () => stream.abort(),
        };
      };
    });
    await page.click('#results .result:first-child button.save-over');
    await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
    assert.ok((await storedBytes(page, image.name)).equals(image.bytes), 'the file as it was');
    const said = '✗ Not saved: there is no room on the disk for the browser’s copy of it. The file is as it was.';
    assert.equal(await page.$eval('#results .saved', (line) => line.textContent), said);
    assert.equal((await page.evaluate(() => window.statusSaid)).at(-1), `no-room.sram – ${said}`);
    await stop();
    await page.close();
  });
});
