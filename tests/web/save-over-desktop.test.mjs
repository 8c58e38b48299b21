// "Save all" over files chosen with "Save over the originals…", in Chromium
// with a window on a desktop of its own (desktop.mjs): the files are real
// files on disk, chosen in Chromium's own file chooser, and every permission
// prompt is answered with the keyboard, by a person who reads each prompt
// for longer than the click's activation lasts. Each file on disk must then
// be the image the console tool makes of it. The private storage that
// save-over.test.mjs uses grants without asking, and so cannot show what a
// prompt asked too late does. Chromium only: the others have no such
// pickers. Needs Xvfb and xdotool.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { answerPrompts, chooseAllFiles, clickReally, kDeadline, launchChromium, peek, serve, startDisplay, waitFor,
  watchFileAccess } from './desktop.mjs';
import { browsers, nativeRun, pagePath, randomBytes } from './support.mjs';
import { kHeadSize } from './images.mjs';

// Everything the status line says from now on, in window.statusSaid.
const watchStatus = (page) => peek(page, () => {
  window.statusSaid = [];
  new MutationObserver(() => window.statusSaid.push(document.getElementById('status').textContent))
    .observe(document.getElementById('status'), { childList: true, subtree: true, characterData: true });
});

const chromium = browsers.some(({ name }) => name === 'chromium') ? {} : { skip: 'Chromium is not among the engines tested' };

describe('chromium, on a desktop: "Save all" over files chosen in its own file chooser', { timeout: 10 * 60 * 1000, ...chromium }, () => {
  let screen;
  let server;
  before(async () => {
    screen = await startDisplay();
    server = await serve(readFileSync(pagePath));
  });
  after(async () => {
    await server?.stop();
    await screen?.stop();
  });

  for (const count of [2, 5]) {
    test(`${count} files, every prompt allowed: each file on disk is repaired`, { timeout: 5 * kDeadline }, async () => {
      // The browser's home holds the images alone: its file chooser opens there.
      const home = mkdtempSync(join(tmpdir(), 'pelmora-desktop-'));
      const images = Array.from({ length: count }, (_, index) => {
        const name = `image-${index + 1}.sram`;
        const path = join(home, name);
        const bytes = randomBytes(kHeadSize, 100 * count + index);
        writeFileSync(path, bytes);
        return { name, path, bytes, repaired: nativeRun(path, name).bytes };
      });
      for (const image of images) assert.ok(!image.repaired.equals(image.bytes), `${image.name} needs repair`);
      const browser = await launchChromium(screen, home);
      try {
        const [page] = await browser.pages();
        await watchFileAccess(page);
        await page.goto(server.url);
        await watchStatus(page);
        const chosen = await chooseAllFiles(screen, page, '#save-over-files', count);
        assert.deepEqual([...chosen].sort(), images.map((image) => image.name));
        // Offered, and the choice's outcome told, before "Save all" is clicked.
        await waitFor('every image to be offered for saving', () => peek(page,
          (n) => document.querySelectorAll('#results button.save-over').length === n && window.statusSaid.length === 1, count));
        const said = await peek(page, () => window.statusSaid.length);
        const prompts = await answerPrompts(screen, page, () => clickReally(screen, page, '#save-all'),
          () => peek(page, (n) => window.statusSaid.length > n, said), { slowReader: true });
        const access = await peek(page, () => window.writeAccess);
        const told = await peek(page, () => window.statusSaid.at(-1));
        const unrepaired = images.filter((image) => !readFileSync(image.path).equals(image.repaired)).map((image) => image.name);
        assert.deepEqual(unrepaired, [],
          `files left unrepaired on disk; ${prompts} prompts answered; the page said "${told}"; asked: ${access.join(', ')}`);
        assert.equal(told, `${count} images saved over their originals.`);
      } finally {
        await browser.close();
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
});
