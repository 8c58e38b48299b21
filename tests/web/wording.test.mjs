// A message as the page words it, in node alone: the interpreter of the
// compiled tables (wording.js) against what the format says of choices,
// params and quoted braces; every message of every table, with a spread of
// params, against the format's reference implementation (ICU4J, run by
// ReferenceFormat.java); and the sentences the page composes from them, in
// every table.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { choicesOf, compileMessage, paramsOf } from '../../web/compile-tables.mjs';
import * as verdicts from '../../web/verdicts.js';
import { wordingOf } from '../../web/wording.js';
import { parse } from '@messageformat/parser';
import { composed } from './sentences.mjs';
import { compile, sources, tables, tags } from './tables.mjs';

// English's table with `messages` added, as the page would word it.
function withMessages(messages, tag = 'en') {
  const table = compile({ ...sources[tag], messages: { ...sources[tag].messages, ...messages } }, tag);
  return wordingOf({ ...tables, [tag]: table }, tag);
}

describe('a message as the format words it', () => {
  test('a select takes "other" for any value it has no case for, a name every object has included', () => {
    const words = withMessages({ test: '{kind, select, file {a file} folder {a folder} other {something else}}' });
    const said = (kind) => words.plain(['test', { kind }]);
    assert.equal(said('file'), 'a file');
    assert.equal(said('folder'), 'a folder');
    for (const kind of ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf', 'other', '']) {
      assert.equal(said(kind), 'something else', kind);
    }
    // A param or a message named so is none that is missing.
    assert.throws(() => words.plain(['test', {}]), /no param kind/);
    assert.throws(() => words.plain(['constructor']), /no message constructor/);
    const named = withMessages({ test: '{constructor} and {toString}' });
    assert.equal(named.plain(['test', { constructor: 'a', toString: 'b' }]), 'a and b');
    assert.throws(() => named.plain(['test', { constructor: 'a' }]), /no param toString/);
  });

  test('true, false and null choose as the words they are written as, and show as them', () => {
    const words = withMessages({
      test: '{on, select, true {on} false {off} other {unknown}}, {none, select, null {none} other {some}}: {on}',
    });
    assert.equal(words.plain(['test', { on: true, none: null }]), 'on, none: true');
    assert.equal(words.plain(['test', { on: false, none: 'x' }]), 'off, some: false');
    assert.equal(words.plain(['test', { on: 'true', none: 'null' }]), 'on, none: true');
  });

  test('a param is named as the format allows, in any script, and a name it refuses fails the build', () => {
    const words = withMessages({ test: '{имя}, {名前} and {été2}: {n, plural, one {# {ファイル}} other {# {ファイル}s}}' });
    assert.equal(words.plain(['test', { имя: 'a', 名前: 'b', été2: 'c', n: 2, ファイル: 'f' }]), 'a, b and c: 2 fs');
    assert.deepEqual(paramsOf(compileMessage(parse, '{имя} {n, plural, other {{été}}}', 'en')), ['n', 'été', 'имя']);
    for (const refused of ['{01}', '{#}', '{$x}', '{a b}', '{a-b}', 'x {n, plural, other {{#}}}']) {
      assert.throws(() => compileMessage(parse, refused, 'en'), Error, refused);
    }
  });

  test('a quoted brace is the message\'s own word, an unquoted one fails the build', () => {
    const words = withMessages({
      test: "'{'count'}' is '{a param}', it''s {n, plural, one {'{'#'}'} other {# '{x}'}}",
    });
    assert.equal(words.plain(['test', { n: 1 }]), "{count} is {a param}, it's {1}");
    assert.equal(words.plain(['test', { n: 3 }]), "{count} is {a param}, it's 3 {x}");
    for (const refused of ['a } b', "a '{' } b", '{n, plural, other {x } y}}']) {
      assert.throws(() => compileMessage(parse, refused, 'en'), Error, refused);
    }
  });

  test('a plural\'s form is that of its number less the offset, and # stands for that number', () => {
    const words = withMessages({
      test: '{n, plural, offset:1 =0 {nobody} =1 {{name}} one {{name} and # other} other {{name} and # others}}',
    });
    const said = (n) => words.plain(['test', { n, name: 'a.sram' }]);
    assert.deepEqual([0, 1, 2, 3, 1001].map(said),
      ['nobody', 'a.sram', 'a.sram and 1 other', 'a.sram and 2 others', 'a.sram and 1,000 others']);
    // Polish, whose forms differ for 1, 2 and 5: 22 less 1 is 21, "many".
    const polish = withMessages({ test: '{n, plural, offset:1 one {jeden} few {kilka} many {wiele} other {inne}}' }, 'pl');
    assert.deepEqual([2, 3, 6, 22, 23].map((n) => polish.plain(['test', { n }])), ['jeden', 'kilka', 'wiele', 'wiele', 'kilka']);
  });
});

// The reference implementation, as Debian installs it.
const kReference = '/usr/share/java/icu4j.jar';
const kFormatter = fileURLToPath(new URL('ReferenceFormat.java', import.meta.url));
const base64 = (text) => Buffer.from(String(text), 'utf8').toString('base64');
const fromBase64 = (text) => Buffer.from(text, 'base64').toString('utf8');

// The language of `tag` with the digits that node writes it with: which
// digits a language takes by default is data of a version of the
// languages' rules, not the wording of a message.
const withDigits = (tag) => `${tag}-u-nu-${new Intl.NumberFormat(tag).resolvedOptions().numberingSystem}`;

// Whether a language groups the digits of 1000 (Spanish, Polish and
// Italian write "1000" but "10 000") is also its number format's, which
// the reference takes otherwise than the browser: the digits are compared
// without their group marks.
const ungrouped = (text) => text && text.replace(/(?<=\d)[.,\u00a0\u202f\u066c](?=\d{3})/g, '');

// What the reference makes of each of `cases`, { tag, source, params }.
function referenceWords(cases) {
  const input = cases.map(({ tag, source, params }) => [withDigits(tag), source, ...Object.entries(params)
    .flatMap(([name, value]) => [name, typeof value === 'number' ? 'n' : 's', value])].map(base64).join(' '))
    .join('\n');
  const run = spawnSync('java', ['-cp', kReference, kFormatter], { input: `${input}\n`, maxBuffer: 1 << 28 });
  assert.equal(run.status, 0, `${run.error || ''}${run.stderr}`);
  return run.stdout.toString('utf8').trimEnd().split('\n')
    .map((line) => (line.startsWith('!') ? { refused: fromBase64(line.slice(1)) } : { text: fromBase64(line) }));
}

// Numbers that reach every plural form of every table's language, and
// grouped ones; a name with the format's own marks in it, which a param's
// value never is read for.
const kNumbers = [0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 19, 21, 22, 25, 100, 101, 102, 111, 1000, 1001, 6144, 1000000];
const kName = "it's {a}'#.sram";

// Each case of `source`, the message of `key` in the table of `tag`: each
// value of what it chooses by, and its other params each as a number and
// as a name.
function casesOf(tag, key, source, compiled) {
  const spreads = {};
  for (const { name, kind, keys } of choicesOf(compiled)) {
    spreads[name] = kind === 'select' ? [...new Set([...keys, 'constructor', 'unknown'])] : kNumbers;
  }
  const texts = paramsOf(compiled).filter((name) => !(name in spreads));
  const choosers = Object.keys(spreads);
  let combinations = [{}];
  for (const name of choosers) {
    combinations = combinations.flatMap((done) => spreads[name].map((value) => ({ ...done, [name]: value })));
  }
  const asTexts = texts.length === 0 ? [null] : [1234567, kName];
  return combinations.flatMap((chosen) => asTexts.map((text) =>
    ({ tag, key, source, params: { ...chosen, ...Object.fromEntries(texts.map((name) => [name, text])) } })));
}

describe('the page\'s words against the reference implementation of the format', () => {
  test('every message and list pattern of every table, with a spread of params, words as the reference words it', (t) => {
    assert.ok(existsSync(kReference), `${kReference} is missing: Debian's libicu4j-java (tools/install-packages)`);
    const cases = [];
    const words = {};
    for (const tag of tags) {
      const { list, messages } = sources[tag];
      const patterns = Object.fromEntries(Object.entries(list).map(([name, text]) => [`list.${name}`, text]));
      const all = { ...messages, ...patterns };
      const table = compile({ ...sources[tag], messages: all }, tag);
      words[tag] = wordingOf({ ...tables, [tag]: table }, tag);
      for (const [key, source] of Object.entries(all)) cases.push(...casesOf(tag, key, source, table.messages[key]));
    }
    const reference = referenceWords(cases);
    assert.equal(reference.length, cases.length);
    const differences = [];
    cases.forEach(({ tag, key, params }, i) => {
      const page = words[tag].plain([key, params]);
      const { text, refused } = reference[i];
      if (ungrouped(page) !== ungrouped(text)) differences.push(`${tag} ${key} ${JSON.stringify(params)}: page "${page}", reference ${refused ? `refuses: ${refused}` : `"${text}"`}`);
    });
    assert.deepEqual(differences.slice(0, 20), [], `${differences.length} of ${cases.length} differ`);
    assert.ok(cases.length > 5000, `${cases.length} cases`);
    t.diagnostic(`${cases.length} messages and params of ${tags.length} tables, as the reference words them`);
  });
});

describe('the sentences the page composes, in every table', () => {
  const wordings = Object.fromEntries(tags.map((tag) => [tag, wordingOf(tables, tag)]));
  // A text's own words, without the names and the browser's words given
  // as they are.
  const ownWords = (parts) => parts.filter((part) => typeof part === 'string').join('');
  // Each message that the page composes in `tag`, as its own words:
  // [what it is, text].
  const composedIn = (tag) => composed(wordings[tag]).flatMap(([what, sentences]) =>
    sentences.map((message) => [what, ownWords(wordings[tag].message(message))]));

  // Every verdict an image's result can show, and each line beside the
  // button that saves it over its original.
  const verdictsShown = () => [
    verdicts.repaired([2]), verdicts.toSave([1, 3]), verdicts.saved([2]), verdicts.right(),
    verdicts.refused(1, 6144, false), verdicts.refused(9000, 6144, true), verdicts.unreadable({ late: 60 }),
    ...['gone', 'denied', 'unsure', 'blocked', 'other'].map((cause) => verdicts.unreadable({ cause })),
    verdicts.unreadable({ got: 100, count: 9000 }), verdicts.folder(),
    verdicts.failed(Object.assign(new Error('x'), { name: 'WebAssemblyRefused' })),
    verdicts.failed(Object.assign(new Error('x'), { name: 'ToolLate', seconds: 60 })), verdicts.failed(new Error('x')),
    { sentences: [verdicts.notDownloaded()] },
    ...[verdicts.saveNotAllowed(), verdicts.saveChanged(), verdicts.saveFailed({ name: 'QuotaExceededError' }),
      verdicts.saveFailed(null), verdicts.savedLine()].map((line) => ({ sentences: [line] })),
  ];
  const kColon = /[:：]/g;

  // The messages that give a number with its unit, by the param that holds
  // it (or #): seconds, MiB, columns and bytes. A language may set the unit
  // after the number or, written without spaces, right beside it; never a
  // space at which a line could break between them. Those of `kUnits` hold
  // a unit after the number in every language; those of `kMaybeUnits` in
  // some ("6 144 octets" but "6,144 needed").
  const kUnits = [
    ['readLate', 'seconds'], ['toolLate', 'seconds'], ['refusedShort', 'count', { needed: 6144 }],
    ['notKept', 'largest', { inAll: 128 }], ['notKept', 'inAll', { largest: 64 }], ['saveOverNote', 'size'],
    ['zipTooLarge', 'size', { count: 3 }], ['saveNotOffered', 'size'], ['scrollCue', 'columns'],
  ];
  const kMaybeUnits = [['readShort', 'count', { got: 100 }], ['readShort', 'got', { count: 9000 }],
    ['refusedShort', 'needed', { count: 100 }]];
  // Numbers of every plural form, none of them a language's word.
  const kCounts = [5, 22, 101, 1001];
  // A space or a soft hyphen, but for the no-break spaces (which \s holds).
  const kBreaking = /^(?![\u00a0\u202f\u2007])[\s\u00ad]$/u;
  // What follows a number: a space or none, and the word after it (the
  // first character of a word written without spaces).
  const kAfter = /^(\s?)([\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}]|[\p{L}\p{M}]+)/u;

  for (const tag of tags) {
    test(`${tag}: a number and its unit are joined by a space at which no line breaks`, () => {
      const words = wordings[tag];
      const numbers = new Intl.NumberFormat(tag);
      const followed = (cases) => cases.flatMap(([key, param, others = {}]) => kCounts.map((count) => {
        const text = words.plain([key, { ...others, [param]: count }]);
        const at = text.indexOf(numbers.format(count));
        return { what: `${key}, ${param} ${count}`, text, after: at < 0 ? null : text.slice(at + numbers.format(count).length).match(kAfter) };
      }));
      // Each unit's words in this table, as its messages set them beside
      // the number: "seconds", "Sekunden", "секунд"…
      const units = new Set();
      for (const { what, text, after } of followed(kUnits)) {
        if (after === null) continue;
        units.add(after[2]);
        assert.doesNotMatch(after[1], kBreaking, `${tag}, ${what}: ${text}`);
      }
      assert.ok(units.size >= 4, `${tag}: the units ${[...units]}`);
      for (const { what, text, after } of followed(kMaybeUnits)) {
        if (after !== null && units.has(after[2])) assert.doesNotMatch(after[1], kBreaking, `${tag}, ${what}: ${text}`);
      }
      for (const [what, text] of composedIn(tag)) {
        for (const unit of units) {
          const apart = new RegExp(`\\d[\\s\\u00ad](?<![\\u00a0\\u202f\\u2007])${unit}(?![\\p{L}\\p{M}])`, 'u');
          assert.doesNotMatch(text, apart, `${tag}, ${what}: ${text}`);
        }
      }
    });
  }

  for (const tag of tags) {
    test(`${tag}: no sentence holds two colons, a name that heads a verdict included`, () => {
      const words = wordings[tag];
      for (const { sentences } of verdictsShown()) {
        const line = ownWords(words.sentences(verdicts.ofOne('a.sram', { sentences: sentences.slice(0, 1) })));
        assert.ok((line.match(kColon) || []).length <= 1, `${tag}: ${line}`);
      }
      for (const [what, text] of composedIn(tag)) {
        for (const sentence of text.split(/(?<=[.。!?！？])\s*/)) {
          assert.ok((sentence.match(kColon) || []).length <= 1, `${tag}, ${what}: ${sentence}`);
        }
      }
    });
  }

  // The messages of a failure, each of which opens with its mark.
  const kFailures = [['notRead', { reason: ['readFailed'] }], ['folder'], ['wasmRefused', { version: 97, tool: 'x' }],
    ['toolLate', { seconds: 60 }], ['failed', { error: 'x' }], ['refusedShort', { count: 100, needed: 6144 }],
    ['refusedTool'], ['notDownloaded', { reason: ['changed'] }], verdicts.saveNotAllowed(), verdicts.saveChanged(),
    verdicts.saveFailed({ name: 'QuotaExceededError' }), verdicts.saveFailed(null)];

  // Saving over the original, said with one verb in each language, its
  // stem: on the buttons, in the counts and in every failure.
  const kSavingOver = { ar: /ست[\u064e-\u0652]?بد/, de: /überschr/i, en: /sav(e|ing)/i, es: /sobrescri/i, fr: /remplac/i,
    it: /sovrascri/i, ja: /上書き/, ko: /덮어/, pl: /zastąp/i, 'pt-BR': /substitu/i, ru: /сохран.*поверх|поверх.*сохран|сохран/i,
    'zh-CN': /覆盖/, 'zh-Hant': /覆寫/ };
  const savingOver = () => [['saveOverFiles'], ['saveOverFolder'], ['saveAll', { count: 2 }], ['saveAll', { count: 5 }],
    ['saveOverButton'], ['saveOverName', { name: 'a.sram' }], ['saveBelow'], ['countUnsaved', { count: 3 }],
    ...verdicts.savedSentence(1, 1).flatMap(([, params]) => Object.values(params)), ...verdicts.savedSentence(0, 1),
    ...verdicts.savedSentence(0, 2), ...verdicts.savedSentence(3, 0), ...verdicts.savedOne('a.sram'), verdicts.saveNotAllowed(),
    verdicts.saveChanged(), verdicts.saveFailed({ name: 'QuotaExceededError' }), verdicts.saveFailed(null),
    verdicts.savedLine(), verdicts.saveNotOffered(64), ...verdicts.saved([2]).sentences, ['nothingToSave']];

  for (const tag of tags) {
    test(`${tag}: every failure opens with its mark; saving over is one verb throughout; the licences line quotes its button`, () => {
      const words = wordings[tag];
      for (const message of kFailures) assert.match(words.plain(message), /^✗ /, `${tag}: ${words.plain(message)}`);
      for (const message of savingOver()) assert.match(words.plain(message), kSavingOver[tag], `${tag}: ${words.plain(message)}`);
      const button = words.plain(['downloadAll']);
      const notices = words.plain(['noticesIntro', { product: 'Tavek-Pelmora', zipWriter: 'client-zip', button: ['downloadAll'] }]);
      assert.ok(notices.includes(button), `${tag}: ${notices}`);
    });

    test(`${tag}: two of something said as the language says "both", and the names of a list joined with its "and"`, () => {
      const words = wordings[tag];
      const digits = new Intl.NumberFormat(tag).format(2);
      for (const said of [['saveAll', { count: 2 }], ...verdicts.savedSentence(0, 2)]) {
        assert.ok(!words.plain(said).includes(digits), `${tag}: ${words.plain(said)}`);
      }
      // The table's own patterns, by hand: the start, then the end.
      const { list } = sources[tag];
      const three = list.start.replace('{0}', 'a.sram').replace('{1}', list.end.replace('{0}', 'b.sram').replace('{1}', 'c.sram'));
      const two = list.two.replace('{0}', 'a.sram').replace('{1}', 'b.sram');
      const texts = [verdicts.zipChanged(['a.sram', 'b.sram', 'c.sram']),
        verdicts.batchSentence(['a.sram', 'b.sram', 'c.sram', 'd.sram'].map((name, i) =>
          ({ name, state: i === 3 ? 'right' : 'refused', sentences: [] }))),
        [verdicts.chosenFiles([{ name: 'a.sram' }, { name: 'b.sram' }, { name: 'c.sram' }])]]
        .map((made) => words.plainSentences(made));
      for (const text of texts) assert.ok(text.includes(three), `${tag}: ${text} (${three})`);
      assert.ok(words.plainSentences(verdicts.zipChanged(['a.sram', 'b.sram'])).includes(two), `${tag}: ${two}`);
    });
  }

  // Where a language's words agree with how many things a list names.
  const kAgreeing = ['es', 'fr', 'it', 'pt-BR', 'ru'];
  for (const tag of kAgreeing) {
    test(`${tag}: the words before a list of names agree with one name or several`, () => {
      const words = wordings[tag];
      for (const key of ['namedRefused', 'namedUnread', 'namedFailed']) {
        const said = (count) => words.plain([key, { count, names: { list: ['x.sram'] } }]);
        assert.notEqual(said(1), said(3), `${tag}: ${key}: ${said(1)}`);
      }
    });
  }

  // Chinese and Japanese set no space between their own characters, nor
  // beside their own marks, whatever a name ends or begins with.
  const kSpaced = /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\u3000-\u303f\uff01-\uff60] +[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\u3000-\u303f\uff01-\uff60]|[\u3001\u3002\uff08\uff0c\uff1a\uff1b] | [\u3001\u3002\uff09\uff0c\uff1a\uff1b]/u;
  for (const tag of ['ja', 'zh-CN', 'zh-Hant']) {
    test(`${tag}: no space between two of the language's own characters or beside its marks`, () => {
      for (const [what, sentences] of composed(wordings[tag])) {
        const text = wordings[tag].plainSentences(sentences);
        assert.doesNotMatch(text, kSpaced, `${tag}, ${what}: ${text}`);
      }
    });
  }

  test('the folders of a drop are counted as folders, apart from its images, and never named as one of them', () => {
    const folder = (name) => ({ name, ...verdicts.folder() });
    const image = (state, name) => ({ name, state, sentences: [] });
    const drop = [folder('saves'), folder(verdicts.unnamedFolder), image('repaired', 'a.sram'), image('refused', 'b.sram'),
      image('unreadable', 'c.sram')];
    const english = wordings.en;
    assert.equal(english.plainSentences(verdicts.batchSentence(drop)),
      '3 images: 1 repaired, 1 refused, 1 not read. Refused: b.sram. Not read: c.sram. Neither folder is an image: drop the image files themselves.');
    // One image and a folder: the image by its verdict.
    assert.equal(english.plainSentences(verdicts.batchSentence([folder('saves'), { name: 'b.sram', ...verdicts.right() }])),
      'b.sram – ✓ Already right: nothing needed changing. The file you chose is fine as it is. ' +
      'The folder is not an image: drop the image files themselves.');
    for (const tag of tags) {
      const words = wordings[tag];
      const text = words.plainSentences(verdicts.batchSentence(drop));
      assert.ok(text.includes(words.plain(['images', { count: 3 }])), `${tag}: ${text}`);
      for (const name of ['saves', words.plain(verdicts.unnamedFolder)]) assert.ok(!text.includes(name), `${tag}: ${text}`);
      const dropped = words.plainSentences(verdicts.droppedItems([{ name: 'a.sram', folder: false }, { name: 'saves', folder: true }]));
      for (const name of ['a.sram', 'saves']) assert.ok(dropped.includes(name), `${tag}: ${dropped}`);
    }
  });
});
