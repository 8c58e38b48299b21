// The page itself, before any image: one file opened from disk whose own
// policy refuses a connection its script would make, and that says in a
// sentence, offering no chooser, when the browser runs no JavaScript or no
// WebAssembly.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';

import { eachEngine, openPage, pageUrl, withBrowser, withoutWebAssembly } from './support.mjs';

eachEngine('the page', (suite) => {
  test('a connection the page\'s script would make is refused by its own policy', async () => {
    let contacted = 0;
    const server = createServer((request, response) => { ++contacted; response.end('x'); });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const address = `http://127.0.0.1:${server.address().port}/`;
    const { page } = await openPage(suite.browser);
    const outcome = await page.evaluate((url) =>
      fetch(url).then(() => 'fetched', () => 'refused'), address);
    await new Promise((resolve) => server.close(resolve));
    assert.equal(outcome, 'refused');
    assert.equal(contacted, 0);
    await page.close();
  });

  test('without WebAssembly the page says so in a sentence, and offers no chooser', async () => {
    await withBrowser(suite.kind, { webAssembly: false }, async (wasmless) => {
      const { page, errors } = await withoutWebAssembly(suite.kind, wasmless);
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
    });
  });

  test('without JavaScript the page says so in a sentence, and offers no chooser', async () => {
    await withBrowser(suite.kind, { javaScript: false }, async (scriptless) => {
      const page = await scriptless.newPage();
      await page.goto(pageUrl);
      const shown = await page.evaluate(() => ({
        said: document.body.innerText.includes('this browser has turned off'),
        chooser: document.getElementById('choose').hidden === false,
      }));
      assert.deepEqual(shown, { said: true, chooser: false });
      await page.close();
    });
  });
});
