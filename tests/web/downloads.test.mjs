// What the page offers to save, and under which name: each repaired image
// as plain bytes under its own name, shortened where it is too long for
// some systems to save; "Download all" as one zip whose members each have a
// name of their own, as a file system that ignores case sees them; a zip
// withdrawn once the images on offer change; and, where a test can set the
// browser's download folder, what the browser saves there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  chooseFiles, eachEngine, finishedResults, imageWithWrongSlots, kHangGuard, linkedBytes, nativeRun, onlyIn,
  openPage, result, rightImage, writeImage,
} from './support.mjs';

const { kLongestName, utf8Length } = createRequire(import.meta.url)('../../web/names.js');

// Names as long as Linux holds, 255 bytes, in one-byte and in two-byte
// characters (three bytes each once decomposed, as macOS may store them).
const kLongNames = [`${'x'.repeat(250)}.sram`, `${'é'.repeat(125)}.sram`];

// The zip that "Download all" makes of what is on offer now: its members'
// names, in order, and the bytes of each, as unzip reads them.
async function downloadAll(page, dir) {
  await page.evaluate(() => {
    // The page hands the zip to the browser as a click on its link: the
    // test reads the zip that link would save.
    HTMLAnchorElement.prototype.click = () => {};
    document.getElementById('zip-link')?.setAttribute('id', 'stale-zip-link');
  });
  await page.click('#download-all');
  await page.waitForFunction(() => document.getElementById('zip-link'), { timeout: kHangGuard });
  const zip = await linkedBytes(page, '#zip-link');
  assert.equal(zip.name, 'repaired-images.zip');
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
      assert.equal(await page.$eval(`#results > li:nth-child(${index + 1}) h3`, (h) => h.textContent), name);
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

  // The download folder is set for a browser context of puppeteer's, which
  // WebKit's driver has not.
  const folderSet = onlyIn(suite.kind, ['chromium', 'firefox'], 'the download folder is set through puppeteer\'s browser context');

  // A name without an extension is kept as it is, not given one for a type;
  // one too long to save is saved under its shortened name.
  for (const [name, seed] of [['café.sram', 50], ['SAVEDATA', 51], ...kLongNames.map((long, i) => [long, 52 + i])]) {
    const label = name.length > 40 ? `${name.slice(0, 12)}… (${Buffer.byteLength(name)} bytes)` : name;
    test(`the browser saves the repaired image under its name: ${label}`, folderSet, async () => {
      const downloads = suite.dir.file(`downloads-${seed}`);
      mkdirSync(downloads, { recursive: true });
      const context = await suite.browser.createBrowserContext({
        downloadBehavior: { policy: 'allow', downloadPath: downloads },
      });
      try {
        const { page } = await openPage(context);
        const path = imageWithWrongSlots(suite.dir, name, seed, [seed % 3]);
        await chooseFiles(page, [path]);
        await finishedResults(page, 1);
        const saveAs = await page.$eval('a.download', (link) => link.download);
        await page.click('a.download');
        const expected = nativeRun(path, name).bytes;
        // Whatever names the browser saves under meanwhile, once it has
        // finished saving.
        const deadline = Date.now() + kHangGuard;
        const finished = () => {
          const saved = readdirSync(downloads);
          return saved.length === 1 && saved[0] === saveAs && statSync(join(downloads, saveAs)).size === expected.length;
        };
        while (!finished() && Date.now() < deadline) await new Promise((next) => setTimeout(next, 100));
        assert.deepEqual(readdirSync(downloads), [saveAs]);
        if (Buffer.byteLength(name) <= kLongestName) assert.equal(saveAs, name);
        else expectShortened(saveAs, name);
        assert.ok(readFileSync(join(downloads, saveAs)).equals(expected), 'the saved bytes');
        await page.close();
      } finally {
        await context.close();
      }
    });
  }
});
