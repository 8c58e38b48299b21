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
import { wordingOf } from '../../web/wording.js';
import { parse } from '@messageformat/parser';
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
  return combinations.flatMap((chosen, i) => [1234567, kName].map((text, j) => (i > 0 && j > 0 && texts.length === 0 ? null
    : { tag, key, source, params: { ...chosen, ...Object.fromEntries(texts.map((name) => [name, text])) } })))
    .filter((made) => made !== null);
}

describe('the page\'s words against the reference implementation of the format', () => {
  test('every message and list pattern of every table, with a spread of params, words as the reference words it', () => {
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
  });
});
