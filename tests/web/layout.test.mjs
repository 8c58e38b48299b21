// How the page looks and is used, at 320 and 1,280 px, in a light and a
// dark colour scheme: nothing wider than the screen, every control the size
// of a finger, the slot table inside its box, the tool's text in its 80
// columns, scrolling sideways with a cue, its last line clear of an overlay
// scroll bar, scroll bars in the page's colours; no violation axe-core
// finds, and a page used by the keyboard; with text at 200% and wider text
// spacing, only the tool's text and the slot tables scroll, each in a box
// of its own; each slot table named for its image. Saves the screenshots
// of build/web-tests/ with a repaired, an already right and a refused image.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  axeViolations, badBreaks, chooseFiles, eachEngine, finishedResults, imageWithWrongSlots, kHangGuard, launch, openPage,
  randomBytes, screenshots, threeVerdicts, writeImage,
} from './support.mjs';
import { kShortSize } from './images.mjs';

// The height below the tool's last line that an overlay scroll bar may
// cover: macOS's, the widest, is 15 px as the pointer is on it.
const kOverlayBar = 15;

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

// Each result's slot table and the box of the tool's text, as laid out:
// how far the table reaches past the inside of the result's box, whether
// the text scrolls sideways and the cue says so, how much room lies below
// its last line, and the colours of the scroll bars where the engine takes
// them, beside the page's background.
function boxes(page) {
  return page.evaluate(() => {
    const paper = getComputedStyle(document.documentElement).backgroundColor;
    const colours = (element) => (CSS.supports('scrollbar-color', 'red blue')
      ? getComputedStyle(element).scrollbarColor : null);
    return {
      paper,
      page: colours(document.documentElement),
      results: [...document.querySelectorAll('#results .result')].map((item) => {
        const style = getComputedStyle(item);
        const inside = item.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
        const table = item.querySelector('table.slots');
        const frame = item.querySelector('.console-frame');
        const text = document.createRange();
        text.selectNodeContents(frame.querySelector('pre'));
        const lastLine = Math.max(...[...text.getClientRects()].map((rect) => rect.bottom));
        const frameTop = frame.getBoundingClientRect().top + frame.clientTop;
        return {
          tablePast: table ? table.getBoundingClientRect().right - inside : null,
          scrolls: frame.scrollWidth > frame.clientWidth,
          cue: getComputedStyle(frame.previousElementSibling).display !== 'none',
          roomBelow: frameTop + frame.clientHeight - lastLine,
          colours: colours(frame),
        };
      }),
    };
  });
}

// Waits until each cue has followed its box's new width. A result off the
// screen is not drawn, and its cue follows once it is: each is brought into
// view as a reader scrolls to it.
async function cuesSettled(page) {
  const count = await page.evaluate(() => document.querySelectorAll('.console-frame').length);
  for (let index = 0; index < count; ++index) {
    await page.evaluate((i) => document.querySelectorAll('.console-frame')[i].scrollIntoView(), index);
    await page.waitForFunction((i) => {
      const frame = document.querySelectorAll('.console-frame')[i];
      return (getComputedStyle(frame.previousElementSibling).display === 'none') === !(frame.scrollWidth > frame.clientWidth);
    }, { timeout: kHangGuard }, index);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
}

// An 80-column console: the title and the rule, 160 characters without a
// line break, take two rows, each of the box's full width.
function consoleRows(page) {
  return page.evaluate(() => {
    const screen = document.querySelector('pre.console');
    const range = document.createRange();
    range.setStart(screen.firstChild, 0);
    range.setEnd(screen.firstChild, 160);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  });
}

eachEngine('layout', (suite) => {
  for (const colorScheme of ['light', 'dark']) {
    test(`${colorScheme}, at 320 and 1,280 px: the slot table in its box, the tool's text scrolling sideways with a cue ` +
         'and clear of the scroll bar, in the page\'s colours; no axe-core violation; screenshots', async () => {
      const schemed = colorScheme === 'light' ? suite.browser : await launch(suite.kind, { colorScheme });
      try {
        const { page } = await openPage(schemed);
        assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), colorScheme === 'dark',
          `the page is told the scheme is ${colorScheme}`);
        await threeVerdicts(page, suite.dir);
        const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
        const [r, g, b] = background.match(/\d+/g).map(Number);
        assert.equal(r + g + b < 3 * 128, colorScheme === 'dark', `background ${background}`);
        assert.deepEqual(await axeViolations(page), [], `${colorScheme}: axe-core`);
        const at = (width) => `${colorScheme}, ${width} px`;
        const check = async (width) => {
          const { overflow } = await layoutFaults(page);
          assert.ok(overflow <= 0, `${at(width)}: the page is ${overflow} px too wide`);
          await cuesSettled(page);
          const shown = await boxes(page);
          for (const [index, box] of shown.results.entries()) {
            const where = `${at(width)}, result ${index + 1}`;
            if (box.tablePast !== null) assert.ok(box.tablePast <= 0.5, `${where}: the table is ${box.tablePast} px past its box`);
            assert.equal(box.scrolls, width === 320, `${where}: the tool's text scrolls sideways`);
            assert.equal(box.cue, box.scrolls, `${where}: the cue is shown when it does`);
            assert.ok(box.roomBelow >= kOverlayBar, `${where}: ${box.roomBelow} px below the last line`);
            if (box.colours !== null) {
              assert.ok(box.colours.endsWith(shown.paper), `${where}: scroll bars ${box.colours} on ${shown.paper}`);
            }
          }
          if (shown.page !== null) assert.ok(shown.page.endsWith(shown.paper), `the page's scroll bars: ${shown.page}`);
          assert.equal(await consoleRows(page), 2, `${at(width)}: 80 columns`);
          assert.deepEqual(await badBreaks(page), [], `${at(width)}: words split`);
          // Beside the button or below it, as one block: never its count
          // beside the button and its words on the lines below.
          assert.equal(await page.evaluate(() => document.getElementById('chosen').getClientRects().length), 1,
            `${at(width)}: the files chosen in one block`);
        };
        await screenshots(page, `results-${suite.kind.name}-${colorScheme}`, { check });
        await page.close();
      } finally {
        if (schemed !== suite.browser) await schemed.close();
      }
    });
  }

  test('a long name without blanks and a refusal fit a 320 px screen, and every control a finger', async () => {
    const { page } = await openPage(suite.browser);
    const name = `${'x'.repeat(200)}.sram`;
    await chooseFiles(page, [writeImage(suite.dir.file(name), randomBytes(100, 16))]);
    await finishedResults(page, 1);
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, `${'y'.repeat(200)}.sram`, 17, [0])]);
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

  test('at 320 px, with text at 200% and WCAG 1.4.12\'s text spacing, only the tool\'s text and the slot tables scroll ' +
       'sideways, each in a box of its own inside its result', async () => {
    const { page } = await openPage(suite.browser);
    await threeVerdicts(page, suite.dir);
    await page.setViewport({ width: 320, height: 900 });
    // As a reader who needs them sets them: the browser's text size, and
    // spacing over the page's own.
    await page.evaluate(() => {
      document.documentElement.style.fontSize = '200%';
      const sheet = document.styleSheets[0];
      sheet.insertRule('* { line-height: 1.5 !important; letter-spacing: 0.12em !important; ' +
        'word-spacing: 0.16em !important; }', sheet.cssRules.length);
      sheet.insertRule('p { margin-bottom: 2em !important; }', sheet.cssRules.length);
    });
    const { overflow } = await layoutFaults(page);
    assert.ok(overflow <= 0, `the page is ${overflow} px too wide`);
    const shown = await page.evaluate(() => [...document.querySelectorAll('#results .result')].map((item) => {
      const box = item.getBoundingClientRect();
      const inside = box.right - parseFloat(getComputedStyle(item).borderRightWidth);
      const past = [...item.querySelectorAll('*')].filter((element) => element.closest('.console-frame, .table-frame') === null ||
        element.matches('.console-frame, .table-frame'))
        .map((element) => ({ element: element.className || element.tagName, past: element.getBoundingClientRect().right - inside }))
        .filter(({ past: by }) => by > 0.5);
      return { past };
    }));
    // The slot table fits inside its box, or scrolls inside a box of its
    // own that does: what lies inside the two boxes that scroll is theirs.
    for (const [index, { past }] of shown.entries()) {
      assert.deepEqual(past, [], `result ${index + 1}: what reaches past its box`);
    }
    // Its heads and statuses wrap between words, or it scrolls, and says so
    // (a word of the page's wider than a 320 px line at 200% is split, as it
    // must be, anywhere but in the table).
    assert.deepEqual((await badBreaks(page)).filter((fault) => /^“(Slot|Found|Expected|Status|right|wrong)”/.test(fault)),
      [], 'words of the slot table split at 200% text');
    await page.waitForFunction(() => [...document.querySelectorAll('.table-frame')].every((frame) =>
      (getComputedStyle(frame.previousElementSibling).display !== 'none') === (frame.scrollWidth > frame.clientWidth)),
    { timeout: kHangGuard });
    await screenshots(page, `large-text-${suite.kind.name}`, { widths: [320] });
    await page.close();
  });

  test('each slot table\'s caption names its image, and the notices\' disclosure is named by its word alone', async () => {
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'first.sram', 20, [0]), imageWithWrongSlots(suite.dir, 'second.sram', 21, [1])]);
    await finishedResults(page, 2);
    const named = await page.evaluate(() => ({
      tables: [...document.querySelectorAll('table.slots')].map((table) => table.caption.textContent),
      frames: [...document.querySelectorAll('.table-frame')].map((frame) => frame.getAttribute('aria-label')),
      summary: document.querySelector('summary').textContent,
      marker: getComputedStyle(document.querySelector('summary'), '::before').content,
    }));
    assert.deepEqual(named.tables, ['Checksum bytes of first.sram, in file order', 'Checksum bytes of second.sram, in file order']);
    assert.deepEqual(named.frames, [null, null], 'a box that does not scroll is no region');
    assert.equal(named.summary, 'Notices');
    assert.doesNotMatch(named.marker, /[^"\s]|"[^"]+"/, `the marker is drawn, not text: ${named.marker}`);
    await page.close();
  });

  // A box that scrolls sideways is a tab stop, so that a keyboard can
  // scroll it, and a region named for its image; one that does not is
  // neither, and costs no stop.
  test('usable by the keyboard: Tab goes through the chooser and the download, and through a box only where it scrolls', async () => {
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, 'keyboard.sram', 18, [0]),
      writeImage(suite.dir.file('short.sram'), randomBytes(kShortSize, 19))]);
    await finishedResults(page, 2);
    const stops = async () => {
      // From the top, whichever engine: the language picker comes first.
      await page.evaluate(() => document.getElementById('language').focus());
      const reached = [];
      for (let i = 0; i < 14; ++i) {
        await page.keyboard.press('Tab');
        reached.push(await page.evaluate(() => {
          const element = document.activeElement;
          const name = element.getAttribute('aria-label');
          return `${element.id || element.className || element.tagName}${name ? ` (${name})` : ''}`;
        }));
      }
      return reached;
    };
    const boxes = () => page.evaluate(() => [...document.querySelectorAll('.console-frame, .table-frame')].map((frame) =>
      [frame.className, frame.scrollWidth > frame.clientWidth, frame.tabIndex === 0, frame.getAttribute('role')]));
    await page.setViewport({ width: 1280, height: 900 });
    await page.waitForFunction(() => [...document.querySelectorAll('.console-frame')].every((frame) => frame.tabIndex !== 0),
      { timeout: kHangGuard });
    const wide = await stops();
    for (const wanted of ['choose-images', 'download']) assert.ok(wide.includes(wanted), `${wanted} is reached by Tab: ${wide.join(' ')}`);
    assert.ok(!wide.some((stop) => stop.includes('frame')), `no box that does not scroll is a stop: ${wide.join(' ')}`);
    for (const [kind, scrolls, stop, role] of await boxes()) assert.deepEqual([kind, stop, role], [kind, scrolls, scrolls ? 'region' : null]);
    await page.setViewport({ width: 320, height: 900 });
    await page.waitForFunction(() => [...document.querySelectorAll('.console-frame')].every((frame) => frame.tabIndex === 0),
      { timeout: kHangGuard });
    const narrow = await stops();
    for (const name of ['keyboard.sram', 'short.sram']) {
      assert.ok(narrow.includes(`console-frame (What the tool printed for ${name})`), `the tool's text of ${name}: ${narrow.join(' ')}`);
    }
    for (const [kind, scrolls, stop, role] of await boxes()) assert.deepEqual([kind, stop, role], [kind, scrolls, scrolls ? 'region' : null]);
    await page.close();
  });
});
