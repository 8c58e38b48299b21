// The app installed in Chromium and opened with images, as from the file
// manager, on a desktop of its own (desktop.mjs): served from its folder
// (app-server.mjs), it shows no installability error and its manifest's
// file handlers; DevTools installs it and launches it with two images
// (its PWA domain, which Chromium offers only over a pipe); both are
// repaired in the app's own window, in order, and one is saved over its
// original on disk, the one permission prompt answered with the keyboard.
// Chromium only: the others install no app from DevTools. Needs Xvfb and
// xdotool.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serveApp } from './app-server.mjs';
import {
  answerPrompts, clickReally, kDeadline, launchChromium, peek, startDisplay, waitFor, watchFileAccessNow,
} from './desktop.mjs';
import { appFolder, browsers, imageWithWrongSlots, nativeRun, TempDir } from './support.mjs';

const chromium = browsers.some(({ name }) => name === 'chromium') ? {} : { skip: 'Chromium is not among the engines tested' };

describe('chromium, on a desktop: the app installed, and opened with images from the file manager', { timeout: 10 * 60 * 1000, ...chromium }, () => {
  let screen;
  let served;
  before(async () => {
    screen = await startDisplay();
    served = await serveApp(appFolder);
  });
  after(async () => {
    await served?.stop();
    await screen?.stop();
  });

  test('installable, with its file handlers; installed and launched with two images: both repaired in its window, one saved over its original after the one prompt', { timeout: 5 * kDeadline }, async () => {
    const dir = new TempDir();
    const home = mkdtempSync(join(tmpdir(), 'pelmora-desktop-'));
    const images = ['first.sram', 'second.srm'].map((name, index) => {
      const path = imageWithWrongSlots(dir, name, 110 + index, [index]);
      const bytes = readFileSync(path);
      return { name, path: join(home, name), bytes, repaired: nativeRun(path, name).bytes };
    });
    for (const image of images) writeFileSync(image.path, image.bytes);
    const browser = await launchChromium(screen, home, { pipe: true });
    try {
      const [page] = await browser.pages();
      await page.goto(served.url);
      await waitFor('the app\'s worker', () => peek(page, async () =>
        (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated'));
      const session = await page.createCDPSession();
      assert.deepEqual((await session.send('Page.getInstallabilityErrors')).installabilityErrors, []);
      const manifest = await session.send('Page.getAppManifest');
      assert.deepEqual(manifest.errors, []);
      assert.deepEqual(JSON.parse(manifest.data).file_handlers,
        [{ action: './', accept: { 'application/octet-stream': ['.sram', '.srm', '.sav'] } }]);
      const manifestId = manifest.manifest.id;
      assert.equal(manifestId, served.url, 'the app is its folder');
      await session.send('PWA.install', { manifestId });
      const launcher = await browser.target().createCDPSession();
      // Installed from DevTools, it opens in a tab until the user says to
      // open it in a window of its own, as its manifest asks.
      await launcher.send('PWA.changeAppUserSettings', { manifestId, displayMode: 'standalone' });
      const { targetIds } = await launcher.send('PWA.launchFilesInApp', { manifestId, files: images.map(({ path }) => path) });
      assert.equal(targetIds.length, 1, 'one window for the files');
      const target = await browser.waitForTarget((candidate) => candidate !== page.target() && candidate.type() === 'page' &&
        candidate.url().startsWith(served.url), { timeout: kDeadline });
      const app = await target.page();
      await waitFor('both images offered for saving over', () => peek(app, () =>
        document.querySelectorAll('#results .result[data-state="repaired"] button.save-over').length === 2));
      const shown = await peek(app, () => [...document.querySelectorAll('#results .result')].map((item) =>
        [item.querySelector('h3').textContent, item.querySelector('.verdict').textContent]));
      assert.deepEqual(shown.map(([name]) => name), images.map(({ name }) => name), 'in the order given');
      for (const [, verdict] of shown) assert.match(verdict, /^✓ Repaired: .*Save it over the original below/);
      // The app's own window, not the browser's: its title is the page's.
      const title = await peek(app, () => document.title);
      await watchFileAccessNow(app);
      const saveFirst = '#results .result:first-child button.save-over';
      const prompts = await answerPrompts(screen, app, () => clickReally(screen, app, saveFirst),
        () => peek(app, (selector) => document.querySelector(selector) === null, saveFirst),
        { windowName: `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$` });
      assert.equal(prompts, 1);
      assert.ok(readFileSync(images[0].path).equals(images[0].repaired), 'the first file on disk is the console tool\'s image');
      assert.ok(readFileSync(images[1].path).equals(images[1].bytes), 'the second file is left as it was');
      assert.match(await peek(app, () => document.querySelector('#results .result:first-child .verdict').textContent),
        /^✓ Repaired and saved: /);
      assert.deepEqual(await peek(app, () => window.writeAccess.filter((line) => line.startsWith('request'))),
        [`request ${images[0].name}`, `request ${images[0].name}: granted`]);
    } finally {
      await browser.close();
      rmSync(home, { recursive: true, force: true });
      dir.remove();
    }
  });
});
