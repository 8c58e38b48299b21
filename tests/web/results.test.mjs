// What each result tells, and what the status line says: the verdict and
// the slot table of each kind of image, a refusal's reason, one sentence
// for a whole choice of images however many, and "Clear results": at once,
// dropping what a running choice had still to repair, and leaving the
// focus on the chooser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { test } from 'node:test';

import {
  chooseFiles, eachEngine, finishedResults, holdRuns, imageWithChecksums, imageWithWrongSlots, kHangGuard, kHeadSize,
  kResultsPerPart, onlyIn,
  nativeRun, openPage, randomBytes, result, rightImage, screenshots, storedChecksums, threeVerdicts, watchStatus,
  writeImage,
} from './support.mjs';
import { kShortSize } from './images.mjs';

// kBatch images to choose at once, every third already right, the others
// with a slot wrong, made once for each folder.
const kBatch = 200;
const batches = new WeakMap();
function batchImages(dir) {
  if (!batches.has(dir)) {
    batches.set(dir, Array.from({ length: kBatch }, (_, i) => (i % 3 === 0
      ? rightImage(dir, `batch-${i}.sram`, 1000 + i)
      : imageWithWrongSlots(dir, `batch-${i}.sram`, 1000 + i, [i % 3]))));
  }
  return batches.get(dir);
}

// What the page shows beside the results: the no-results line, the row of
// actions, the status line, and which element has the focus.
function pageState(page) {
  return page.evaluate(() => ({
    results: document.querySelectorAll('#results .result').length,
    none: !document.getElementById('no-results').hidden,
    actions: !document.getElementById('result-actions').hidden,
    status: document.getElementById('status').textContent,
    focus: document.activeElement.id || document.activeElement.tagName,
  }));
}

eachEngine('results', (suite) => {
  const verdicts = [
    { name: 'already right', path: () => rightImage(suite.dir, 'right.sram', 1, 9000), state: 'right',
      verdict: /^✓ Already right: nothing needed changing/, wrong: [] },
    { name: 'one slot wrong', path: () => imageWithWrongSlots(suite.dir, 'one.sram', 2, [1]), state: 'repaired',
      verdict: /^✓ Repaired: slot 2 carried the wrong checksum/, wrong: [1] },
    { name: 'two slots wrong', path: () => imageWithWrongSlots(suite.dir, 'two.sram', 3, [0, 2]), state: 'repaired',
      verdict: /^✓ Repaired: slots 1 and 3 carried the wrong checksum/, wrong: [0, 2] },
    { name: 'all slots wrong',
      path: () => writeImage(suite.dir.file('all.sram'), imageWithChecksums(kHeadSize, [0x1234, 0x0512, 0x1205], 4)),
      state: 'repaired', verdict: /^✓ Repaired: slots 1, 2 and 3 carried the wrong checksum/, wrong: [0, 1, 2] },
  ];
  for (const c of verdicts) {
    test(`the verdict and the table of an image with ${c.name}`, async () => {
      const { page } = await openPage(suite.browser);
      const path = c.path();
      const before = readFileSync(path);
      const expected = nativeRun(path, basename(path));
      await chooseFiles(page, [path]);
      await finishedResults(page, 1);
      const shown = await result(page, 0);
      assert.equal(shown.state, c.state, shown.verdict);
      assert.match(shown.verdict, c.verdict);
      assert.equal(shown.text, expected.text, 'the tool\'s own text');
      const carried = storedChecksums(before);
      const ought = storedChecksums(expected.bytes);
      assert.deepEqual(shown.rows, carried.map((bytes, slot) =>
        [String(slot + 1), bytes, ought[slot], c.wrong.includes(slot) ? 'wrong' : 'right']));
      if (c.state === 'right') {
        assert.equal(shown.download, null, 'nothing to download for an image already right');
      } else {
        assert.ok(shown.download.bytes.equals(expected.bytes));
      }
      assert.equal(await page.$eval('#reading', (element) => element.hidden), false,
        'the sentence on the tool\'s two lines per slot');
      await page.close();
    });
  }

  test('a refusal says why in its verdict, and nothing else is offered', async () => {
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, [writeImage(suite.dir.file('short.sram'), randomBytes(kShortSize, 5))]);
    await finishedResults(page, 1);
    const shown = await result(page, 0);
    assert.equal(shown.state, 'refused');
    assert.match(shown.verdict, /too short for three slots \(4,104\u00a0bytes; 6,144 needed\)/);
    assert.equal(shown.download, null);
    assert.deepEqual(shown.rows, []);
    await page.close();
  });

  test('a choice of three is told once, by its counts, and each result keeps its own verdict', async () => {
    const { page } = await openPage(suite.browser);
    await watchStatus(page);
    await threeVerdicts(page, suite.dir);
    await page.waitForFunction(() => window.statusSaid.length > 0, { timeout: kHangGuard });
    assert.deepEqual(await page.evaluate(() => window.statusSaid),
      ['3 images: 1 repaired, 1 already right, 1 refused. Refused: short.sram.']);
    const states = [];
    for (const index of [0, 1, 2]) {
      const shown = await result(page, index);
      states.push(shown.state);
      assert.match(shown.verdict, [/^✓ Repaired: slot 2/, /^✓ Already right/, /^✗ Refused: this file is too short/][index]);
    }
    assert.deepEqual(states, ['repaired', 'right', 'refused']);
    await page.close();
  });

  test('the same file chosen twice in a row is two choices, each with its result', async () => {
    const { page } = await openPage(suite.browser);
    const path = imageWithWrongSlots(suite.dir, 'twice.sram', 5, [0]);
    for (const count of [1, 2]) {
      await chooseFiles(page, [path]);
      // Each choice gets its box as the chooser tells of it.
      assert.equal(await page.evaluate(() => document.querySelectorAll('#results .result').length), count,
        `choice ${count} has its box`);
      await finishedResults(page, count);
    }
    const shown = [await result(page, 0), await result(page, 1)];
    assert.deepEqual(shown.map(({ state }) => state), ['repaired', 'repaired']);
    assert.ok(shown[1].download.bytes.equals(shown[0].download.bytes), 'the same repair twice');
    await page.close();
  });

  test(`a choice of ${kBatch} is told once; "Clear results" then empties the list and leaves the focus on the chooser`, async () => {
    const { page } = await openPage(suite.browser);
    await watchStatus(page);
    await chooseFiles(page, batchImages(suite.dir));
    await finishedResults(page, kBatch);
    await page.waitForFunction(() => window.statusSaid.length > 0, { timeout: kHangGuard });
    const repaired = kBatch - Math.ceil(kBatch / 3);
    assert.deepEqual(await page.evaluate(() => window.statusSaid),
      [`${kBatch} images: ${repaired} repaired, ${kBatch - repaired} already right.`]);
    const screenshotName = `batch-${suite.kind.name}`;
    await screenshots(page, `${screenshotName}-finished`, { fullPage: false });

    // From the keyboard, as the focus was lost there: Tab to the button
    // (WebKit focuses no button from a script), then Enter.
    for (let tabs = 0; tabs < 10 && await page.evaluate(() => document.activeElement.id) !== 'clear'; ++tabs) {
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#results .result').length === 0, { timeout: kHangGuard });
    assert.deepEqual(await pageState(page),
      { results: 0, none: true, actions: false, status: 'Results cleared.', focus: 'choose-images' });
    await screenshots(page, `${screenshotName}-cleared`);
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'again.sram', 15, [0])]);
    await finishedResults(page, 1);
    assert.equal((await result(page, 0)).state, 'repaired');
    await page.close();
  });

  test('the page draws only the parts of its list near the screen: once 500 results are shown, no more than two parts ' +
       'hold, so that a batch\'s later images cost no more than its first', async () => {
    const { page } = await openPage(suite.browser);
    const images = Array.from({ length: 500 }, (_, i) =>
      writeImage(suite.dir.file(`many-${i}.sram`), randomBytes(kHeadSize + 2048, 3000 + i)));
    // The results whose contents the browser lays out and paints.
    // With the first result on the screen, once the browser has drawn it
    // (WebKit decides what it draws a few frames later).
    const drawn = async () => {
      await page.evaluate(() => document.querySelector('#results .result').scrollIntoView());
      await page.waitForFunction(() => document.querySelector('#results .result > h3')
        .checkVisibility({ contentVisibilityAuto: true }), { timeout: kHangGuard });
      return page.evaluate(() => [...document.querySelectorAll('#results .result > h3')]
        .filter((heading) => heading.checkVisibility({ contentVisibilityAuto: true })).length);
    };
    const knows = await page.evaluate(() => typeof Element.prototype.checkVisibility === 'function');
    assert.ok(knows, 'the browser tells which elements it draws');
    await chooseFiles(page, images.slice(0, 10));
    await finishedResults(page, 10);
    const early = await drawn();
    await chooseFiles(page, images.slice(10));
    await finishedResults(page, images.length);
    const late = await drawn();
    // The part on the screen is drawn whole; one more may lie near enough
    // to its edge, as the heights of those not yet drawn are guessed.
    assert.equal(early, 10, `${early} of 10 drawn`);
    assert.ok(late >= early && late <= 2 * kResultsPerPart, `${late} of ${images.length} drawn, against ${early} of 10`);
    await page.close();
  });

  // What a new result costs the browser grows with what its layout walks:
  // every box the list holds side by side, drawn or not. Read from
  // Chromium's trace, for results near the end of a batch of 500 and of one
  // of 2,000, which lie off the screen: the browser need not lay those out,
  // and a list whose every result is a box of its own makes it walk them
  // all at each result. The runs are held so that the trace takes kTraced
  // results, each let go alone and given its frame, after every box of the
  // batch is made and before its last result, whose sentence on the status
  // line lays out the page once. What most of them walk (the median) is
  // what a result asks; a layout that the page pays once, whenever a loaded
  // machine lets it come, is not.
  test('the layout each new result asks of the browser walks no more in a batch of 2,000 than in one of 500',
    onlyIn(suite.kind, ['chromium'], 'the browser\'s own work is read from Chromium\'s trace'), async () => {
      // Odd, so that the median is one result's.
      const kTraced = 21;
      const { page } = await openPage(suite.browser, { prepare: (opened) => holdRuns(opened, 0) });
      await page.click('h1');
      // The runs of the batches before: releaseRuns counts from the page's
      // opening.
      let runsBefore = 0;
      // The objects walked by the layouts of each of kTraced results after
      // the first `from` of this batch.
      const walked = async (from) => {
        await page.tracing.start({ categories: ['devtools.timeline', 'blink.user_timing'] });
        for (let i = 1; i <= kTraced; ++i) {
          await page.evaluate((upTo) => {
            performance.mark('next result');
            window.releaseRuns(upTo);
          }, runsBefore + from + i);
          await finishedResults(page, from + i);
          // Its frame: the second callback comes once the first frame's
          // layout is done.
          await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        }
        const trace = JSON.parse(Buffer.from(await page.tracing.stop()).toString('utf8'));
        const events = trace.traceEvents.filter((event) => event.name === 'next result' ||
          (event.name === 'Layout' && event.args?.beginData)).sort((a, b) => a.ts - b.ts);
        const each = [];
        for (const event of events) {
          if (event.name === 'next result') each.push(0);
          else if (each.length > 0) each[each.length - 1] += event.args.beginData.totalObjects;
        }
        assert.equal(each.length, kTraced, 'a mark in the trace for each result let go');
        return each.sort((a, b) => a - b)[Math.floor(kTraced / 2)];
      };
      const batch = async (count, seed) => {
        const from = count - 2 * kTraced;
        await page.evaluate((upTo) => window.releaseRuns(upTo), runsBefore + from);
        await chooseFiles(page, Array.from({ length: count },
          (_, i) => writeImage(suite.dir.file(`scale-${count}-${i}.sram`), randomBytes(kHeadSize, seed + i))));
        // A part at a time: one wait for thousands of results would be cut
        // short, on a loaded machine, by the driver's bound on each call.
        for (let n = kResultsPerPart; n < from; n += kResultsPerPart) await finishedResults(page, n);
        await finishedResults(page, from);
        const late = await walked(from);
        await page.evaluate(() => window.releaseRuns());
        await finishedResults(page, count);
        await page.click('#clear');
        runsBefore += count;
        return late;
      };
      const small = await batch(500, 9000);
      const large = await batch(2000, 10000);
      assert.ok(large <= 2 * small + 100, `objects walked by layout for a result, as most of ${kTraced} near the ` +
        `end asked: ${small} in a batch of 500, ${large} in one of 2,000`);
      await page.close();
    });

  test('"Clear results" clears at once, drops the rest of a running choice and says how many', async () => {
    const done = 3;
    const { page } = await openPage(suite.browser, { prepare: (opened) => holdRuns(opened, done) });
    await chooseFiles(page, batchImages(suite.dir).slice(0, 150));
    await finishedResults(page, done);
    await page.waitForFunction((n) => window.runsStarted > n, { timeout: kHangGuard }, done);
    // What the list holds as the click has been handled, in the same task:
    // cleared by the click itself, not once the running image is done.
    await page.evaluate(() => {
      document.addEventListener('click', () => {
        window.listAfterClick = document.querySelectorAll('#results .result').length;
      }, { once: true });
    });
    await page.click('#clear');
    assert.equal(await page.evaluate(() => window.listAfterClick), 0);
    const cleared = await pageState(page);
    assert.equal(cleared.focus, 'choose-images');
    assert.match(cleared.status, new RegExp(`^Results cleared\\. ${150 - done} images not yet repaired were dropped`));
    // The image the tool was on finishes, the dropped ones never start, and
    // a new choice is the list's one result.
    await page.evaluate(() => window.releaseRuns());
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'after.sram', 16, [2])]);
    await finishedResults(page, 1);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#results .result').length), 1);
    const after = await result(page, 0);
    assert.match(after.verdict, /^✓ Repaired: slot 3/);
    assert.equal(await page.evaluate(() => window.runsStarted), done + 2, 'no dropped image was run');
    await page.close();
  });
});
