// Leaving the page and coming back: the browser's own warning while a
// repaired image would be lost, and none once each has been downloaded;
// back from the browser's cache in the middle of a choice, every image not
// yet repaired is repaired, and a choice after "Clear results" is too.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  catchDownloads, chooseFiles, eachEngine, finishedResults, imageWithWrongSlots, kHangGuard, kHeadSize, onlyIn, openPage,
  openPageOnServer, randomBytes, writeImage,
} from './support.mjs';

// Whether the page asks the browser to warn before it is left, as the
// browser asks it when the user would leave.
function warnsOnLeaving(page) {
  return page.evaluate(() => {
    const leaving = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(leaving);
    return leaving.defaultPrevented;
  });
}

eachEngine('leaving', (suite) => {
  test('the page asks the browser to warn before leaving while a repaired image is neither downloaded nor saved, and only then', async () => {
    const { page } = await openPage(suite.browser);
    assert.equal(await warnsOnLeaving(page), false, 'nothing repaired yet');
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'one.sram', 60, [0]), imageWithWrongSlots(suite.dir, 'two.sram', 61, [1]),
      writeImage(suite.dir.file('short.sram'), randomBytes(100, 62))]);
    await finishedResults(page, 3);
    assert.equal(await warnsOnLeaving(page), true, 'two repaired images would be lost');
    // A download begun: the page cannot know that it was saved, only that
    // it started it for the user.
    await catchDownloads(page);
    const take = async (index) => {
      await page.evaluate((i) => document.querySelectorAll('a.download')[i].click(), index);
      await page.waitForFunction((n) => window.downloadsStarted.length === n, { timeout: kHangGuard }, index + 1);
    };
    await take(0);
    assert.equal(await warnsOnLeaving(page), true, 'one repaired image would be lost');
    await take(1);
    assert.equal(await warnsOnLeaving(page), false, 'each repaired image was taken');
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'three.sram', 63, [2])]);
    await finishedResults(page, 4);
    assert.equal(await warnsOnLeaving(page), true, 'a new one would be lost');
    await page.click('#clear');
    assert.equal(await warnsOnLeaving(page), false, 'cleared: nothing left to lose');
    await page.close();
  });

  test('leaving in the browser warns with its own prompt, and the page stays', onlyIn(suite.kind, ['chromium', 'firefox'],
    'WebKit\'s driver here opens the page in a frame, whose leaving the browser does not prompt for'), async () => {
    const { page } = await openPage(suite.browser);
    // The browser prompts only on a page the user has touched.
    await page.click('h1');
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'kept.sram', 64, [0])]);
    await finishedResults(page, 1);
    const prompts = [];
    page.on('dialog', (dialog) => {
      prompts.push(dialog.type());
      dialog.dismiss().catch(() => {});
    });
    await page.evaluate(() => { window.stayed = true; setTimeout(() => { location.href = 'about:blank'; }, 0); });
    const deadline = Date.now() + kHangGuard;
    while (prompts.length === 0 && Date.now() < deadline) await new Promise((next) => setTimeout(next, 50));
    assert.deepEqual(prompts, ['beforeunload']);
    assert.equal(await page.evaluate(() => window.stayed), true, 'the page stays when the user stays');
    await page.close();
  });

  test('back from the browser\'s cache in the middle of a choice, every image not yet repaired is repaired, and a new choice after "Clear results" too',
    onlyIn(suite.kind, ['chromium', 'firefox'], 'WebKit\'s driver here opens the page in a frame, which the browser\'s cache does not keep'), async () => {
    const count = 200;
    const images = Array.from({ length: count }, (_, i) =>
      writeImage(suite.dir.file(`back-${String(i).padStart(3, '0')}.sram`), randomBytes(kHeadSize + 2048, 4000 + i)));
    // The browser's cache keeps pages served from the web, not from disk.
    const { page, url, stop } = await openPageOnServer(suite.browser);
    // The user leaves, whatever the warning.
    page.on('dialog', (dialog) => dialog.accept().catch(() => {}));
    try {
      await page.click('h1');
      await chooseFiles(page, images);
      await page.waitForFunction(() => document.querySelectorAll('#results .result:not([data-state="working"])').length >= 30,
        { timeout: kHangGuard });
      await page.evaluate((away) => { setTimeout(() => { location.href = away; }, 0); }, `${url}elsewhere`);
      await page.waitForFunction(() => location.pathname === '/elsewhere', { timeout: kHangGuard });
      await page.evaluate(() => { setTimeout(() => history.back(), 0); });
      await page.waitForFunction(() => location.pathname === '/' && document.getElementById('results').children.length > 0,
        { timeout: kHangGuard });
      await finishedResults(page, count);
      const shown = await page.evaluate(() => ({
        states: [...new Set([...document.querySelectorAll('#results .result')].map((item) => item.dataset.state))],
        status: document.getElementById('status').textContent,
      }));
      assert.deepEqual(shown, { states: ['repaired'], status: `${count} images: ${count} repaired.` });
      await page.click('#clear');
      await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'after.sram', 65, [1])]);
      await finishedResults(page, 1);
      assert.equal(await page.$eval('#results .result', (item) => item.dataset.state), 'repaired');
      await page.close();
    } finally {
      await stop();
    }
  });
});
