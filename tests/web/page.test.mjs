// The page itself: one file under 300,000 bytes whose scripts ask no more
// than ES2020 of a browser, and whose languages' tables are data that no
// browser runs; opened from disk, its own policy refuses a
// connection its script would make; it says in a sentence, offering no
// chooser, when the browser runs no JavaScript or no WebAssembly, and in
// an image's verdict when the browser refuses its WebAssembly.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { parse } from 'acorn';

import { kKept } from '../../web/language.js';
import {
  chooseFiles, eachEngine, finishedResults, openPage, pagePath, pageUrl, randomBytes, result, withBrowser,
  withoutWebAssembly, writeImage,
} from './support.mjs';
import { kHeadSize } from './images.mjs';
import { tags } from './tables.mjs';

test('the page is one file under 300,000 bytes, and its script is ES2020, as Safari 14, Chrome 80 and Firefox 74 run it', () => {
  const html = readFileSync(pagePath, 'utf8');
  assert.ok(Buffer.byteLength(html) < 300000, `${Buffer.byteLength(html)} bytes`);
  // The script that runs at once, and the blocks that it runs at their
  // first use: the module's JavaScript and the zip writer.
  const blocks = [...html.matchAll(/<script( [^>]*)?>([^]*?)<\/script>/g)]
    .filter(([, attributes = '']) => !attributes.includes('id="pelmora-wasm"'))
    .map(([, attributes = '', text]) => ({ attributes, text }));
  // The languages' messages are data that no browser runs.
  const words = blocks.filter(({ attributes }) => attributes.startsWith(' type="application/json" data-language='));
  assert.deepEqual(words.map(({ attributes }) => attributes.match(/data-language="([^"]*)"/)[1]).sort(), tags,
    'a block for each table');
  for (const { attributes, text } of words) {
    assert.equal(JSON.parse(text).name, attributes.match(/data-name="([^"]*)"/)[1], attributes);
  }
  const scripts = blocks.filter((block) => !words.includes(block));
  assert.deepEqual(scripts.map(({ attributes }) => attributes).sort(),
    ['', '', ' type="text/plain" id="pelmora-module"', ' type="text/plain" id="zip-writer"']);
  // A script whose hash the policy lacks would not run, without a word:
  // the policy names each script the page runs or will run, and no other.
  const policy = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/)[1];
  const allowed = policy.match(/script-src ([^;]*)/)[1].split(' ').filter((source) => source.startsWith("'sha256-"));
  const hashOf = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
  assert.deepEqual(allowed.sort(), scripts.map(({ text }) => hashOf(text)).sort());
  const patterns = [];
  const onToken = (token) => { if (token.type.label === 'regexp') patterns.push(token.value); };
  for (const { attributes, text } of scripts) {
    assert.doesNotThrow(() => parse(text, { ecmaVersion: 2020, sourceType: 'script', onToken }), attributes);
  }
  // ES2018's additions to patterns came to Firefox only in version 78, and
  // one such literal keeps the whole script from parsing there.
  for (const { pattern, flags } of patterns) {
    assert.doesNotMatch(pattern, /\\[pP]\{|\(\?<[=!]|\(\?<[A-Za-z]/, `/${pattern}/${flags}`);
    assert.doesNotMatch(flags, /s/, `/${pattern}/${flags}`);
  }
  assert.doesNotMatch(html, /<script[^>]+src=|<link[^>]+href=/i, 'nothing loaded from elsewhere');
});

// The head holds the page unseen, where a language other than English was
// kept, until the page's script has worded it: under another name than the
// one the script keeps it under, it would never hold it.
test('the head asks for the kept language under the name the page keeps it under', () => {
  const html = readFileSync(pagePath, 'utf8');
  assert.ok(html.slice(0, html.indexOf('</head>')).includes(`localStorage.getItem('${kKept}')`));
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
      assert.match(shown.text, /does not run WebAssembly/);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });

  test('where the policy forbids its WebAssembly, as browsers that predate \'wasm-unsafe-eval\' do, an image gets a verdict that says so', async () => {
    const html = readFileSync(pagePath, 'utf8');
    const strict = html.replace(" 'wasm-unsafe-eval'", '');
    assert.notEqual(strict, html, 'the policy names wasm-unsafe-eval');
    const copy = suite.dir.file('strict-policy.html');
    writeFileSync(copy, strict);
    const { page } = await openPage(suite.browser, { url: pathToFileURL(copy).href });
    await chooseFiles(page, [writeImage(suite.dir.file('strict.sram'), randomBytes(kHeadSize, 40))]);
    await finishedResults(page, 1);
    const shown = await result(page, 0);
    assert.equal(shown.state, 'failed', JSON.stringify(shown));
    assert.match(shown.verdict, /does not let the page run its WebAssembly.*Nothing was changed/);
    assert.equal(shown.download, null);
    await page.close();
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
