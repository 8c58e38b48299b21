// Every sentence the page makes, in a language beside English, for whoever
// reads a table as its readers would: each element's words, then the
// verdicts and the status line's sentences as the page puts them
// together, for one, two and several slots, images, names and bytes.
//
// node tests/web/sentences.mjs TAG
import { readFileSync } from 'node:fs';

import * as verdicts from '../../web/verdicts.js';
import { wordingOf } from '../../web/wording.js';
import { sources, tables, tags } from './tables.mjs';

const tag = process.argv[2];
if (!tags.includes(tag)) {
  console.error(`usage: node sentences.mjs TAG, TAG one of ${tags.join(', ')}`);
  process.exit(2);
}

// The messages that the page's elements name in data-words, with their
// params as the template gives them.
const template = readFileSync(new URL('../../web/page.html', import.meta.url), 'utf8');
const elements = [...template.matchAll(/data-words="(\w+)"(?: data-params='([^']*)')?/g)]
  .map(([, key, params]) => [key, params ? JSON.parse(params.replace('@VERSION@', '1.0.0').replace('@LARGEST_SAVED@', '64')) : {}]);

const outcome = (state, name) => ({ name, state, sentences: [] });
const batch = (...states) => verdicts.batchSentence(states.map((state, i) => outcome(state, `image-${i + 1}.sram`)));
const many = (count, state) => Array.from({ length: count }, (_, i) => outcome(state, `b-${i + 1}.sram`));
const error = (name) => Object.assign(new Error('x'), { name });

// Each entry: [what it is, the sentences or message].
const made = [
  ...elements.map(([key, params]) => [`the page: ${key}`, [[key, params]]]),
  ...[[1], [1, 3], [1, 2, 3]].map((wrong) => [`repaired, slots ${wrong}`, verdicts.repaired(wrong).sentences]),
  ['repaired, not kept, shortened', verdicts.repaired([2], { notKept: { largest: 64, inAll: 128 },
    download: { name: 'a-very-long-name.sram', shortened: true, trimmed: false } }).sentences],
  ['repaired, trimmed', verdicts.repaired([2], { download: { name: 'save.sram', shortened: false, trimmed: true } }).sentences],
  ['renamed beside another of its name', [['renamed', { name: 'save (2).sram' }]]],
  ['its direction marks dropped', [['bidiDropped', { name: 'aexe.sram' }]]],
  ...[[2], [1, 3]].map((wrong) => [`to save, slots ${wrong}`, verdicts.toSave(wrong).sentences]),
  ...[[2], [1, 3], [1, 2, 3]].map((wrong) => [`saved, slots ${wrong}`, verdicts.saved(wrong).sentences]),
  ['right', verdicts.right().sentences],
  ...[[1, 6144], [4104, 6144]].map(([size, needed]) =>
    [`refused, ${size} bytes`, verdicts.refused(size, needed, false).sentences]),
  ['refused by the tool, saving over', verdicts.refused(9000, 6144, true).sentences],
  ...[{ late: 60 }, { cause: 'gone' }, { cause: 'denied' }, { cause: 'unsure' }, { cause: 'blocked' }, { cause: 'other' },
    { got: 100, count: 9000 }, { got: 0, count: 1 }]
    .map((failure) => [`not read: ${JSON.stringify(failure)}`, verdicts.unreadable(failure).sentences]),
  ['a folder', verdicts.folder().sentences],
  ['a folder\'s name in a batch', verdicts.batchSentence([outcome('unreadable', verdicts.unnamedFolder),
    outcome('repaired', 'a.sram')])],
  ...[['a.sram'], ['a.sram', 'b.sram'], Array.from({ length: 8 }, (_, i) => `c-${i}.sram`)]
    .map((names) => [`chosen, ${names.length}`, [verdicts.chosenFiles(names.map((name) => ({ name })))]]),
  ['the WebAssembly refused', verdicts.failed(error('WebAssemblyRefused')).sentences],
  ['the tool late', verdicts.failed(Object.assign(error('ToolLate'), { seconds: 60 })).sentences],
  ['a failure', verdicts.failed(new TypeError('x is not a function')).sentences],
  ['not downloaded', [verdicts.notDownloaded()]],
  ['a lone image', verdicts.batchSentence([{ name: 'a.sram', ...verdicts.right() }])],
  ['a batch', batch('repaired', 'right', 'refused')],
  ['a batch', batch('repaired', 'repaired', 'unreadable', 'failed')],
  ['a batch', batch('right', 'right')],
  ['a batch, saving over', verdicts.batchSentence([outcome('repaired', 'a.sram'), outcome('right', 'b.sram')], true)],
  ['a batch of 200', verdicts.batchSentence([...many(190, 'repaired'), ...many(10, 'unreadable')])],
  ['a batch of 21', verdicts.batchSentence([...many(1, 'repaired'), ...many(20, 'refused')])],
  ...[0, 1, 2, 5, 164].map((count) => [`cleared, ${count} dropped`, verdicts.clearedSentence(count)]),
  ...[[2, 0], [1, 1], [0, 1], [0, 2], [5, 3], [1, 0]].map(([saved, notSaved]) =>
    [`saved all: ${saved} saved, ${notSaved} not`, verdicts.savedSentence(saved, notSaved)]),
  ['saved one', verdicts.savedOne('a.sram')],
  ...[verdicts.saveNotAllowed(), verdicts.saveChanged(), verdicts.saveFailed(error('QuotaExceededError')),
    verdicts.savedLine(), verdicts.saveNotOffered(64)].map((message) => ['beside the save button', [message]]),
  ...[1, 2, 5].map((count) => [`zip being saved, ${count}`, verdicts.zipSaving('repaired-images.zip', count)]),
  ...[1, 3].map((count) => [`zip saved, ${count}`, verdicts.zipSaved('repaired-images.zip', count)]),
  ...[1, 3].map((count) => [`zip too large, ${count}`, verdicts.zipTooLarge(count, 195)]),
  ['zip not picked', verdicts.zipNotPicked()],
  ['zip not saved', verdicts.zipNotSaved(error('NotAllowedError'))],
  ['zip failed', verdicts.zipFailed(error('TypeError'))],
  ...[['a.sram'], ['a.sram', 'b.sram', 'c.sram']].map((names) => [`zip changed, ${names.length}`, verdicts.zipChanged(names)]),
  ...[0, 1, 2, 3, 5, 11, 21, 22, 25, 100, 1000].map((count) => [`images, ${count}`, [['images', { count }]]]),
  ...[1, 2, 5].map((count) => [`the zip link, ${count}`, [['zipLink', { name: 'repaired-images.zip', count }]]]),
  ...[1, 2, 5].map((count) => [`"Save all", ${count}`, [['saveAll', { count }]]]),
  ['labels', [['consoleLabel', { name: 'a.sram' }], ['slotsLabel', { name: 'a.sram' }], ['downloadLink', { name: 'a.sram' }],
    ['saveOverButton'], ['saveOverName', { name: 'a.sram' }], ['scrollCue', { columns: 80 }], ['zipName'],
    ['languageApply']]],
  ['the slot table', [['tableCaption', { name: 'a.sram' }], ['headSlot'], ['headCarried'], ['headOught'], ['headStatus'],
    ['slotRight'], ['slotWrong']]],
];

const english = wordingOf(tables, 'en');
const wording = wordingOf(tables, tag);
for (const [what, sentences] of made) {
  console.log(`# ${what}`);
  console.log(`  en:     ${english.plainSentences(sentences)}`);
  if (tag !== 'en') console.log(`  ${tag.padEnd(6)}  ${wording.plainSentences(sentences)}`);
}
// Keys no entry above reached are listed, so that no message goes unread.
const reached = new Set(JSON.stringify(made).match(/"[A-Za-z]+"/g).map((key) => key.slice(1, -1)));
const unread = Object.keys(sources.en.messages).filter((key) => !reached.has(key));
if (unread.length > 0) console.log(`# messages not composed above (read them in the table): ${unread.join(', ')}`);
