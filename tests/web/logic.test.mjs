// The page's parts that need no DOM, in node alone (no browser): the names
// it saves under (shortened, unique in a zip), the slot table's values and
// the verdicts' words, the sentence for a batch, an image on offer (read
// from the bytes a browser gives, kept under the page's budget, repaired,
// checked again), the repairs' queue and the sizes taken of a choice.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { describe, test } from 'node:test';

import * as limits from '../../web/limits.js';
import * as names from '../../web/names.js';
import * as offer from '../../web/offer.js';
import { taskQueue } from '../../web/queue.js';
import * as run from '../../web/run.js';
import { kSizesAtOnce, sizesWhenChosen } from '../../web/sizes.js';
import * as verdicts from '../../web/verdicts.js';
import { chosenLanguage, wordingOf } from '../../web/wording.js';
import { categoriesOf, choicesOf, paramsOf } from '../../web/compile-tables.mjs';
import { kChecksumAt, kHeadSize, kShortSize, kSlotCount, kSlotSize } from './images.mjs';
import { compile, sources, tables, tags } from './tables.mjs';

// names.js as a browser without Intl.Segmenter runs it (Safari before
// 14.1, Firefox before 125), and as one that also knows no Unicode property
// escapes in a pattern (Firefox before 78), whose RegExp refuses them.
const namesWithoutSegmenter = names.namesBy(names.characterSplitter({}));
const namesWithoutPropertyEscapes = names.namesBy(names.characterSplitter({}, function RegExp(pattern, flags) {
  if (/\\[pP]\{/.test(pattern)) throw new SyntaxError('invalid escape');
  return new globalThis.RegExp(pattern, flags);
}));

const { kLongestName, utf8Length, downloadName, uniqueNames } = names;

const english = wordingOf(tables, 'en');
const worded = (made) => ({ ...made, text: english.plainSentences(made.sentences) });
// The verdicts and the status line's sentences as the page words them in
// English.
const inEnglish = {
  ...verdicts,
  slotNames: (numbers) => english.plain(verdicts.slotNames(numbers)),
  ...Object.fromEntries(['unreadable', 'folder', 'failed', 'refused', 'right', 'repaired', 'toSave', 'saved']
    .map((name) => [name, (...args) => worded(verdicts[name](...args))])),
  ...Object.fromEntries(['batchSentence', 'clearedSentence', 'savedSentence']
    .map((name) => [name, (...args) => english.plainSentences(verdicts[name](...args))])),
};
const folded = (name) => name.normalize('NFC').toLowerCase();
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe('a download\'s name', () => {
  const cases = [
    { name: 'ASCII, 255 bytes', stem: 'x', count: 250, extension: '.sram' },
    { name: 'two bytes a character, three decomposed', stem: 'é', count: 120, extension: '.sram' },
    { name: 'three bytes a character', stem: '日', count: 85, extension: '.sav' },
    { name: 'a surrogate pair a character', stem: '😀', count: 60, extension: '.sram' },
    { name: 'a joined emoji a character', stem: '👨‍👩‍👧', count: 15, extension: '.sram' },
    { name: 'a letter and its accent a character', stem: 'e\u0301\u0323', count: 50, extension: '.srm' },
    { name: 'no extension', stem: 'y', count: 300, extension: '' },
    { name: 'no extension, multi-byte', stem: 'ü', count: 150, extension: '' },
  ];
  for (const [browsers, shorten] of [['', names], [', without Intl.Segmenter', namesWithoutSegmenter]]) {
    for (const c of cases) {
      test(`shortened whole characters first, the extension kept: ${c.name}${browsers}`, () => {
        const long = c.stem.repeat(c.count) + c.extension;
        const shown = shorten.downloadName(long);
        assert.equal(shown.shortened, true);
        assert.ok(utf8Length(shown.name) <= kLongestName, `${utf8Length(shown.name)} bytes`);
        assert.ok(shown.name.endsWith(c.extension));
        const stem = shown.name.slice(0, shown.name.length - c.extension.length);
        // As many whole characters as fit: one more would not.
        const kept = stem.length / c.stem.length;
        assert.equal(stem, c.stem.repeat(kept), 'whole characters only');
        assert.ok(utf8Length(c.stem.repeat(kept + 1) + c.extension) > kLongestName, `only ${kept} kept`);
        assert.doesNotMatch(shown.name, loneSurrogate);
        assert.ok(shown.name.length <= 255, 'UTF-16 units');
      });
    }
  }

  test('shortened without half a surrogate pair where the browser knows no property escapes', () => {
    for (const c of cases) {
      const long = c.stem.repeat(c.count) + c.extension;
      const shown = namesWithoutPropertyEscapes.downloadName(long);
      assert.equal(shown.shortened, true, c.name);
      assert.ok(utf8Length(shown.name) <= kLongestName, `${c.name}: ${utf8Length(shown.name)} bytes`);
      assert.ok(shown.name.endsWith(c.extension), c.name);
      assert.ok(long.startsWith(shown.name.slice(0, shown.name.length - c.extension.length)), c.name);
      assert.doesNotMatch(shown.name, loneSurrogate, c.name);
    }
  });

  const asIs = { shortened: false, trimmed: false, marks: false, replaced: false };

  test('a name that fits is kept as it is, whatever its characters', () => {
    for (const name of ['save.sram', 'SAVEDATA', 'café à la crème.sram', '100%s%n%x.sram', 'a~b.sram', 'a.b.c',
      'x'.repeat(195) + '.sram', 'ﬁle.sram', 'سيف.sram']) {
      assert.deepEqual(downloadName(name), { name, ...asIs });
    }
  });

  // What the engines save otherwise than as it is (each its own way, or all
  // alike), the page gives as they all save it; a mark that turns the
  // direction of text, which could make a name show as another, it drops.
  test('a name as every engine saves it: what they replace replaced, the marks that turn its direction dropped', () => {
    const cases = [
      ['.hidden.sram', 'hidden.sram', { replaced: true }], ['a:b.sram', 'a_b.sram', { replaced: true }],
      ['a*b?.sram', 'a_b_.sram', { replaced: true }], ['a\\b.sram', 'a_b.sram', { replaced: true }],
      ['a"<b>|.sram', 'a__b__.sram', { replaced: true }], ['~a.sram', '_a.sram', { replaced: true }],
      ['a\tb.sram', 'a_b.sram', { replaced: true }], ['a\u007fb.sram', 'a_b.sram', { replaced: true }],
      ['a\u202Eexe.sram', 'aexe.sram', { marks: true }], ['a\u2066b\u2069.sram', 'ab.sram', { marks: true }],
      ['\u200Fa\u200E\u061C.sram', 'a.sram', { marks: true }], ['\u202A...', names.kStandInName, { marks: true, trimmed: true }],
      ['...hidden', 'hidden', { replaced: true }],
    ];
    for (const [chosen, saved, became] of cases) {
      assert.deepEqual(downloadName(chosen), { name: saved, ...asIs, ...became }, JSON.stringify(chosen));
    }
  });

  test('a name never ends in a dot or a blank, which each engine saves its own way, and one of only those gets a name of the page\'s', () => {
    const cases = [
      ['save.sram ', 'save.sram'], ['save.sram.', 'save.sram'], ['save. . ', 'save'], ['a.b.. ', 'a.b'],
      ['...', names.kStandInName], [' ', names.kStandInName], ['. .', names.kStandInName],
    ];
    for (const [chosen, saved] of cases) {
      assert.deepEqual(downloadName(chosen), { name: saved, ...asIs, trimmed: true }, JSON.stringify(chosen));
    }
    const long = downloadName(`${'x'.repeat(300)}.sram. `);
    assert.equal(long.shortened, true);
    assert.equal(long.trimmed, true);
    assert.match(long.name, /x\.sram$/);
  });

  test('a long ending after the last dot is part of the name, not an extension kept whole', () => {
    const shown = downloadName(`a.${'b'.repeat(300)}`);
    assert.equal(shown.name, `a.${'b'.repeat(kLongestName - 2)}`);
  });

  test('a cut leaves no blank or dot at the end of the stem', () => {
    const shown = downloadName(`${'ab. '.repeat(60)}.sram`);
    assert.match(shown.name, /b\.sram$|a\.sram$/);
    assert.doesNotMatch(shown.name, /[. ]\.sram$/);
  });
});

describe('the names in a zip', () => {
  const cases = [
    { name: 'the same name thrice', names: ['a.sram', 'a.sram', 'a.sram'], unique: ['a.sram', 'a (2).sram', 'a (3).sram'] },
    { name: 'a name the page would make, chosen first', names: ['save (2).sram', 'save.sram', 'save.sram'],
      unique: ['save (2).sram', 'save.sram', 'save (3).sram'] },
    { name: 'a name the page made, chosen after', names: ['save.sram', 'save.sram', 'save (2).sram'],
      unique: ['save.sram', 'save (2).sram', 'save (2) (2).sram'] },
    { name: 'names that differ in case alone', names: ['Save.sram', 'save.sram', 'SAVE.SRAM'],
      unique: ['Save.sram', 'save (2).sram', 'SAVE (3).SRAM'] },
    { name: 'a made name that differs in case alone', names: ['a.sram', 'A (2).SRAM', 'a.sram'],
      unique: ['a.sram', 'A (2).SRAM', 'a (3).sram'] },
    { name: 'accents composed and decomposed', names: ['caf\u00e9.sram', 'cafe\u0301.sram'],
      unique: ['caf\u00e9.sram', 'cafe\u0301 (2).sram'] },
    { name: 'no extension', names: ['SAVEDATA', 'savedata'], unique: ['SAVEDATA', 'savedata (2)'] },
    // Upper-cased, the long s is an s and the final sigma a sigma, as a
    // file system that ignores case folds them.
    { name: 'letters a case-insensitive file system folds together: the long s and s, the final sigma and sigma',
      names: ['save.sram', '\u017fave.sram', '\u03c3.sram', '\u03c2.sram'],
      unique: ['save.sram', '\u017fave (2).sram', '\u03c3.sram', '\u03c2 (2).sram'] },
    { name: 'a trailing dot, which Windows drops', names: ['a.sram', 'a.sram.'], unique: ['a.sram', 'a.sram (2).'] },
    { name: 'different names', names: ['a.sram', 'b.sram', 'a.srm'], unique: ['a.sram', 'b.sram', 'a.srm'] },
  ];
  for (const c of cases) {
    test(c.name, () => assert.deepEqual(uniqueNames(c.names), c.unique));
  }

  test('a name unique among those taken, as uniqueNames would make it', () => {
    const taken = new Set(['save.sram', 'save (2).sram'].map(names.folded));
    assert.equal(names.uniqueAmong('Save.SRAM', taken), 'Save (3).SRAM');
    assert.equal(names.uniqueAmong('other.sram', taken), 'other.sram');
  });

  test('a made name of a long one still fits, its extension kept', () => {
    const long = downloadName(`${'é'.repeat(150)}.sram`).name;
    const [first, second, third] = uniqueNames([long, long, long]);
    assert.equal(first, long);
    for (const [made, number] of [[second, 2], [third, 3]]) {
      assert.ok(made.endsWith(` (${number}).sram`), made);
      assert.ok(utf8Length(made) <= kLongestName, `${utf8Length(made)} bytes`);
    }
  });

  test('every member differs from every other, with case and accents ignored', () => {
    // Names from a few letters in both cases, so that most collide.
    let state = 7;
    const next = () => { state = (state * 1103515245 + 12345) % 2147483648; return state; };
    const letters = ['a', 'A', 'b', 'B', ' (2)', ' (3)', 'é', 'e\u0301'];
    const chosen = Array.from({ length: 400 }, () => {
      let stem = '';
      for (let i = 1 + (next() % 3); i > 0; --i) stem += letters[next() % letters.length];
      return `${stem}${['.sram', '.SRAM', ''][next() % 3]}`;
    });
    const made = uniqueNames(chosen);
    assert.equal(new Set(made.map(folded)).size, made.length);
    made.forEach((name, i) => {
      const { stem } = /^(?<stem>.*?)(?:\.sram)?$/i.exec(chosen[i]).groups;
      assert.ok(name.startsWith(stem), `${name} comes from ${chosen[i]}`);
    });
  });
});

describe('the slot table and the verdicts', () => {
  const slots = [{ carried: 0x06d0, ought: 0x06d0 }, { carried: 0x1234, ought: 0x5678 }, { carried: 0x00ff, ought: 0xff00 }];

  test('each slot\'s checksum bytes in file order, and which are wrong', () => {
    assert.deepEqual(inEnglish.slotRows(slots), [
      [1, 'd0 06', 'd0 06', 'right'], [2, '34 12', '78 56', 'wrong'], [3, 'ff 00', '00 ff', 'wrong'],
    ]);
    assert.deepEqual(inEnglish.wrongSlots(slots), [2, 3]);
  });

  test('the slots named as a sentence names them', () => {
    assert.equal(inEnglish.slotNames([2]), 'slot 2');
    assert.equal(inEnglish.slotNames([1, 3]), 'slots 1 and 3');
    assert.equal(inEnglish.slotNames([1, 2, 3]), 'slots 1, 2 and 3');
  });

  test('a refusal says why, and what there is not', () => {
    const short = inEnglish.refused(kShortSize, kHeadSize, false);
    assert.equal(short.state, 'refused');
    assert.match(short.text, /too short for three slots \(4,104\u00a0bytes; 6,144 needed\).*nothing to download\.$/);
    assert.match(inEnglish.refused(1234567, kHeadSize, true).text, /its message is below.*nothing to save\.$/);
  });

  test('a repair says which slots were wrong, what is offered, and what became of the name', () => {
    const plain = inEnglish.repaired([2]);
    assert.equal(plain.state, 'repaired');
    assert.match(plain.text, /^✓ Repaired: slot 2 carried the wrong checksum\. Download the repaired image below/);
    assert.doesNotMatch(plain.text, /too large|shortened/);
    const both = inEnglish.repaired([1, 3],
      { notKept: { largest: 64, inAll: 128 }, download: { name: 'short.sram', shortened: true, trimmed: false } });
    assert.match(both.text, /slots 1 and 3 carried the wrong checksums\. .*over 64\u00a0MiB, nor more than 128\u00a0MiB in all.*leave that file in place.*name is shortened for the download, to “short\.sram”/);
    const trimmed = inEnglish.repaired([2], { download: { name: 'save.sram', shortened: false, trimmed: true } });
    assert.match(trimmed.text, /It downloads as “save\.sram”, without the dots and spaces at the end of its name/);
    assert.doesNotMatch(trimmed.text, /keeps no copy/);
    // One sentence names the name it downloads as, for the first reason.
    const named = (became) => inEnglish.repaired([2], { download: { name: 'a (2).sram', ...became } }).text;
    assert.match(named({ renamed: true }), /It downloads as “a \(2\)\.sram”, as another image on offer has the same name\.$/);
    assert.match(named({ marks: true, renamed: true }), /without the invisible marks in its name that turn the direction of its text/);
    assert.doesNotMatch(named({ marks: true, renamed: true }), /another image/);
    assert.match(named({ replaced: true }), /as browsers and systems do not save some characters of its name as they are\.$/);
    assert.equal(named({}).match(/downloads as/g), null, 'nothing said of a name kept');
    assert.match(inEnglish.toSave([1]).text, /Save it over the original below; until then the file is unchanged\.$/);
  });

  test('a failure of the page says nothing was changed, and a refused WebAssembly what to do', () => {
    const refused = inEnglish.failed(Object.assign(new Error('compile refused'), { name: 'WebAssemblyRefused' }));
    assert.equal(refused.state, 'failed');
    assert.match(refused.text, /^✗ Not repaired: this browser does not let the page run its WebAssembly/);
    assert.match(refused.text, /Nothing was changed\. Open the page in a newer browser, or use the Pelmora console tool\.$/);
    const other = inEnglish.failed(new TypeError('x is not a function'));
    assert.equal(other.state, 'failed');
    assert.equal(other.text, '✗ Not repaired: the page failed unexpectedly (TypeError: x is not a function). Nothing was changed.');
  });

  test('after saving over, the verdict says what the original now holds', () => {
    for (const [wrong, said] of [[[2], /slot 2 .*now carries the right one\.$/], [[1, 2], /slots 1 and 2 .*the right ones\.$/]]) {
      const saved = inEnglish.saved(wrong);
      assert.equal(saved.state, 'repaired');
      assert.match(saved.text, /^✓ Repaired and saved: /);
      assert.match(saved.text, said);
      assert.doesNotMatch(saved.text, /until then|unchanged/);
    }
  });
});

describe('what the status line says', () => {
  const outcome = (state, name = `${state}.sram`) => ({ name, state, sentences: [['number', { value: `${state} verdict` }]] });

  test('a lone image by its name and verdict', () => {
    assert.equal(inEnglish.batchSentence([outcome('refused', 'too-short.sram')]), 'too-short.sram – refused verdict');
  });

  test('a batch by how many came to each end, those with none left out', () => {
    const cases = [
      [['repaired', 'right', 'refused'], false, '3 images: 1 repaired, 1 already right, 1 refused. Refused: refused.sram.'],
      [['refused', 'repaired', 'repaired', 'unreadable'], false,
        '4 images: 2 repaired, 1 refused, 1 not read. Refused: refused.sram. Not read: unreadable.sram.'],
      [['failed', 'failed', 'unreadable'], false,
        '3 images: 1 not read, 2 not repaired. Not read: unreadable.sram. Not repaired: failed.sram and failed.sram.'],
      [['right', 'right'], false, '2 images: 2 already right.'],
      [['repaired', 'right'], true, '2 images: 1 repaired (not saved yet), 1 already right.'],
    ];
    for (const [states, savingOver, said] of cases) {
      assert.equal(inEnglish.batchSentence(states.map((state) => outcome(state)), savingOver), said);
    }
    const many = Array.from({ length: 200 }, (_, i) => outcome(i % 3 === 0 ? 'right' : 'repaired'));
    assert.equal(inEnglish.batchSentence(many), '200 images: 133 repaired, 67 already right.');
  });

  test('a batch names the images that were not read, a few where there are many', () => {
    const batch = Array.from({ length: 200 }, (_, i) => outcome(i % 20 === 3 ? 'unreadable' : 'repaired', `b-${i}.sram`));
    assert.equal(inEnglish.batchSentence(batch),
      '200 images: 190 repaired, 10 not read. Not read: b-3.sram, b-23.sram, b-43.sram, b-63.sram, b-83.sram and 5 more.');
  });

  test('"Clear results" by how many images it dropped', () => {
    assert.equal(inEnglish.clearedSentence(0), 'Results cleared.');
    assert.match(inEnglish.clearedSentence(1), /^Results cleared\. 1 image not yet repaired was dropped: choose it again/);
    assert.match(inEnglish.clearedSentence(164), /^Results cleared\. 164 images not yet repaired were dropped: choose them again/);
  });

  test('"Save all" by how many it saved and did not', () => {
    assert.equal(inEnglish.savedSentence(2, 0), '2 images saved over their originals.');
    assert.equal(inEnglish.savedSentence(1, 1), '1 image saved over its original; 1 not saved: see its result.');
    // None saved is not said as a count of those saved.
    assert.equal(inEnglish.savedSentence(0, 1), 'The image was not saved over its original: see its result.');
    assert.equal(inEnglish.savedSentence(0, 3), 'None of the 3 images was saved over its original: see their results.');
  });
});

describe('an image as the browser gives it', () => {
  const layout = { slots: kSlotCount, slotSize: kSlotSize, checksumAt: kChecksumAt };
  const kHead = kHeadSize;
  const bytes = (size, seed) => Uint8Array.from({ length: size }, (_, i) => (i * 31 + seed) & 0xff);

  test('each slot\'s checksum before and after, from the little-endian words at its offset', () => {
    const before = new Uint8Array(kHead);
    const after = new Uint8Array(kHead);
    [[0x12, 0x34], [0xff, 0x00], [0x00, 0x01]].forEach(([low, high], slot) => {
      before.set([low, high], slot * kSlotSize + kChecksumAt);
      after.set([high, low], slot * kSlotSize + kChecksumAt);
    });
    assert.deepEqual(run.slotChecksums(before, after, layout), [
      { carried: 0x3412, ought: 0x1234 }, { carried: 0x00ff, ought: 0xff00 }, { carried: 0x0100, ought: 0x0001 },
    ]);
  });

  // What the page reads of `file` and what it keeps, as offer.js reads it.
  const readOf = (file, size = file.size) => offer.readImage(file, size, kHead);
  // A file of `size` zeros whose reads are counted.
  const zeros = (size) => {
    const file = { name: 'zeros.sram', size, reads: 0, slice: (from, to) => new Blob([new Uint8Array(Math.min(to, size) - from)]) };
    file.arrayBuffer = async () => { ++file.reads; return new ArrayBuffer(size); };
    return file;
  };

  test('an image kept whole, and its head, as they were when chosen', async () => {
    const image = bytes(9000, 1);
    const read = await readOf(new Blob([image]), 9000);
    assert.equal(read.image.kept, true);
    assert.deepEqual(read.image.whole, image);
    assert.deepEqual(read.image.head, image.slice(0, kHead));
    const short = await readOf(new Blob([image.slice(0, 100)]), 100);
    assert.equal(short.image.head.length, 100);
    offer.releaseAll();
    assert.equal(offer.keptBytes(), 0);
  });

  test('a file that changed or cannot be read is not taken for the one chosen, and holds nothing of the budget', async () => {
    const failure = async (file) => {
      const read = await readOf(file, 9000);
      assert.equal(offer.keptBytes(), 0, 'nothing charged');
      return english.plain(verdicts.unreadable(read.failure).sentences[0]);
    };
    assert.match(await failure(new Blob([bytes(100, 2)])),
      /as it was when it was chosen; it gave 100 of 9,000\u00a0bytes\. Choose it again\.$/);
    // Each engine's error by its cause, in words, never by its name.
    const causes = [
      ['NotFoundError', /the file is no longer where it was when it was chosen, or has changed since/],
      ['NotReadableError', /the system would not let the browser read it, or the file has changed since it was chosen/],
      // Firefox's word for a file gone and for one the system would not let it read.
      ['AbortError', /may have been moved, removed or made unreadable since it was chosen/],
      ['SecurityError', /the browser would not let the page read it/],
      ['SomeNewError', /^✗ Not read: the browser could not read it\. Choose it again\.$/],
    ];
    for (const [name, said] of causes) {
      const refused = { size: 9000, arrayBuffer: () => Promise.reject(Object.assign(new Error('x'), { name })) };
      const text = await failure(refused);
      assert.match(text, said, name);
      assert.ok(!text.includes(name), `${name} is not shown: ${text}`);
    }
  });

  test('a read that fails once is tried again before it is told', async () => {
    const image = bytes(9000, 5);
    let reads = 0;
    const flaky = {
      size: 9000,
      arrayBuffer: () => (++reads === 1 ? Promise.reject(Object.assign(new Error('x'), { name: 'NotReadableError' }))
        : new Blob([image]).arrayBuffer()),
    };
    const read = await readOf(flaky, 9000);
    assert.equal(reads, 2);
    assert.deepEqual(read.image.whole, image);
    offer.releaseAll();
  });

  // However the images are offered, what the page keeps whole stays within
  // its budget, charged as each copy is read: a path that charged it only
  // later (at a save, a download) would hold every copy until then.
  for (const way of ['download', 'saving']) {
    test(`five images of 60 MiB read to offer for ${way} hold no more whole copies than the budget allows`, async () => {
      const size = 60 * limits.kMiB;
      const images = [];
      for (let i = 0; i < 5; ++i) {
        const file = zeros(size);
        const { image } = await readOf(file);
        images.push({ image, file });
        assert.ok(offer.keptBytes() <= limits.kKeptInAll, `${offer.keptBytes()} bytes kept after ${i + 1}`);
      }
      const kept = images.filter(({ image }) => image.kept);
      assert.equal(kept.length, Math.floor(limits.kKeptInAll / size));
      for (const { image, file } of images) {
        assert.equal(file.reads, image.kept ? 1 : 0, 'a whole read only where kept');
        assert.equal(image.whole === null, !image.kept);
        image.offer(new Uint8Array(kHead), way);
      }
      assert.equal(offer.keptBytes(), kept.length * size, 'offered, the copies are charged once');
      assert.equal(offer.offered().length, 5);
      // One of those kept is taken away (saved, say): its room goes to the next.
      kept[0].image.release();
      assert.equal((await readOf(zeros(size))).image.kept, true, 'the room let go is free again');
      offer.releaseAll();
      assert.equal(offer.keptBytes(), 0, 'cleared, the budget is free again');
      assert.deepEqual(offer.offered(), []);
    });
  }

  test('an image kept or not: the largest kept, past it only the head read', async () => {
    const largest = zeros(limits.kLargestKept);
    assert.equal((await readOf(largest)).image.kept, true);
    offer.releaseAll();
    const past = zeros(limits.kLargestKept + 1);
    const { image } = await readOf(past);
    assert.equal(image.kept, false);
    assert.equal(past.reads, 0, 'only a slice of its head is read');
    assert.equal(image.head.length, kHead);
    assert.equal(offer.keptBytes(), 0);
    assert.ok(limits.kLargestKept >= 64 * 2 ** 20, 'a real image, a few KiB, is always kept');
    offer.releaseAll();
  });

  test('an image cleared while it is read holds nothing once read', async () => {
    let give;
    const file = { size: 9000, arrayBuffer: () => new Promise((resolve) => { give = resolve; }) };
    const reading = readOf(file);
    assert.equal(offer.keptBytes(), 9000, 'charged as its copy is made');
    offer.releaseAll();
    assert.equal(offer.keptBytes(), 0);
    give(bytes(9000, 7).buffer);
    const { image } = await reading;
    assert.equal(image.whole, null);
    image.release();
    assert.equal(offer.keptBytes(), 0, 'let go once only');
  });

  test('an image not kept is checked against the chosen file before its download', async () => {
    const image = bytes(9000, 6);
    const notKept = async (file) => {
      const { image: read } = await offer.readImage(new Blob([image]), 9000, kHead);
      // As a large image is: its head read alone, the file read again later.
      Object.assign(read, { kept: false, file, charged: 0 });
      return read;
    };
    assert.equal(await (await notKept(new Blob([image]))).changed(), false);
    const head = image.slice();
    head[100] ^= 1;
    assert.equal(await (await notKept(new Blob([head]))).changed(), true, 'its head changed');
    assert.equal(await (await notKept(new Blob([image.slice(0, 8000)]))).changed(), true, 'shorter');
    const gone = { slice: () => ({ arrayBuffer: () => Promise.reject(Object.assign(new Error('x'), { name: 'NotFoundError' })) }) };
    assert.equal(await (await notKept(gone)).changed(), true, 'cannot be read');
    const { image: kept } = await readOf(new Blob([image]));
    assert.equal(await kept.changed(), false, 'a kept image is the page\'s own');
    assert.match(english.plain(verdicts.notDownloaded()), /^✗ Not downloaded: the file you chose has changed, or cannot be read, since it was repaired/);
    offer.releaseAll();
  });

  test('the repaired image: its head in the kept image, or before the rest of a large file', async () => {
    const image = bytes(9000, 3);
    const head = bytes(kHead, 4);
    const { image: kept } = await readOf(new File([image], 'kept.sram. '));
    assert.deepEqual(kept.offer(head, 'download'),
      { name: 'kept.sram', shortened: false, trimmed: true, marks: false, replaced: false, renamed: false });
    assert.equal(kept.name, 'kept.sram', 'the name it downloads as');
    assert.equal(kept.blob.type, 'application/octet-stream');
    assert.deepEqual(new Uint8Array(await kept.blob.arrayBuffer()), Uint8Array.from([...head, ...image.slice(kHead)]));
    assert.equal(kept.whole, null, 'the Blob alone holds the copy');
    // A file too large to keep is read again for its rest: only the head is new.
    const large = new File([image], 'large.sram');
    const { image: notKept } = await readOf(large);
    Object.assign(notKept, { kept: false });
    notKept.offer(head, 'download');
    assert.equal(notKept.name, 'large.sram');
    assert.deepEqual(new Uint8Array(await notKept.blob.arrayBuffer()), Uint8Array.from([...head, ...image.slice(kHead)]));
    offer.releaseAll();
  });

  test('no two images on offer for download download under one name, as a file system that ignores case sees it', async () => {
    const read = async (name) => (await readOf(new File([bytes(9000, 9)], name))).image;
    const offered = async (name, way = 'download') => (await read(name)).offer(new Uint8Array(kHead), way);
    const first = await offered('save.sram');
    assert.deepEqual([first.name, first.renamed], ['save.sram', false]);
    const again = await offered('SAVE.sram');
    assert.deepEqual([again.name, again.renamed], ['SAVE (2).sram', true]);
    assert.deepEqual([(await offered('save.sram.')).name, (await offered('save.sram ')).name], ['save (3).sram', 'save (4).sram'],
      'names that download alike are told apart');
    assert.equal((await offered('save.sram', 'saving')).name, 'save.sram', 'saving over downloads nothing');
    offer.offered()[0].release();
    assert.deepEqual((await offered('Save.sram')), { name: 'Save.sram', shortened: false, trimmed: false, marks: false,
      replaced: false, renamed: false }, 'a name let go is free again');
    offer.releaseAll();
    assert.equal((await offered('save (2).sram')).renamed, false, 'cleared, every name is free');
    offer.releaseAll();
  });

  test('the images on offer, what they came to, and whether any is not yet taken', async () => {
    const read = async (name) => (await readOf(new File([bytes(9000, 8)], name))).image;
    const changes = offer.offerChanges();
    const first = await read('first.sram');
    const second = await read('second.sram');
    const saving = await read('saving.sram');
    first.offer(new Uint8Array(kHead), 'download');
    second.offer(new Uint8Array(kHead), 'download');
    saving.offer(new Uint8Array(kHead), 'saving');
    assert.deepEqual(offer.offered().map((image) => image.name), ['first.sram', 'second.sram', 'saving.sram']);
    assert.equal(offer.offerChanges(), changes + 2, 'what is on offer for download changed twice');
    first.take();
    second.take();
    assert.equal(offer.anyUntaken(), true, 'one still to save');
    saving.take();
    saving.release();
    assert.equal(offer.anyUntaken(), false);
    assert.equal(offer.offerChanges(), changes + 2, 'saving over changes nothing on offer for download');
    offer.releaseAll();
    assert.equal(offer.offerChanges(), changes + 4);
  });
});

describe('the repairs\' queue and the sizes of a choice', () => {
  test('tasks run one after another, even past one that fails, which is told', async () => {
    const failures = [];
    const queue = taskQueue((error) => failures.push(error.message));
    const ran = [];
    let finishFirst;
    queue.later(() => new Promise((resolve) => { finishFirst = () => { ran.push(1); resolve(); }; }));
    queue.later(async () => { ran.push(2); throw new Error('second'); });
    queue.later(async () => { ran.push(3); });
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(ran, [], 'the second waits for the first');
    finishFirst();
    await new Promise((resolve) => queue.later(async () => resolve()));
    assert.deepEqual(ran, [1, 2, 3]);
    assert.deepEqual(failures, ['second']);
  });

  test('a new round drops the tasks of the old one and tells the one running, whose failure is then not told', async () => {
    const failures = [];
    const queue = taskQueue((error) => failures.push(error.message));
    const ran = [];
    let running;
    let finish;
    queue.later((live) => new Promise((resolve, reject) => {
      running = live;
      finish = () => reject(new Error('late'));
    }));
    queue.later(async () => ran.push('dropped'));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(running(), true);
    queue.newRound();
    assert.equal(running(), false, 'told that its round is over');
    queue.later(async () => ran.push('new round'));
    finish();
    await new Promise((resolve) => queue.later(async () => resolve()));
    assert.deepEqual(ran, ['new round']);
    assert.deepEqual(failures, [], 'a failure of an old round is not told');
  });

  test('a new turn begins the queue anew, without waiting for a task that never ends', async () => {
    const queue = taskQueue(() => {});
    let stuck;
    queue.later((live) => { stuck = live; return new Promise(() => {}); });
    await new Promise((resolve) => setImmediate(resolve));
    queue.newTurn();
    assert.equal(stuck(), false);
    const ran = await new Promise((resolve) => queue.later(async (live) => resolve(live())));
    assert.equal(ran, true);
  });

  test('the sizes of a choice, a slice at a time, each slice after the page has had a task of its own', async () => {
    const count = 3 * kSizesAtOnce + 5;
    let asked = 0;
    const files = Array.from({ length: count }, (_, i) => (i === 7 ? null : {
      get size() { ++asked; return 100 + i; },
    }));
    const sizeOf = sizesWhenChosen(files);
    assert.equal(asked, kSizesAtOnce - 1, 'only the first slice at once (one is no file)');
    const sizes = await Promise.all(files.map((_, i) => sizeOf(i)));
    assert.deepEqual(sizes, files.map((file, i) => (file === null ? 0 : 100 + i)));
    assert.equal(asked, count - 1);
  });
});

describe('the page\'s modules', () => {
  const webDir = new URL('../../web/', import.meta.url);
  // The entries, the single file's and the app's, wire the page as they load.
  const modules = readdirSync(webDir).filter((name) => name.endsWith('.js') && !['page.js', 'app.js'].includes(name));

  test('every module but the entries loads without a page, and each exports what others use', async () => {
    assert.ok(modules.length >= 7, modules.join(', '));
    assert.equal(typeof globalThis.document, 'undefined', 'node has no DOM');
    for (const name of modules) {
      const exported = await import(new URL(name, webDir));
      assert.ok(Object.keys(exported).length > 0, `${name} exports nothing`);
    }
  });

  test('the WebAssembly\'s base64 decodes to its bytes', async () => {
    const { base64Bytes } = await import(new URL('data-blocks.js', webDir));
    const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 97) & 0xff);
    assert.deepEqual(base64Bytes(Buffer.from(bytes).toString('base64')), bytes);
    assert.deepEqual(base64Bytes(''), new Uint8Array(0));
  });
});

describe('the page\'s languages', () => {
  const { en } = tables;
  // The params by which any language's message chooses its form: the
  // page gives each a number.
  const choosers = new Set(tags.flatMap((tag) => Object.values(tables[tag].messages)
    .flatMap((message) => choicesOf(message).map(({ name }) => name))));
  const sample = (name) => (choosers.has(name) ? 3 : 'x.sram');

  test('the tables: English\'s among them, each under a tag the browser knows', () => {
    assert.ok(tags.includes('en'), tags.join(', '));
    for (const tag of tags) assert.deepEqual(Intl.getCanonicalLocales(tag), [tag], tag);
  });

  for (const tag of tags) {
    test(`${tag}: every message, in ICU MessageFormat, with English's params, in every plural form its rules give`, () => {
      const table = compile(sources[tag], tag);
      const categories = categoriesOf(tag);
      assert.deepEqual(Object.keys(table.messages).sort(), Object.keys(en.messages).sort());
      assert.ok(['ltr', 'rtl'].includes(table.dir), table.dir);
      assert.equal(typeof table.name, 'string');
      for (const pattern of ['two', 'start', 'middle', 'end']) assert.deepEqual(paramsOf(table.list[pattern]), ['0', '1'], pattern);
      for (const [key, message] of Object.entries(table.messages)) {
        assert.deepEqual(paramsOf(message), paramsOf(en.messages[key]), `${key}: its params`);
        for (const { name, kind, keys } of choicesOf(message)) {
          const own = keys.filter((key_) => !/^=\d+$/.test(key_));
          if (kind === 'plural') assert.deepEqual(own.sort(), [...categories].sort(), `${key}: the plural forms of ${name}`);
          else assert.ok(own.includes('other'), `${key}: ${name} has a case for every other value`);
        }
      }
    });
  }

  test('a plural form that the language\'s rules lack, or a brace of a message\'s own, fails the table', () => {
    const table = (message) => ({ ...sources.en, messages: { images: message } });
    assert.throws(() => compile(table('{count, plural, one {# image} few {# images} other {# images}}'), 'en'), /few/);
    assert.throws(() => compile(table('{$count}'), 'en'), /brace/);
    assert.doesNotThrow(() => compile(table('{count, plural, =0 {none} one {# image} other {# images}}'), 'en'));
  });

  test('the first of the browser\'s languages that the page has: the same tag, the same language of another region, then English', () => {
    const cases = [
      [['de-DE'], 'de'], [['pt-PT'], 'pt-BR'], [['PT-br'], 'pt-BR'], [['fr-CA', 'de'], 'fr'], [['sv', 'de-AT'], 'de'],
      [['sv'], 'en'], [[], 'en'], [['zh'], 'zh-CN'], [['zh-Hans-HK'], 'zh-CN'], [['zh-SG'], 'zh-CN'],
      [['en-GB', 'ja'], 'en'], [['ja-JP'], 'ja'], [['ru'], 'ru'], [['es-419'], 'es'], [['it-CH'], 'it'],
      [['ko-KR'], 'ko'], [['pl-PL'], 'pl'], [['ar-EG'], 'ar'], [['ar'], 'ar'], [['zh-TW'], 'zh-Hant'],
    ];
    for (const [wanted, chosen] of cases) assert.equal(chosenLanguage(tags, wanted), chosen, wanted.join(','));
  });

  test('Chinese in traditional characters is given the traditional table, never the simplified one', () => {
    const simplifiedOnly = tags.filter((tag) => tag !== 'zh-Hant');
    for (const tag of ['zh-TW', 'zh-HK', 'zh-MO', 'zh-Hant', 'zh-Hant-CN']) {
      assert.equal(chosenLanguage(tags, [tag, 'ja']), 'zh-Hant', tag);
      assert.equal(chosenLanguage(simplifiedOnly, [tag]), 'en', `${tag}, without the traditional table`);
      assert.equal(chosenLanguage(simplifiedOnly, [tag, 'ja']), 'ja', `${tag}, then Japanese, without the traditional table`);
    }
    for (const tag of ['zh', 'zh-CN', 'zh-SG', 'zh-Hans', 'zh-Hans-TW']) assert.equal(chosenLanguage(tags, [tag]), 'zh-CN', tag);
  });

  test('counts take each plural form of the language, and numbers its way of writing them', () => {
    const words = (tag) => wordingOf(tables, tag);
    const images = (tag, count) => words(tag).plain(['images', { count }]);
    // The words around the number: one, few and many.
    const russian = [1, 2, 5, 21, 22, 25].map((count) => images('ru', count).replace(/\d+/g, ''));
    assert.equal(new Set(russian.slice(0, 3)).size, 3, russian.join(' / '));
    assert.deepEqual(russian.slice(3), russian.slice(0, 3));
    for (const tag of ['en', 'de', 'fr', 'ja']) {
      const size = words(tag).plain(['refusedShort', { count: 4104, needed: 6144 }]);
      assert.ok(size.includes(new Intl.NumberFormat(tag).format(6144)), `${tag}: ${size}`);
    }
    assert.match(images('en', 1), /^1 image$/);
    assert.match(images('en', 1000), /^1,000 images$/);
    assert.match(words('de').plain(['refusedShort', { count: 4104, needed: 6144 }]), /6\.144/);
  });

  // A verb agrees with how many slots were wrong: a count the message
  // chooses by, beside the slots it names.
  test('a repair\'s verdict agrees with the number of slots it names, in the languages whose verbs do', () => {
    const found = (tag, wrong) => wordingOf(tables, tag).plain(verdicts.repaired(wrong).sentences[0]);
    const cases = [['de', / stand die falsche Prüfsumme\.$/, / standen die falschen Prüfsummen\.$/],
      ['fr', / contenait une somme /, / contenaient des sommes /], ['ru', / содержал неверную /, / содержали неверные /],
      ['pl', / miał błędną /, / miały błędne /], ['en', /carried the wrong checksum\.$/, /carried the wrong checksums\.$/]];
    for (const [tag, one, several] of cases) {
      assert.match(found(tag, [2]), one, tag);
      for (const wrong of [[1, 3], [1, 2, 3]]) assert.match(found(tag, wrong), several, `${tag}: ${wrong}`);
    }
  });

  test('a message chooses by any of its params, an exact value first, and # is the plural\'s number less its offset', () => {
    const table = compile({ ...sources.en, messages: {
      ...sources.en.messages,
      test: '{kind, select, folder {a folder} other {{n, plural, offset:1 =0 {none} =1 {{name}} one {{name} and # more} other {{name} and # more}}}}',
    } }, 'en');
    const words = wordingOf({ en: table }, 'en');
    const said = (params) => words.plain(['test', { name: 'a.sram', n: 0, kind: 'file', ...params }]);
    assert.equal(said({ kind: 'folder' }), 'a folder');
    assert.equal(said({ n: 0 }), 'none');
    assert.equal(said({ n: 1 }), 'a.sram');
    assert.equal(said({ n: 2 }), 'a.sram and 1 more');
    assert.equal(said({ n: 1001 }), 'a.sram and 1,000 more');
    assert.throws(() => words.plain(['test', { name: 'a.sram', kind: 'file' }]), /no param n/);
  });

  test('what a choice\'s cases share is held once, but for the plural\'s number, which stays in each', () => {
    const table = compile({ ...sources.en, messages: { ...sources.en.messages,
      test: '{count, plural, =0 {Chose {name}.} one {Chose # image, {name}.} other {Chose # images, {name}.}}' } }, 'en');
    assert.deepEqual(table.messages.test,
      ['Chose ', ['count', 'plural', { '=0': '', one: '{#} image, ', other: '{#} images, ' }], '{name}.']);
    const words = wordingOf({ en: table }, 'en');
    assert.deepEqual([0, 1, 3].map((count) => words.plain(['test', { count, name: 'a.sram' }])),
      ['Chose a.sram.', 'Chose 1 image, a.sram.', 'Chose 3 images, a.sram.']);
  });

  test('every message of every language words itself, its lists joined, a name given as it is', () => {
    const names = ['a.sram', 'b.sram', 'c.sram'];
    for (const tag of tags) {
      const words = wordingOf(tables, tag);
      for (const [key, message] of Object.entries(en.messages)) {
        const params = Object.fromEntries(paramsOf(message).map((name) => [name, sample(name)]));
        assert.doesNotThrow(() => words.plain([key, params]), `${tag}: ${key}`);
      }
      const listed = words.plain(['slots', { count: 3, numbers: { list: [1, 2, 3] } }]);
      for (const number of ['1', '2', '3']) assert.ok(listed.includes(number), `${tag}: ${listed}`);
      const named = words.plain(['namedUnread', { count: names.length, names: { list: names } }]);
      for (const name of names) assert.ok(named.includes(name), `${tag}: ${named}`);
    }
  });
});
