// The page itself, before any image: one file under 100,000 bytes whose
// script asks no more than ES2020 of a browser; opened from disk, its own
// policy refuses a connection its script would make, and it says in a
// sentence, offering no chooser, when the browser runs no JavaScript or no
// WebAssembly.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { test } from 'node:test';

import { parse } from 'acorn';

import { eachEngine, openPage, pagePath, pageUrl, withBrowser, withoutWebAssembly } from './support.mjs';

test('the page is one file under 100,000 bytes, and its script is ES2020, as Safari 14, Chrome 80 and Firefox 74 run it', () => {
  const html = readFileSync(pagePath, 'utf8');
  assert.ok(Buffer.byteLength(html) < 100000, `${Buffer.byteLength(html)} bytes`);
  const scripts = html.split('<script>').slice(1).map((part) => part.slice(0, part.indexOf('</script>')));
  assert.equal(scripts.length, 1, 'one inline script');
  assert.doesNotThrow(() => parse(scripts[0], { ecmaVersion: 2020, sourceType: 'script' }));
  assert.doesNotMatch(html, /<script[^>]+src=|<link[^>]+href=/i, 'nothing loaded from elsewhere');
});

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
