// What the page offers to save, and under which name: each repaired image
// as plain bytes under its own name, shortened where it is too long for
// some systems to save, without the dots and blanks at its end, with what
// engines save otherwise as they all save it, without the marks that turn
// the direction of text, and unique among those on offer; an image the
// page keeps no copy of, refused in words once the chosen file has
// changed; "Download all" as one zip whose members each have a name of
// their own, as a file system that ignores case sees them, withdrawn once
// the images on offer change, and what it says of a zip too large to hold;
// twenty images of 64 MiB, every one of them exact; every download the page
// starts arriving, however fast the links are clicked; and what each
// browser saves in its download folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, openSync, readdirSync, readFileSync, statSync, closeSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { kDirectionMarks, kLongestName, kStandInName, utf8Length } from '../../web/names.js';
import {
  catchDownloads, chooseFiles, eachEngine, finishedResults, imageWithWrongSlots, kHangGuard, kHeadSize, kMiB, linkedBytes,
  nativeRun, onlyIn, openPage, randomBytes, result, resultSelector, rightImage, savedFiles, slotChecksum, sparseImage, withDownloads,
  writeImage,
} from './support.mjs';
import { kChecksumAt, kSlotCount, kSlotSize } from './images.mjs';

// Names as long as Linux holds, 255 bytes, in one-byte and in two-byte
// characters (three bytes each once decomposed, as macOS may store them).
const kLongNames = [`${'x'.repeat(250)}.sram`, `${'é'.repeat(125)}.sram`];

// The zip that "Download all" makes of what is on offer now: its members'
// names, in order, and the bytes of each, as unzip reads them.
async function downloadAll(page, dir) {
  // The test reads the zip that the download the page starts would save.
  await catchDownloads(page);
  await page.evaluate(() => document.getElementById('zip-link')?.setAttribute('id', 'stale-zip-link'));
  await page.click('#download-all');
  await page.waitForFunction(() => document.getElementById('zip-link') && window.downloadsStarted.length > 0,
    { timeout: kHangGuard });
  const zip = await linkedBytes(page, '#zip-link');
  assert.equal(zip.name, 'repaired-images.zip');
  assert.deepEqual(await page.evaluate(() => window.downloadsStarted.map(({ name, href }) =>
    [name, href === document.getElementById('zip-link').href])), [['repaired-images.zip', true]], 'its download started');
  const count = await page.evaluate(() => document.querySelectorAll('#results .result[data-state="repaired"]').length);
  assert.equal(await page.$eval('#status', (status) => status.textContent),
    `repaired-images.zip, holding ${count === 2 ? 'both' : `the ${count}`} repaired images, is being saved.`,
    'the status line tells the zip');
  const saved = writeImage(dir.file('all.zip'), zip.bytes);
  const members = execFileSync('unzip', ['-Z1', saved], { encoding: 'utf8' }).trim().split('\n');
  return { members, bytes: (member) => execFileSync('unzip', ['-p', saved, member]) };
}

// A shortened name: within the bound, its extension kept, the start of the
// name it stands for in whole characters, as long as the bound allows.
function expectShortened(shortened, name) {
  assert.ok(utf8Length(shortened) <= kLongestName, `${utf8Length(shortened)} bytes: ${shortened}`);
  assert.ok(shortened.endsWith('.sram'), shortened);
  const stem = shortened.slice(0, -'.sram'.length);
  assert.ok(name.startsWith(stem), 'the start of the name');
  assert.ok(utf8Length(`${name.slice(0, stem.length + 1)}.sram`) > kLongestName, 'no shorter than it must be');
}

// A sparse image of `size` bytes whose head has its stored checksums wrong,
// and the SHA-256 of the image as a repair leaves it.
function largeImage(dir, name, size, seed) {
  const head = randomBytes(kHeadSize, seed);
  const path = sparseImage(dir.file(name), size, head);
  const repaired = Buffer.alloc(size);
  repaired.set(head);
  repaired.set(Buffer.from('end'), size - 3);
  for (let slot = 0; slot < kSlotCount; ++slot) {
    const checksum = slotChecksum(repaired, slot);
    repaired[slot * kSlotSize + kChecksumAt] = checksum & 0xff;
    repaired[slot * kSlotSize + kChecksumAt + 1] = checksum >> 8;
  }
  return { path, sha256: createHash('sha256').update(repaired).digest('hex') };
}

// The SHA-256 of what each result's download would save, in order, taken
// in the page: the images are too large to hand over one by one.
function downloadDigests(page) {
  return page.evaluate(async () => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const digests = [];
    for (const link of document.querySelectorAll('#results a.download')) {
      try {
        const bytes = await window.testBlobs.get(link.href).arrayBuffer();
        digests.push(hex(await crypto.subtle.digest('SHA-256', bytes)));
      } catch (error) {
        digests.push(`unreadable: ${error.name}`);
      }
    }
    return digests;
  });
}

eachEngine('downloads', (suite) => {
  test('a download keeps its name as it is and is typed as plain bytes', async () => {
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'SAVEDATA', 9, [0])]);
    await finishedResults(page, 1);
    const { download } = await result(page, 0);
    assert.equal(download.name, 'SAVEDATA');
    assert.equal(download.type, 'application/octet-stream');
    await page.close();
  });

  test('a name too long for some systems is shortened for the download and the zip, and the result says so', async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser);
    const paths = kLongNames.map((name, i) => imageWithWrongSlots(dir, name, 30 + i, [i]));
    await chooseFiles(page, paths);
    await finishedResults(page, paths.length);
    const shortened = [];
    for (const [index, name] of kLongNames.entries()) {
      const shown = await result(page, index);
      const expected = nativeRun(paths[index], name);
      assert.equal(shown.text, expected.text, 'the tool\'s text names the image as it is');
      assert.equal(await page.$eval(`${resultSelector(index)} h3`, (h) => h.textContent), name);
      assert.match(shown.verdict, /Its name is shortened for the download/);
      expectShortened(shown.download.name, name);
      assert.ok(shown.download.bytes.equals(expected.bytes));
      shortened.push(shown.download.name);
    }
    const zip = await downloadAll(page, dir);
    assert.deepEqual(zip.members, shortened, 'the zip names them as the downloads do');
    await page.close();
  });

  test('a name that fits is not said to be shortened', async () => {
    const { page } = await openPage(suite.browser);
    const name = `${'y'.repeat(kLongestName - 5)}.sram`;
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, name, 33, [1])]);
    await finishedResults(page, 1);
    const shown = await result(page, 0);
    assert.equal(shown.download.name, name);
    assert.doesNotMatch(shown.verdict, /shortened/);
    await page.close();
  });

  test('"Download all" gives one zip of the repaired images, each under a name of its own, made anew as they change', async () => {
    const { dir } = suite;
    const { page } = await openPage(suite.browser);
    const folder = (name) => { mkdirSync(dir.file(name), { recursive: true }); return name; };
    const first = imageWithWrongSlots(dir, 'first.sram', 11, [0]);
    const sameName = imageWithWrongSlots(dir, `${folder('other')}/first.sram`, 12, [1]);
    const second = imageWithWrongSlots(dir, 'second.sram', 13, [2]);
    const right = rightImage(dir, 'right.sram', 14);
    assert.equal(await page.$eval('#download-all', (element) => element.hidden), true);
    await chooseFiles(page, [first, right, second]);
    await chooseFiles(page, [sameName]);
    await finishedResults(page, 4);
    const zip = await downloadAll(page, dir);
    assert.deepEqual(zip.members, ['first.sram', 'second.sram', 'first (2).sram']);
    const expected = { 'first.sram': first, 'second.sram': second, 'first (2).sram': sameName };
    for (const member of zip.members) {
      assert.ok(zip.bytes(member).equals(nativeRun(expected[member], 'image.sram').bytes), member);
    }

    // More repaired: the zip on offer no longer holds them all, and goes.
    const more = [
      imageWithWrongSlots(dir, 'save (2).sram', 15, [0]),
      imageWithWrongSlots(dir, 'save.sram', 16, [1]),
      imageWithWrongSlots(dir, `${folder('b')}/save.sram`, 17, [2]),
      imageWithWrongSlots(dir, `${folder('c')}/SAVE.sram`, 18, [0]),
      imageWithWrongSlots(dir, `${folder('d')}/First.SRAM`, 19, [1]),
    ];
    await chooseFiles(page, more.slice(0, 2));
    await chooseFiles(page, [more[2]]);
    await finishedResults(page, 6);
    assert.equal(await page.evaluate(() => document.getElementById('zip-link')), null,
      'the zip made before is withdrawn');
    await chooseFiles(page, [more[3]]);
    await chooseFiles(page, [more[4]]);
    await finishedResults(page, 8);
    const again = await downloadAll(page, dir);
    assert.deepEqual(again.members, ['first.sram', 'second.sram', 'first (2).sram', 'save (2).sram', 'save.sram',
      'save (3).sram', 'SAVE (4).sram', 'First (3).SRAM']);
    assert.equal(await page.$eval('#zip-link', (link) => link.textContent), 'Save repaired-images.zip (8 images)');
    const members = { 'save (2).sram': 0, 'save.sram': 1, 'save (3).sram': 2, 'SAVE (4).sram': 3, 'First (3).SRAM': 4 };
    for (const [member, index] of Object.entries(members)) {
      assert.ok(again.bytes(member).equals(nativeRun(more[index], 'image.sram').bytes), member);
    }
    await page.click('#clear');
    assert.equal(await page.evaluate(() => document.getElementById('zip-link')), null, 'no zip once cleared');
    await page.close();
  });

  test('an image the page keeps no copy of is checked before its download, and refused in words once the chosen file has changed', async () => {
    const { path } = largeImage(suite.dir, 'not-kept.sram', 65 * kMiB, 91);
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, [path]);
    await finishedResults(page, 1);
    assert.match((await result(page, 0)).verdict, /The page keeps no copy of it/);
    await catchDownloads(page);
    await page.evaluate(() => document.querySelector('a.download').scrollIntoView());
    // Unchanged: the page starts the download.
    await page.click('a.download');
    await page.waitForFunction(() => window.downloadsStarted.length === 1, { timeout: kHangGuard });
    assert.equal(await page.evaluate(() => window.downloadsStarted[0].name), 'not-kept.sram');
    assert.equal(await page.$eval('.offer .refusal', (refusal) => refusal.textContent), '');

    const fd = openSync(path, 'r+');
    writeSync(fd, randomBytes(16, 92), 0, 16, 0);
    closeSync(fd);
    await page.click('a.download');
    await page.waitForFunction(() => document.querySelector('.offer .refusal').textContent !== '', { timeout: kHangGuard });
    const refusal = await page.$eval('.offer .refusal', (element) => element.textContent);
    assert.match(refusal, /^✗ Not downloaded: the file you chose has changed, or cannot be read, since it was repaired/);
    assert.equal(await page.evaluate(() => window.downloadsStarted.length), 1, 'no download after the check');
    assert.equal(await page.$eval('#status', (status) => status.textContent), `not-kept.sram – ${refusal}`);
    await page.close();
  });

  // WebKit drops a download that another started soon after from the same
  // frame overtakes, and Chromium keeps ten of those started at once: the
  // page starts each itself, from a frame of its own, one at a time.
  for (const [burst, apart] of [['all in one task', 0], ['150 ms apart', 150]]) {
    test(`several images too large to keep, their links clicked ${burst}: every download arrives, exact, the page's starts spaced`,
      async () => {
        const images = [0, 1, 2, 3].map((i) => largeImage(suite.dir, `burst-${apart}-${i}.sram`, 65 * kMiB, 300 + 10 * apart + i));
        const downloads = suite.dir.file(`downloads-burst-${apart}`);
        await withDownloads(suite, downloads, async (context) => {
          const { page } = await openPage(context);
          await chooseFiles(page, images.map(({ path }) => path));
          await finishedResults(page, images.length);
          await page.evaluate(() => {
            window.framesAdded = [];
            new MutationObserver((records) => {
              for (const record of records) {
                for (const node of record.addedNodes) if (node.tagName === 'IFRAME') window.framesAdded.push(performance.now());
              }
            }).observe(document.body, { childList: true });
          });
          await page.evaluate(async (gap) => {
            for (const link of document.querySelectorAll('#results a.download')) {
              link.click();
              if (gap > 0) await new Promise((next) => setTimeout(next, gap));
            }
          }, apart);
          const saved = await savedFiles(downloads, images.length, [65 * kMiB]);
          assert.deepEqual(saved, images.map((_, i) => `burst-${apart}-${i}.sram`).sort());
          for (const [i, { sha256 }] of images.entries()) {
            const bytes = readFileSync(join(downloads, `burst-${apart}-${i}.sram`));
            assert.equal(createHash('sha256').update(bytes).digest('hex'), sha256, `burst-${apart}-${i}.sram`);
          }
          const starts = await page.evaluate(() => window.framesAdded);
          assert.equal(starts.length, images.length, 'a frame of its own for each');
          for (let i = 1; i < starts.length; ++i) {
            assert.ok(starts[i] - starts[i - 1] >= 240, `start ${i + 1} came ${starts[i] - starts[i - 1]} ms after the one before`);
          }
          await page.close();
        });
      });
  }

  test('"Download all" of images too large to hold as one zip writes it to a file the user picks, or says what to do instead', async () => {
    const images = [0, 1, 2].map((i) => largeImage(suite.dir, `too-large-${i}.sram`, 65 * kMiB, 93 + i));
    const downloads = suite.dir.file('too-large-zip');
    mkdirSync(downloads, { recursive: true });
    const picker = suite.kind.name === 'chromium';
    const context = picker
      ? await suite.browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } })
      : suite.browser;
    try {
      const { page } = await openPage(context);
      await chooseFiles(page, images.map(({ path }) => path));
      await finishedResults(page, images.length);
      if (picker) {
        // The picker cannot be driven headless: the file it gives keeps what
        // the page writes, which the test then saves to read it.
        await page.evaluate(() => {
          window.showSaveFilePicker = async ({ suggestedName }) => ({
            name: suggestedName,
            createWritable: async () => {
              window.savedZip = [];
              return new WritableStream({ write: (chunk) => { window.savedZip.push(chunk); } });
            },
          });
        });
      }
      await page.click('#download-all');
      const said = picker ? 'repaired-images.zip, holding the 3 repaired images, is saved.'
        : 'Not zipped: the 3 repaired images come to 195\u00a0MiB, more than this browser can hold for one zip. ' +
          'Download them one at a time, each from its result.';
      await page.waitForFunction((text) => document.getElementById('status').textContent === text,
        { timeout: kHangGuard }, said);
      assert.equal(await page.evaluate(() => document.getElementById('zip-link')), null, 'no zip held in memory');
      if (picker) {
        await page.evaluate(() => {
          const link = document.createElement('a');
          link.href = URL.createObjectURL(new Blob(window.savedZip));
          link.download = 'saved.zip';
          document.body.append(link);
          link.click();
        });
        const saved = join(downloads, 'saved.zip');
        const deadline = Date.now() + kHangGuard;
        while (!readdirSync(downloads).includes('saved.zip') && Date.now() < deadline) {
          await new Promise((next) => setTimeout(next, 100));
        }
        const members = execFileSync('unzip', ['-Z1', saved], { encoding: 'utf8' }).trim().split('\n');
        assert.deepEqual(members, images.map((_, i) => `too-large-${i}.sram`));
        for (const [i, member] of members.entries()) {
          const bytes = execFileSync('unzip', ['-p', saved, member], { maxBuffer: 128 * kMiB });
          assert.equal(createHash('sha256').update(bytes).digest('hex'), images[i].sha256, member);
        }
      }
      await page.close();
    } finally {
      if (picker) await context.close();
    }
  });

  // Where the file picked for a zip too large to hold is not given, or
  // cannot be written, no zip is said to be saved and every image stays on
  // offer, not taken.
  const kZipFailures = [
    { name: 'no file picked', picker: () => Promise.reject(new DOMException('dismissed', 'AbortError')),
      said: 'Not zipped: no file was chosen to save it in. Download the images one at a time, each from its result.' },
    { name: 'the file picked cannot be written',
      picker: () => Promise.resolve({ name: 'picked.zip', createWritable: async () => new WritableStream({
        write: () => Promise.reject(new DOMException('no room', 'QuotaExceededError')) }) }),
      said: 'Not zipped: there is no room on the disk for it. Download the images one at a time, each from its result.' },
  ];
  for (const failure of kZipFailures) {
    test(`"Download all" too large to hold, ${failure.name}: no zip, and the images still to take`,
      onlyIn(suite.kind, ['chromium'], 'only Chromium lets the page write a zip to a file the user picks'), async () => {
        const images = [0, 1, 2].map((i) => largeImage(suite.dir, `unzipped-${i}.sram`, 65 * kMiB, 97 + i));
        const { page } = await openPage(suite.browser);
        await chooseFiles(page, images.map(({ path }) => path));
        await finishedResults(page, images.length);
        await page.evaluate(`window.showSaveFilePicker = ${failure.picker}`);
        await page.click('#download-all');
        await page.waitForFunction((text) => document.getElementById('status').textContent === text,
          { timeout: kHangGuard }, failure.said);
        assert.equal(await page.evaluate(() => document.getElementById('zip-link')), null);
        assert.equal(await page.evaluate(() => {
          const leaving = new Event('beforeunload', { cancelable: true });
          window.dispatchEvent(leaving);
          return leaving.defaultPrevented;
        }), true, 'the browser still warns before the page is left');
        await page.close();
      });
  }

  test('"Download all" after a file kept no copy of changed on disk: no zip, and the status names it', async () => {
    const images = [0, 1].map((i) => largeImage(suite.dir, `zip-changed-${i}.sram`, 65 * kMiB, 110 + i));
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, images.map(({ path }) => path));
    await finishedResults(page, images.length);
    // Another program changes the second image's first slot, where the page
    // read it, after its repair.
    const fd = openSync(images[1].path, 'r+');
    writeSync(fd, Buffer.from([0xa5]), 0, 1, 100);
    closeSync(fd);
    await catchDownloads(page);
    await page.click('#download-all');
    const said = 'Not zipped: zip-changed-1.sram has changed, or cannot be read, since it was repaired. ' +
      'Choose it again, or download the others one at a time.';
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Not zipped'),
      { timeout: kHangGuard });
    assert.equal(await page.$eval('#status', (status) => status.textContent), said);
    assert.equal(await page.evaluate(() => document.getElementById('zip-link')), null);
    assert.deepEqual(await page.evaluate(() => window.downloadsStarted), [], 'no download started');
    await page.close();
  });

  test('twenty images of 64 MiB chosen at once are each offered, and each download holds its repaired bytes',
    onlyIn(suite.kind, ['chromium'], 'Chromium gave up its copies of them; the other engines take the three of 65 MiB above'),
    async () => {
      const images = Array.from({ length: 20 }, (_, i) => largeImage(suite.dir, `big-${i}.sram`, 64 * kMiB, 200 + i));
      const { page } = await openPage(suite.browser);
      await chooseFiles(page, images.map(({ path }) => path));
      await finishedResults(page, images.length);
      assert.equal(await page.$eval('#status', (status) => status.textContent), '20 images: 20 repaired.');
      assert.deepEqual(await downloadDigests(page), images.map(({ sha256 }) => sha256));
      await page.close();
    });

  // A name without an extension is kept as it is, not given one for a type;
  // one too long to save is saved under its shortened name, one that ends
  // in a dot or a blank without them, one of only those under the page's
  // own name, and one with what engines save otherwise as they all save it.
  const saves = [['café.sram', 50], ['SAVEDATA', 51], ...kLongNames.map((long, i) => [long, 52 + i]),
    ['save.sram ', 54, 'save.sram'], ['save.sram.', 55, 'save.sram'], ['...', 56, kStandInName], [' ', 57, kStandInName],
    ['.hidden.sram', 58, 'hidden.sram'], ['a:b*.sram', 59, 'a_b_.sram'], ['a\u202Eexe.sram', 60, 'aexe.sram']];
  for (const [name, seed, savedAs] of saves) {
    const label = name.length > 40 ? `${name.slice(0, 12)}… (${Buffer.byteLength(name)} bytes)` : JSON.stringify(name);
    test(`the browser saves the repaired image under its name: ${label}`, async () => {
      const downloads = suite.dir.file(`downloads-${seed}`);
      await withDownloads(suite, downloads, async (context) => {
        const { page } = await openPage(context);
        const path = imageWithWrongSlots(suite.dir, name, seed, [seed % 3]);
        await chooseFiles(page, [path]);
        await finishedResults(page, 1);
        const saveAs = await page.$eval('a.download', (link) => link.download);
        await page.evaluate(() => document.querySelector('a.download').click());
        const expected = nativeRun(path, name).bytes;
        // Once the browser has finished saving, under whatever name: the
        // case fails then, not at the guard's end, if the name is not the
        // one offered.
        assert.deepEqual(await savedFiles(downloads, 1, [expected.length]), [saveAs]);
        if (savedAs) {
          assert.equal(saveAs, savedAs);
          assert.match((await result(page, 0)).verdict, new RegExp(`It downloads as “${savedAs.replace('.', '\\.')}”`));
        } else if (Buffer.byteLength(name) <= kLongestName) {
          assert.equal(saveAs, name);
        } else {
          expectShortened(saveAs, name);
        }
        assert.ok(readFileSync(join(downloads, saveAs)).equals(expected), 'the saved bytes');
        await page.close();
      });
    });
  }

  test('names that download alike, and one that turns its text\'s direction, chosen together: each downloads as a name of its own, as shown', async () => {
    const chosen = ['...', ' ', 'a.', 'a ', 'a\u202Eexe.sram'];
    const downloads = suite.dir.file('downloads-alike');
    // Each in a folder of its own, as they cannot lie side by side.
    const paths = chosen.map((name, i) => {
      mkdirSync(suite.dir.file(`alike-${i}`), { recursive: true });
      return imageWithWrongSlots(suite.dir, `alike-${i}/${name}`, 70 + i, [i % 3]);
    });
    await withDownloads(suite, downloads, async (context) => {
      const { page } = await openPage(context);
      await chooseFiles(page, paths);
      await finishedResults(page, paths.length);
      const offered = await page.evaluate(() => [...document.querySelectorAll('#results .result')].map((item) => ({
        name: item.querySelector('a.download').download,
        link: item.querySelector('a.download').textContent,
        heading: item.querySelector('h3').textContent,
        verdict: item.querySelector('.verdict').textContent,
      })));
      const names = offered.map(({ name }) => name);
      assert.deepEqual(names, ['image.sram', 'image (2).sram', 'a', 'a (2)', 'aexe.sram']);
      for (const { name, link, heading, verdict } of offered) {
        assert.doesNotMatch(`${name}${link}${heading}${verdict}`, new RegExp(kDirectionMarks.source), 'no mark that turns the text\'s direction');
        assert.match(verdict, new RegExp(`It downloads as “${name.replace(/[.()]/g, '\\$&')}”`), verdict);
      }
      assert.equal(offered[4].heading, 'a[U+202E]exe.sram', 'the mark shown as what it is');
      await page.evaluate(() => { for (const link of document.querySelectorAll('#results a.download')) link.click(); });
      const sizes = paths.map((path) => statSync(path).size);
      assert.deepEqual(await savedFiles(downloads, names.length, sizes), [...names].sort());
      for (const [i, name] of names.entries()) {
        assert.ok(readFileSync(join(downloads, name)).equals(nativeRun(paths[i], 'image.sram').bytes), name);
      }
      await page.close();
    });
  });
});
