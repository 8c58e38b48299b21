// The page in its user's language: the browser's languages choose it, the
// picker changes it and the page keeps it; every word of the page's own,
// the results already shown and the live region's announcements included,
// comes from the language's table, which a pseudo-language the tests make
// from English shows (no English letter is left, and nothing but the tool's
// text scrolls sideways at 320 px); right to left, the page mirrors while
// the tool's text, the bytes and the names read left to right, in a
// pseudo-language and in Arabic. Screenshots in German, Polish, Arabic and
// Japanese.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { batchSentence, right } from '../../web/verdicts.js';
import { wordingOf } from '../../web/wording.js';
import { categoriesOf, choicesOf, paramsOf } from '../../web/compile-tables.mjs';
import {
  badBreaks, chooseFiles, eachEngine, finishedResults, imageWithWrongSlots, kHangGuard, launch, onlyIn, openPage, pagePath, pageUrl,
  randomBytes, rightImage, screenshots, threeVerdicts, withBrowser, writeImage,
} from './support.mjs';
import { kShortSize } from './images.mjs';
import { tables } from './tables.mjs';

// English made strange: each letter accented and each message some 40%
// longer, in words that can break, so that a word of the page's own that
// does not come from its table shows as plain English. The messages are
// made from English's as the page holds them, compiled: each string's
// words are changed, its {params} kept, and each plural given every form
// of the pseudo-language's rules; its list patterns alike.
const kAccented = Object.fromEntries([...'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ']
  .map((letter, i) => [letter, [...'áƀçďéƒĝĥíĵķļɱñóþǫŕšţúṽŵẋýžÁƁÇĎÉƑĜĤÍĴĶĻṀÑÓÞǪŔŠŢÚṼŴẊÝŽ'][i]]));
const kParam = /(\{(?:\w+|#)\})/;
function pseudoText(text) {
  const parts = text.split(kParam);
  const letters = parts.filter((part) => !kParam.test(part)).join('').replace(/[^A-Za-z]/g, '').length;
  const accented = parts.map((part) => (kParam.test(part) ? part : [...part].map((c) => kAccented[c] || c).join('')));
  const padding = Math.ceil(letters * 0.4);
  return accented.join('') + (padding > 0 ? ` ${'ŵ'.repeat(padding).replace(/(.{6})/g, '$1 ').trim()}` : '');
}
function pseudoMessage(message, categories) {
  if (typeof message === 'string') return pseudoText(message);
  return message.map((part) => {
    if (typeof part === 'string') return pseudoText(part);
    const [name, kind, cases, ...offset] = part;
    const keys = kind === 'plural' ? [...Object.keys(cases).filter((key) => key.startsWith('=')), ...categories]
      : Object.keys(cases);
    return [name, kind, Object.fromEntries(keys.map((key) => [key, pseudoMessage(cases[key] || cases.other, categories)])),
      ...offset];
  });
}
function pseudoTable(tag, dir) {
  const categories = categoriesOf(tag);
  const messages = Object.fromEntries(Object.entries(tables.en.messages)
    .map(([key, message]) => [key, pseudoMessage(message, categories)]));
  const list = Object.fromEntries(Object.entries(tables.en.list).map(([key, pattern]) => [key, pseudoMessage(pattern, categories)]));
  return { ...tables.en, name: `Ƥśéúďó ${tag}`, dir, list, messages };
}
const kPseudo = 'en-XA';
const kPseudoRtl = 'ar-XB';

// A copy of the page holding, beside its own languages, those of `extra`,
// as the build puts each: a data block the page parses once it is wanted.
function pageWith(dir, name, extra) {
  const html = readFileSync(pagePath, 'utf8');
  const blocks = Object.entries(extra).map(([tag, table]) => `<script type="application/json" data-language="${tag}" ` +
    `data-name="${table.name}" data-dir="${table.dir}">${JSON.stringify(table).replace(/</g, '\\u003c')}</script>\n`).join('');
  const at = html.lastIndexOf('<script>');
  const path = dir.file(name);
  writeFileSync(path, html.slice(0, at) + blocks + html.slice(at));
  return pathToFileURL(path).href;
}

// The picker is filled, and the language kept from a visit before taken,
// once the page has loaded.
const pickerFilled = (page) => page.waitForFunction(() => document.getElementById('language').options.length > 0,
  { timeout: kHangGuard });

// Chooses `tag` in the picker and applies it with the button beside it.
async function pickLanguage(page, tag) {
  await pickerFilled(page);
  return page.evaluate((chosen) => {
    const picker = document.getElementById('language');
    picker.value = chosen;
    picker.dispatchEvent(new Event('change'));
    document.getElementById('language-apply').click();
  }, tag);
}

const pageLanguage = async (page) => (await pickerFilled(page)) && page.evaluate(() => ({
  lang: document.documentElement.lang, dir: document.documentElement.dir,
  picked: document.getElementById('language').value,
  heading: document.getElementById('choose-heading').textContent,
}));

// The page's own words: every text and label outside what it gives as it
// is (translate="no": names, the tool's text, the bytes, the notices'
// licences), the window's title without the product's name and version.
function ownWords(page, names) {
  return page.evaluate((given) => {
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent.closest('[translate="no"], noscript, script, style, option')) continue;
      if (node.textContent.trim()) texts.push(node.textContent);
    }
    for (const element of document.querySelectorAll('[aria-label]')) {
      texts.push(given.reduce((label, name) => label.split(name).join(''), element.getAttribute('aria-label')));
    }
    texts.push(document.title.replace(/Tavek-Pelmora \S+/, ''));
    return texts;
  }, names);
}

// How far the page reaches past the window, and what scrolls sideways
// in it but the tool's text.
// A slot table that does not fit scrolls in its box, and its cue says so.
function sideways(page) {
  return page.evaluate(() => ({
    page: document.documentElement.scrollWidth - window.innerWidth,
    others: [...document.querySelectorAll('body *')].filter((element) => !element.matches('.console-frame') &&
      !(element.matches('.table-frame') && getComputedStyle(element.previousElementSibling).display !== 'none') &&
      ['auto', 'scroll'].includes(getComputedStyle(element).overflowX) && element.scrollWidth > element.clientWidth + 1)
      .map((element) => element.className || element.tagName),
  }));
}

eachEngine('languages', (suite) => {
  const detected = onlyIn(suite.kind, ['chromium', 'firefox'],
    'WebKitGTK takes the browser\'s languages from the system\'s locale, and this machine has only C');

  test('a browser set to each of the page\'s languages opens the page in it', onlyIn(suite.kind, ['chromium'],
    'one browser for each language: Firefox is tried with the rules of other regions below'), async () => {
    for (const tag of Object.keys(tables)) {
      await withBrowser(suite.kind, { languages: [tag] }, async (browser) => {
        const { page } = await openPage(browser);
        assert.deepEqual(await pageLanguage(page),
          { lang: tag, dir: tables[tag].dir, picked: tag, heading: tables[tag].messages.chooseHeading }, tag);
        await page.close();
      });
    }
  });

  test('another region\'s language, traditional Chinese and a language the page lacks, as the browser asks', detected, async () => {
    for (const [languages, chosen] of [[['pt-PT', 'en'], 'pt-BR'], [['zh-TW', 'ja'], 'zh-Hant'], [['zh-HK'], 'zh-Hant'], [['ko-KR'], 'ko'], [['pl'], 'pl'], [['ar-SA'], 'ar'], [['sv', 'nb'], 'en']]) {
      await withBrowser(suite.kind, { languages }, async (browser) => {
        const { page } = await openPage(browser);
        assert.equal((await pageLanguage(page)).lang, chosen, languages.join(','));
        await page.close();
      });
    }
  });

  test('the picker names each language in its own words, and its choice re-words the results shown and is kept on reloading', async () => {
    const { page } = await openPage(suite.browser);
    const options = await page.evaluate(() => [...document.querySelectorAll('#language option')]
      .map((option) => ({ tag: option.value, lang: option.lang, name: option.textContent })));
    assert.deepEqual(options.map(({ tag }) => tag).sort(), Object.keys(tables).sort());
    for (const { tag, lang, name } of options) {
      assert.equal(lang, tag);
      assert.equal(name, tables[tag].name);
    }
    await chooseFiles(page, [rightImage(suite.dir, 'right.sram', 80)]);
    await finishedResults(page, 1);
    await pickLanguage(page, 'de');
    const german = wordingOf(tables, 'de');
    const shown = await page.evaluate(() => ({
      verdict: document.querySelector('.verdict').textContent,
      heads: [...document.querySelectorAll('table.slots thead th')].map((head) => head.textContent),
      status: document.getElementById('status-shown').textContent,
    }));
    assert.equal(shown.verdict, german.plainSentences(right().sentences));
    assert.deepEqual(shown.heads, ['headSlot', 'headCarried', 'headOught', 'headStatus'].map((key) => german.plain([key])));
    assert.equal(shown.status, german.plain(['lone', { name: 'right.sram', verdict: { sentences: right().sentences } }]));
    assert.equal((await pageLanguage(page)).lang, 'de');
    await page.goto(pageUrl);
    assert.deepEqual(await pageLanguage(page),
      { lang: 'de', dir: 'ltr', picked: 'de', heading: tables.de.messages.chooseHeading }, 'kept for the next visit');
    await pickLanguage(page, 'en');
    await page.close();
  });

  // What the browser draws first, recorded in the first animation frame
  // that shows any of the page, which comes before its paint: the language
  // the page is in then, and its heading, where the parser had reached it.
  // A browser slow to parse the page (a loaded machine) draws frames of it
  // before its script has run.
  const firstFrame = onlyIn(suite.kind, ['chromium', 'firefox'],
    'WebKit\'s driver runs a script of the test only once the page has loaded');
  test('a language kept from a visit before is the language of the first frame drawn, on every load', firstFrame, async () => {
    const { page } = await openPage(suite.browser, {
      prepare: (opened) => opened.evaluateOnNewDocument(() => {
        const seen = () => document.body !== null && getComputedStyle(document.body).visibility !== 'hidden';
        const look = () => {
          if (!seen()) {
            requestAnimationFrame(look);
            return;
          }
          const heading = document.getElementById('choose-heading');
          window.firstFrame = { lang: document.documentElement.lang, heading: heading && heading.textContent };
        };
        requestAnimationFrame(look);
      }),
    });
    await pickLanguage(page, 'ja');
    try {
      for (let load = 0; load < 10; ++load) {
        await page.goto(pageUrl);
        await page.waitForFunction(() => window.firstFrame, { timeout: kHangGuard });
        const { lang, heading } = await page.evaluate(() => window.firstFrame);
        assert.equal(lang, 'ja', `load ${load + 1}`);
        if (heading !== null) assert.equal(heading, tables.ja.messages.chooseHeading, `load ${load + 1}`);
      }
    } finally {
      // The cases after it open the page in the browser's own language.
      await pickLanguage(page, 'en');
      await page.close();
    }
  });

  // A live region that changes is spoken: re-worded on a change of
  // language, its last sentence would be heard again as news. Emptied, it
  // says nothing; the line shown, re-worded, is then what a screen reader
  // reads of the status, and one copy of it only, at any time.
  test('a change of language adds nothing to the live region, unheard, and the status line shown is re-worded for reading', async () => {
    const { page } = await openPage(suite.browser);
    await chooseFiles(page, [rightImage(suite.dir, 'heard.sram', 84)]);
    await finishedResults(page, 1);
    await page.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: kHangGuard });
    const state = () => page.evaluate(() => ({
      live: document.getElementById('status').textContent, liveLang: document.getElementById('status').lang,
      added: window.liveAdded, shown: document.getElementById('status-shown').textContent,
      shownHidden: document.getElementById('status-shown').getAttribute('aria-hidden'),
    }));
    const before = await state();
    assert.deepEqual([before.liveLang, before.shownHidden], ['en', 'true'], 'heard once, from the live region');
    await page.evaluate(() => {
      window.liveAdded = 0;
      new MutationObserver((records) => {
        window.liveAdded += records.filter((record) => record.type === 'characterData' || record.addedNodes.length > 0).length;
      }).observe(document.getElementById('status'), { childList: true, subtree: true, characterData: true });
    });
    await pickLanguage(page, 'de');
    const german = wordingOf(tables, 'de');
    const after = await state();
    assert.deepEqual({ live: after.live, added: after.added, shown: after.shown, shownHidden: after.shownHidden },
      { live: '', added: 0, shown: german.plain(['lone', { name: 'heard.sram', verdict: { sentences: right().sentences } }]),
        shownHidden: null });
    // The next real outcome is news again, in the new language.
    await chooseFiles(page, [rightImage(suite.dir, 'next.sram', 85)]);
    await page.waitForFunction(() => window.liveAdded > 0, { timeout: kHangGuard });
    const next = await state();
    assert.deepEqual({ live: next.live, liveLang: next.liveLang, shownHidden: next.shownHidden },
      { live: german.plain(['lone', { name: 'next.sram', verdict: { sentences: right().sentences } }]), liveLang: 'de',
        shownHidden: 'true' });
    await pickLanguage(page, 'en');
    await page.close();
  });

  // Moving through the picker is not choosing: the page changes language,
  // a change of context, only once the user asks for it with the button.
  test('arrowing through the picker re-words nothing; its button then changes the language', async () => {
    const { page } = await openPage(suite.browser);
    await pickerFilled(page);
    await page.evaluate(() => document.getElementById('language').focus());
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowDown');
    const moved = await page.evaluate(() => ({ lang: document.documentElement.lang, picked: document.getElementById('language').value,
      heading: document.getElementById('choose-heading').textContent }));
    assert.deepEqual({ lang: moved.lang, heading: moved.heading }, { lang: 'en', heading: tables.en.messages.chooseHeading },
      `moved to ${moved.picked}, nothing re-worded`);
    // Chosen: the button applies it.
    await page.evaluate(() => { document.getElementById('language').value = 'fr'; });
    await page.click('#language-apply');
    assert.deepEqual(await pageLanguage(page), { lang: 'fr', dir: 'ltr', picked: 'fr', heading: tables.fr.messages.chooseHeading });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'language',
      'back on the picker, which a screen reader reads in the new words');
    await pickLanguage(page, 'en');
    await page.close();
  });

  test('the live region announces a batch in the chosen language, its counts in the language\'s plural forms', async () => {
    const { page } = await openPage(suite.browser);
    await pickLanguage(page, 'ru');
    const names = ['one.sram', 'two.sram', 'short.sram'];
    await chooseFiles(page, [imageWithWrongSlots(suite.dir, names[0], 81, [0]), imageWithWrongSlots(suite.dir, names[1], 82, [1]),
      writeImage(suite.dir.file(names[2]), randomBytes(kShortSize, 83))]);
    await finishedResults(page, 3);
    await page.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: kHangGuard });
    const outcomes = [{ name: names[0], state: 'repaired' }, { name: names[1], state: 'repaired' }, { name: names[2], state: 'refused' }];
    assert.equal(await page.$eval('#status', (status) => status.textContent),
      wordingOf(tables, 'ru').plainSentences(batchSentence(outcomes)));
    await pickLanguage(page, 'en');
    await page.close();
  });

  test('a pseudo-language leaves none of the page\'s own English, and at 320 px nothing but the tool\'s text scrolls sideways', async () => {
    const url = pageWith(suite.dir, 'pseudo.html', { [kPseudo]: pseudoTable(kPseudo, 'ltr') });
    const { page } = await openPage(suite.browser, { url });
    await pickLanguage(page, kPseudo);
    await threeVerdicts(page, suite.dir);
    const english = (await ownWords(page, ['repaired.sram', 'already-right.sram', 'short.sram']))
      .filter((text) => /[A-Za-z]/.test(text));
    assert.deepEqual(english, [], 'text of the page\'s own in plain English');
    await page.setViewport({ width: 320, height: 900 });
    const scrolling = await sideways(page);
    assert.ok(scrolling.page <= 0, `the page is ${scrolling.page} px too wide`);
    assert.deepEqual(scrolling.others, [], 'what else scrolls sideways');
    await screenshots(page, `pseudo-${suite.kind.name}`);
    await pickLanguage(page, 'en');
    await page.close();
  });

  test('in each of the page\'s languages, at 320 px nothing but the tool\'s text and a table that says so scrolls sideways, ' +
       'no short word is split, and no Japanese or Chinese line opens with a mark that may not open one', async () => {
    const { page } = await openPage(suite.browser);
    await threeVerdicts(page, suite.dir);
    await page.setViewport({ width: 320, height: 900 });
    const faults = [];
    for (const tag of Object.keys(tables)) {
      await pickLanguage(page, tag);
      const scrolling = await sideways(page);
      if (scrolling.page > 0) faults.push(`${tag}: the page is ${scrolling.page} px too wide`);
      if (scrolling.others.length > 0) faults.push(`${tag}: ${scrolling.others.join(', ')} scroll sideways`);
      faults.push(...(await badBreaks(page)).map((fault) => `${tag}: ${fault}`));
    }
    assert.deepEqual(faults, []);
    await pickLanguage(page, 'en');
    await page.close();
  });

  // Right to left, as a made-up language and as Arabic: the page mirrors,
  // while the tool's text, the bytes, the names and the numbers the tool
  // prints read left to right.
  for (const [label, tag] of [['a pseudo-language', kPseudoRtl], ['Arabic', 'ar']]) {
    test(`right to left, in ${label}, the page mirrors, while the tool's text (marked English), the bytes and the names read left to right`, async () => {
      const url = tag === kPseudoRtl ? pageWith(suite.dir, 'pseudo-rtl.html', { [kPseudoRtl]: pseudoTable(kPseudoRtl, 'rtl') })
        : pageUrl;
      const { page } = await openPage(suite.browser, { url });
      await pickLanguage(page, tag);
      await threeVerdicts(page, suite.dir);
      const shown = await page.evaluate(() => {
        const item = document.querySelector('#results .result');
        const style = getComputedStyle(item);
        const heads = [...item.querySelectorAll('table.slots thead th')].map((head) => head.getBoundingClientRect().left);
        const direction = (selector) => getComputedStyle(item.querySelector(selector)).direction;
        return {
          dir: document.documentElement.dir,
          page: getComputedStyle(document.body).direction,
          thickBorderOn: parseFloat(style.borderRightWidth) > parseFloat(style.borderLeftWidth) ? 'right' : 'left',
          firstColumn: heads[0] > heads[heads.length - 1] ? 'right' : 'left',
          tool: direction('pre.console'),
          bytes: direction('td.bytes'),
          name: direction('h3 bdi'),
          nameInVerdict: getComputedStyle(document.querySelector('#status-shown bdi')).direction,
          // The tool's words are English in a page that is not, as a
          // screen reader is to read them.
          toolLanguage: item.querySelector('pre.console').closest('[lang]').lang,
        };
      });
      assert.deepEqual(shown, { dir: 'rtl', page: 'rtl', thickBorderOn: 'right', firstColumn: 'right', tool: 'ltr', bytes: 'ltr',
        name: 'ltr', nameInVerdict: 'ltr', toolLanguage: 'en' });
      await screenshots(page, `${tag === kPseudoRtl ? 'pseudo-rtl' : tag}-rtl-${suite.kind.name}`);
      await pickLanguage(page, 'en');
      await page.close();
    });
  }

  for (const colorScheme of ['light', 'dark']) {
    test(`${colorScheme}: screenshots in German, Polish, Arabic and Japanese, with a repaired, an already right and a refused image`, async () => {
      const schemed = colorScheme === 'light' ? suite.browser : await launch(suite.kind, { colorScheme });
      try {
        for (const tag of ['de', 'pl', 'ar', 'ja']) {
          const { page } = await openPage(schemed);
          await pickLanguage(page, tag);
          await threeVerdicts(page, suite.dir);
          assert.equal(await page.evaluate(() => document.documentElement.lang), tag);
          await screenshots(page, `${tag}-${suite.kind.name}-${colorScheme}`, {
            check: async (width) => {
              const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
              assert.ok(overflow <= 0, `${tag} at ${width} px: the page is ${overflow} px too wide`);
            },
          });
          await pickLanguage(page, 'en');
          await page.close();
        }
      } finally {
        if (schemed !== suite.browser) await schemed.close();
      }
    });
  }
});

// The pseudo-languages' params are English's, and their plurals have
// every form of their rules, as the page's tests of its tables ask of
// every language.
test('the pseudo-languages keep English\'s params, and have each plural form of their rules', () => {
  for (const [tag, dir] of [[kPseudo, 'ltr'], [kPseudoRtl, 'rtl']]) {
    const table = pseudoTable(tag, dir);
    for (const [key, message] of Object.entries(table.messages)) {
      assert.deepEqual(paramsOf(message), paramsOf(tables.en.messages[key]), key);
      for (const { kind, keys } of choicesOf(message)) {
        if (kind === 'plural') assert.deepEqual(keys.filter((one) => !one.startsWith('=')).sort(), [...categoriesOf(tag)].sort(), key);
      }
    }
  }
});
