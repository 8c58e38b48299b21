// What a result tells and offers, in every engine: whether the image needed
// repair and which slot was wrong, a download that holds the repaired image
// whatever becomes of the chosen file, all of them as one zip, saving over
// the originals where the browser can, and a page that explains itself and
// fits a phone's screen and finger, in a light and a dark colour scheme.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdirSync, readFileSync, unlinkSync, writeFileSync,
} from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  artifacts, axeSource, browsers, chooseFiles, closeSuite, finishedResults, imageWithChecksums, kHangGuard,
  kHeadSize, launch, nativeRun, offerStoredFiles, onlyIn, openPage, openPageOnServer, openSuite, pageUrl,
  randomBytes, result, sparseImage, storedBytes, withoutWebAssembly, writeImage,
} from './support.mjs';

const kSlotSize = 2048;
const kChecksumAt = 6;
const kMiB = 2 ** 20;

// The checksum bytes of each slot as they lie in `bytes`: "d0 06".
function storedChecksums(bytes) {
  return [0, 1, 2].map((slot) => {
    const at = slot * kSlotSize + kChecksumAt;
    return [bytes[at], bytes[at + 1]].map((b) => b.toString(16).padStart(2, '0')).join(' ');
  });
}

// An image whose checksums the console tool has already put right, and the
// same with the stored checksums of `wrong` slots spoilt.
function rightImage(dir, name, seed, size = kHeadSize) {
  const path = writeImage(dir.file(name), randomBytes(size, seed));
  return writeImage(path, nativeRun(path, basename(name)).bytes);
}
function imageWithWrongSlots(dir, name, seed, wrong) {
  const bytes = readFileSync(rightImage(dir, name, seed));
  for (const slot of wrong) bytes[slot * kSlotSize + kChecksumAt] ^= 0x5a;
  return writeImage(dir.file(name), bytes);
}

// What result `index` shows beyond result(): its table of slots, and the
// type of the Blob its download would save.
function slotTable(page, index) {
  return page.evaluate((i) => {
    const item = document.querySelectorAll('#results > li')[i];
    const rows = [...item.querySelectorAll('table.slots tbody tr')];
    const link = item.querySelector('a.download');
    return {
      rows: rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
      type: link ? window.testBlobs.get(link.href).type : null,
    };
  }, index);
}

// The widest the page is beyond the window, and every control smaller than
// a finger's 44 by 44 CSS pixels.
function layoutFaults(page) {
  return page.evaluate(() => {
    const controls = [...document.querySelectorAll('input, button, a.download, summary')]
      .filter((control) => control.getClientRects().length > 0);
    return {
      overflow: document.documentElement.scrollWidth - window.innerWidth,
      small: controls.map((control) => {
        const { width, height } = control.getBoundingClientRect();
        return width < 44 || height < 44 ? `${control.id || control.className || control.tagName} ${width}x${height}` : null;
      }).filter(Boolean),
    };
  });
}

async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () =>
    (await window.axe.run(document)).violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`));
}

// The page with an image repaired, one already right and one refused, as
// the screenshots show it.
async function threeVerdicts(page, dir) {
  await chooseFiles(page, [
    imageWithWrongSlots(dir, 'repaired.sram', 70, [1]),
    rightImage(dir, 'already-right.sram', 71),
    writeImage(dir.file('short.sram'), randomBytes(4104, 72)),
  ]);
  await finishedResults(page, 3);
}

for (const kind of browsers) {
  describe(`${kind.name}: results`, { timeout: 15 * 60 * 1000 }, () => {
    let browser;
    let dir;
    before(async () => ({ browser, dir } = await openSuite(kind)));
    after(() => closeSuite({ browser, dir }));

    const verdicts = [
      { name: 'already right', path: () => rightImage(dir, 'right.sram', 1, 9000), state: 'right',
        verdict: /^✓ Already right: nothing needed changing/, wrong: [] },
      { name: 'one slot wrong', path: () => imageWithWrongSlots(dir, 'one.sram', 2, [1]), state: 'repaired',
        verdict: /^✓ Repaired: slot 2 carried the wrong checksum/, wrong: [1] },
      { name: 'two slots wrong', path: () => imageWithWrongSlots(dir, 'two.sram', 3, [0, 2]), state: 'repaired',
        verdict: /^✓ Repaired: slots 1 and 3 carried the wrong checksum/, wrong: [0, 2] },
      { name: 'all slots wrong', path: () => writeImage(dir.file('all.sram'), imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 4)),
        state: 'repaired', verdict: /^✓ Repaired: slots 1, 2 and 3 carried the wrong checksum/, wrong: [0, 1, 2] },
    ];
    for (const c of verdicts) {
      test(`the verdict and the table of an image with ${c.name}`, async () => {
        const { page } = await openPage(browser);
        const path = c.path();
        const before = readFileSync(path);
        const expected = nativeRun(path, basename(path));
        await chooseFiles(page, [path]);
        await finishedResults(page, 1);
        const shown = await result(page, 0);
        assert.equal(shown.state, c.state, shown.verdict);
        assert.match(shown.verdict, c.verdict);
        assert.equal(shown.text, expected.text, 'the tool\'s own text');
        const { rows } = await slotTable(page, 0);
        const carried = storedChecksums(before);
        const ought = storedChecksums(expected.bytes);
        assert.deepEqual(rows, carried.map((bytes, slot) =>
          [String(slot + 1), bytes, ought[slot], c.wrong.includes(slot) ? 'wrong' : 'right']));
        if (c.state === 'right') {
          assert.equal(shown.download, null, 'nothing to download for an image already right');
        } else {
          assert.ok(Buffer.from(shown.download.base64, 'base64').equals(expected.bytes));
        }
        assert.equal(await page.$eval('#reading', (element) => element.hidden), false,
          'the sentence on the tool\'s two lines per slot');
        await page.close();
      });
    }

    test('a refusal says why in its verdict, and nothing else is offered', async () => {
      const { page } = await openPage(browser);
      await chooseFiles(page, [writeImage(dir.file('short.sram'), randomBytes(4104, 5))]);
      await finishedResults(page, 1);
      const shown = await result(page, 0);
      assert.equal(shown.state, 'refused');
      assert.match(shown.verdict, /too short for three slots \(4,104 bytes; 6,144 needed\)/);
      assert.equal(shown.download, null);
      assert.deepEqual((await slotTable(page, 0)).rows, []);
      await page.close();
    });

    test('the download holds the repaired image once the chosen file is removed or changed', async () => {
      const { page } = await openPage(browser);
      const removed = imageWithWrongSlots(dir, 'removed.sram', 6, [0]);
      const changed = imageWithWrongSlots(dir, 'changed.sram', 7, [2]);
      const expected = [nativeRun(removed, 'removed.sram').bytes, nativeRun(changed, 'changed.sram').bytes];
      await chooseFiles(page, [removed, changed]);
      await finishedResults(page, 2);
      unlinkSync(removed);
      writeFileSync(changed, randomBytes(100, 8));
      for (const [index, bytes] of expected.entries()) {
        const shown = await result(page, index);
        assert.ok(Buffer.from(shown.download.base64, 'base64').equals(bytes), shown.download.name);
      }
      await page.close();
    });

    test('a download keeps its name as it is and is typed as plain bytes', async () => {
      const { page } = await openPage(browser);
      const path = imageWithWrongSlots(dir, 'SAVEDATA', 9, [0]);
      await chooseFiles(page, [path]);
      await finishedResults(page, 1);
      const shown = await result(page, 0);
      assert.equal(shown.download.name, 'SAVEDATA');
      assert.equal((await slotTable(page, 0)).type, 'application/octet-stream');
      await page.close();
    });

    test('an image too large to keep says to leave the original in place', async () => {
      const { page } = await openPage(browser);
      const head = imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 10);
      const size = 64 * kMiB + 1;
      const large = sparseImage(dir.file('large.sram'), size, head);
      await chooseFiles(page, [large]);
      await finishedResults(page, 1);
      const shown = await page.evaluate(async () => {
        const item = document.querySelector('#results > li');
        const blob = window.testBlobs.get(item.querySelector('a.download').href);
        return { verdict: item.querySelector('.verdict').textContent, size: blob.size,
          head: Array.from(new Uint8Array(await blob.slice(0, 6144).arrayBuffer())) };
      });
      unlinkSync(large);
      assert.match(shown.verdict, /too large for the page to keep .*leave that file in place until the download has finished/);
      assert.equal(shown.size, size);
      assert.deepEqual(shown.head, Array.from(nativeRun(writeImage(dir.file('head.sram'), head), 'head.sram').bytes));
      await page.close();
    });

    test('"Download all" gives one zip of the repaired images, each under a name of its own', async () => {
      const { page } = await openPage(browser);
      const first = imageWithWrongSlots(dir, 'first.sram', 11, [0]);
      mkdirSync(dir.file('other'), { recursive: true });
      const sameName = imageWithWrongSlots(dir, 'other/first.sram', 12, [1]);
      const second = imageWithWrongSlots(dir, 'second.sram', 13, [2]);
      const right = rightImage(dir, 'right.sram', 14);
      assert.equal(await page.$eval('#download-all', (element) => element.hidden), true);
      await chooseFiles(page, [first, right, second]);
      await chooseFiles(page, [sameName]);
      await finishedResults(page, 4);
      // The page hands the zip to the browser as a click on its link: the
      // test reads the zip that link would save.
      await page.evaluate(() => { HTMLAnchorElement.prototype.click = () => {}; });
      await page.click('#download-all');
      await page.waitForFunction(() => document.getElementById('zip-link'), { timeout: kHangGuard });
      const zip = await page.evaluate(async () => {
        const link = document.getElementById('zip-link');
        const bytes = new Uint8Array(await window.testBlobs.get(link.href).arrayBuffer());
        let text = '';
        for (const byte of bytes) text += String.fromCharCode(byte);
        return { name: link.download, base64: btoa(text) };
      });
      assert.equal(zip.name, 'repaired-images.zip');
      const saved = writeImage(dir.file('all.zip'), Buffer.from(zip.base64, 'base64'));
      const members = execFileSync('unzip', ['-Z1', saved], { encoding: 'utf8' }).trim().split('\n');
      assert.deepEqual(members, ['first.sram', 'second.sram', 'first (2).sram']);
      const expected = { 'first.sram': first, 'second.sram': second, 'first (2).sram': sameName };
      for (const member of members) {
        const bytes = execFileSync('unzip', ['-p', saved, member]);
        assert.ok(bytes.equals(nativeRun(expected[member], 'image.sram').bytes), member);
      }
      await page.close();
    });

    test('"Clear results" empties the list', async () => {
      const { page } = await openPage(browser);
      await threeVerdicts(page, dir);
      await page.click('#clear');
      await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0,
        { timeout: kHangGuard });
      const shown = await page.evaluate(() => ({
        none: !document.getElementById('no-results').hidden,
        actions: !document.getElementById('result-actions').hidden,
        status: document.getElementById('status').textContent,
      }));
      assert.deepEqual(shown, { none: true, actions: false, status: 'Results cleared.' });
      await chooseFiles(page, [imageWithWrongSlots(dir, 'again.sram', 15, [0])]);
      await finishedResults(page, 1);
      assert.equal((await result(page, 0)).state, 'repaired');
      await page.close();
    });

    test('a long name without blanks and a refusal fit a 320 px screen, and every control a finger', async () => {
      const { page } = await openPage(browser);
      const name = `${'x'.repeat(200)}.sram`;
      await chooseFiles(page, [writeImage(dir.file(name), randomBytes(100, 16))]);
      await finishedResults(page, 1);
      await chooseFiles(page, [imageWithWrongSlots(dir, `${'y'.repeat(200)}.sram`, 17, [0])]);
      await finishedResults(page, 2);
      for (const width of [320, 1280]) {
        await page.setViewport({ width, height: 900 });
        const faults = await layoutFaults(page);
        assert.ok(faults.overflow <= 0, `at ${width} px the page is ${faults.overflow} px too wide`);
        assert.deepEqual(faults.small, [], `at ${width} px`);
        const verdictFits = await page.evaluate(() => [...document.querySelectorAll('.verdict')]
          .every((verdict) => verdict.getBoundingClientRect().right <= window.innerWidth));
        assert.ok(verdictFits, `at ${width} px a verdict is cut off`);
      }
      await page.close();
    });

    test('without WebAssembly the page says so in a sentence, and offers no chooser', async () => {
      const wasmless = await launch(kind, { webAssembly: false });
      try {
        const { page, errors } = await withoutWebAssembly(kind, wasmless);
        const shown = await page.evaluate(() => ({
          webAssembly: typeof WebAssembly,
          unsupported: document.getElementById('unsupported').hidden === false,
          chooser: document.getElementById('choose').hidden === false,
          text: document.getElementById('unsupported').textContent,
        }));
        assert.equal(shown.webAssembly, 'undefined', 'the page has no WebAssembly');
        assert.equal(shown.unsupported, true);
        assert.equal(shown.chooser, false);
        assert.match(shown.text, /runs no WebAssembly/);
        assert.deepEqual(errors, []);
        await page.close();
      } finally {
        await wasmless.close();
      }
    });

    test('without JavaScript the page says so in a sentence, and offers no chooser', async () => {
      const scriptless = await launch(kind, { javaScript: false });
      try {
        const page = await scriptless.newPage();
        await page.goto(pageUrl);
        const shown = await page.evaluate(() => ({
          said: document.body.innerText.includes('this browser has turned off'),
          chooser: document.getElementById('choose').hidden === false,
        }));
        assert.deepEqual(shown, { said: true, chooser: false });
        await page.close();
      } finally {
        await scriptless.close();
      }
    });

    test('screenshots at 320 and 1,280 px, light and dark, with a repaired, an already right and a refused image', async () => {
      for (const colorScheme of ['light', 'dark']) {
        const schemed = colorScheme === 'light' ? browser : await launch(kind, { colorScheme });
        try {
          const { page } = await openPage(schemed);
          await threeVerdicts(page, dir);
          const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
          const [r, g, b] = background.match(/\d+/g).map(Number);
          assert.equal(r + g + b < 3 * 128, colorScheme === 'dark', `background ${background}`);
          assert.deepEqual(await axeViolations(page), [], `${colorScheme}: axe-core`);
          for (const width of [320, 1280]) {
            await page.setViewport({ width, height: 900 });
            await page.screenshot({ path: join(artifacts, `results-${kind.name}-${colorScheme}-${width}.png`), fullPage: true });
          }
          await page.close();
        } finally {
          if (schemed !== browser) await schemed.close();
        }
      }
    });

    // Saving over needs the File System Access API, which only Chromium has;
    // the tests hand the page files of the browser's private storage.
    const savingOver = onlyIn(kind, ['chromium'], 'only Chromium can save over a chosen file');

    function saveImages(dir) {
      const right = readFileSync(rightImage(dir, 'right.sram', 20));
      return [
        { name: 'a-wrong.sram', bytes: readFileSync(imageWithWrongSlots(dir, 'a-wrong.sram', 21, [1])) },
        { name: 'b-right.sram', bytes: right },
        { name: 'c-short.sram', bytes: randomBytes(5000, 22) },
        { name: 'd-wrong.sram', bytes: readFileSync(imageWithWrongSlots(dir, 'd-wrong.sram', 23, [0, 2])) },
      ].map((image) => ({ ...image, path: writeImage(dir.file(image.name), image.bytes) }));
    }

    async function expectSavedAsConsole(page, images) {
      for (const image of images) {
        const expected = nativeRun(image.path, image.name);
        assert.ok((await storedBytes(page, image.name)).equals(expected.bytes), image.name);
      }
    }

    test('saving over: only the images that needed repair are written, and only they are asked for', savingOver, async () => {
      const { page, requests, stop } = await openPageOnServer(browser);
      const images = saveImages(dir);
      await offerStoredFiles(page, images, 'files');
      assert.equal(await page.$eval('#save-over-choice', (element) => element.hidden), false);
      await page.click('#save-over-files');
      await finishedResults(page, images.length);
      const states = await page.evaluate(() => [...document.querySelectorAll('#results > li')].map((item) => ({
        state: item.dataset.state, save: item.querySelector('button.save-over') !== null,
        download: item.querySelector('a.download') !== null,
      })));
      assert.deepEqual(states, [
        { state: 'repaired', save: true, download: false }, { state: 'right', save: false, download: false },
        { state: 'refused', save: false, download: false }, { state: 'repaired', save: true, download: false },
      ]);
      assert.deepEqual(await page.evaluate(() => window.writeAccess), [], 'nothing asked before a save');
      await page.click('#results > li:first-child button.save-over');
      await page.waitForFunction(() => !document.querySelector('#results > li:first-child button.save-over'),
        { timeout: kHangGuard });
      await page.click('#results > li:last-child button.save-over');
      await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
      const saved = await page.evaluate(() => [...document.querySelectorAll('#results .saved')].map((line) => line.textContent));
      assert.ok(saved.every((line) => line.startsWith('✓ Saved over the original')), saved.join(' | '));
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

    test('saving over a folder: one grant, "Save all", and a large image not offered', savingOver, async () => {
      const { page, stop } = await openPageOnServer(browser);
      const images = saveImages(dir);
      const large = { name: 'e-large.sram', bytes: imageWithChecksums(kHeadSize, [1, 2, 3], 24), size: 64 * kMiB + 1 };
      await offerStoredFiles(page, [...images, large], 'folder');
      await page.click('#save-over-folder');
      await finishedResults(page, images.length + 1);
      const last = await result(page, images.length);
      assert.equal(last.state, 'repaired');
      assert.match(await page.$eval('#results > li:last-child .saved', (line) => line.textContent),
        /over 64 MiB/);
      assert.equal(await page.$eval('#save-all', (button) => button.hidden), false);
      await page.click('#save-all');
      await page.waitForFunction(() => !document.querySelector('button.save-over'), { timeout: kHangGuard });
      const access = await page.evaluate(() => window.writeAccess);
      assert.deepEqual(access, [
        'queryPermission a-wrong.sram', 'createWritable a-wrong.sram',
        'queryPermission d-wrong.sram', 'createWritable d-wrong.sram',
      ], 'the folder\'s grant covers every file: no more asking');
      await expectSavedAsConsole(page, images);
      const largeHead = await storedBytes(page, large.name, kHeadSize);
      assert.ok(largeHead.equals(Buffer.from(large.bytes)), 'the large image is left as it was');
      await stop();
      await page.close();
    });
  });
}
