// Every sentence the page makes, in a language beside English, for whoever
// reads a table as its readers would: each element's words, then the
// verdicts and the status line's sentences as the page puts them
// together, for one, two and several slots, images, names and bytes. The
// tests read the same sentences of every table (composed, below).
//
// node tests/web/sentences.mjs TAG
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

import * as verdicts from '../../web/verdicts.js';
import { wordingOf } from '../../web/wording.js';
import { sources, tables, tags } from './tables.mjs';

// The messages that the page's elements name in data-words, with their
// params as the template gives them.
const template = readFileSync(new URL('../../web/page.html', import.meta.url), 'utf8');
const elements = [...template.matchAll(/data-words="(\w+)"(?: data-params='([^']*)')?/g)]
  .map(([, key, params]) => [key, params ? JSON.parse(params.replace('@VERSION@', '1.0.0').replace('@LARGEST_SAVED@', '64')) : {}]);

const outcome = (state, name) => ({ name, state, sentences: [] });
const batch = (...states) => verdicts.batchSentence(states.map((state, i) => outcome(state, `image-${i + 1}.sram`)));
const many = (count, state) => Array.from({ length: count }, (_, i) => outcome(state, `b-${i + 1}.sram`));
const error = (name) => Object.assign(new Error('x'), { name });
const folder = (name) => ({ name, ...verdicts.folder() });
const names = (count) => Array.from({ length: count }, (_, i) => `c-${i + 1}.sram`);

// Each entry: [what it is, the sentences], as `words`, a language's
// wording, composes them: the zip is named in the language, as the page
// names it.
export const composed = (words, zip = words.plain(['zipName'])) => [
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
  ['a folder dropped alone', verdicts.batchSentence([folder('saves')])],
  ['a folder and an image dropped', verdicts.batchSentence([folder('saves'), { name: 'a.sram', ...verdicts.right() }])],
  ['folders and images dropped', verdicts.batchSentence([folder('saves'), folder(verdicts.unnamedFolder),
    outcome('repaired', 'a.sram'), outcome('refused', 'b.sram')])],
  ['two folders dropped', verdicts.batchSentence([folder('saves'), folder('old')])],
  ...[['a.sram'], ['a.sram', 'b.sram'], names(8)]
    .map((chosen) => [`chosen, ${chosen.length}`, [verdicts.chosenFiles(chosen.map((name) => ({ name })))]]),
  ...[[['a.sram'], []], [names(3), []], [['a.sram'], ['saves']], [names(2), ['saves', 'old']], [[], ['saves']],
    [[], [verdicts.unnamedFolder]], [names(7), ['photos', 'old', 'misc']]]
    .map(([files, folders]) => [`dropped, ${files.length} files and ${folders.length} folders`,
      verdicts.droppedItems([...files.map((name) => ({ name, folder: false })), ...folders.map((name) => ({ name, folder: true }))])]),
  ['the WebAssembly refused', verdicts.failed(error('WebAssemblyRefused')).sentences],
  ['the tool late', verdicts.failed(Object.assign(error('ToolLate'), { seconds: 60 })).sentences],
  ['a failure', verdicts.failed(new TypeError('x is not a function')).sentences],
  ['not downloaded', [verdicts.notDownloaded()]],
  ['a lone image', verdicts.batchSentence([{ name: 'a.sram', ...verdicts.right() }])],
  ['a batch, one refused', batch('repaired', 'right', 'refused')],
  ['a batch, three refused', batch('repaired', 'refused', 'refused', 'refused')],
  ['a batch', batch('repaired', 'repaired', 'unreadable', 'failed')],
  ['a batch, two of each', batch('unreadable', 'failed', 'unreadable', 'failed')],
  ['a batch', batch('right', 'right')],
  ['a batch, saving over', verdicts.batchSentence([outcome('repaired', 'a.sram'), outcome('right', 'b.sram')], true)],
  ['a batch of 200', verdicts.batchSentence([...many(190, 'repaired'), ...many(10, 'unreadable')])],
  ['a batch of 21', verdicts.batchSentence([...many(1, 'repaired'), ...many(20, 'refused')])],
  ['a batch of 7', verdicts.batchSentence([...many(1, 'repaired'), ...many(6, 'unreadable')])],
  ...[0, 1, 2, 5, 164].map((count) => [`cleared, ${count} dropped`, verdicts.clearedSentence(count)]),
  ...[[2, 0], [1, 1], [0, 1], [0, 2], [5, 3], [1, 0]].map(([saved, notSaved]) =>
    [`saved all: ${saved} saved, ${notSaved} not`, verdicts.savedSentence(saved, notSaved)]),
  ['saved one', verdicts.savedOne('a.sram')],
  ...[verdicts.saveNotAllowed(), verdicts.saveChanged(), verdicts.saveFailed(error('QuotaExceededError')),
    verdicts.savedLine(), verdicts.saveNotOffered(64)].map((message) => ['beside the save button', [message]]),
  ...[1, 2, 5].map((count) => [`zip being saved, ${count}`, verdicts.zipSaving(zip, count)]),
  ...[1, 2, 3].map((count) => [`zip saved, ${count}`, verdicts.zipSaved(zip, count)]),
  ...[1, 2, 3].map((count) => [`zip too large, ${count}`, verdicts.zipTooLarge(count, 195)]),
  ['zip not picked', verdicts.zipNotPicked()],
  ['zip not saved', verdicts.zipNotSaved(error('NotAllowedError'))],
  ['zip failed', verdicts.zipFailed(error('TypeError'))],
  ...[['a.sram'], ['a.sram', 'b.sram'], ['a.sram', 'b.sram', 'c.sram'], names(6), names(7)]
    .map((changed) => [`zip changed, ${changed.length}`, verdicts.zipChanged(changed)]),
  ...[0, 1, 2, 3, 5, 11, 21, 22, 25, 100, 1000].map((count) => [`images, ${count}`, [['images', { count }]]]),
  ...[1, 2, 5].map((count) => [`the zip link, ${count}`, [['zipLink', { name: zip, count }]]]),
  ...[2, 5].map((count) => [`"Save all", ${count}`, [['saveAll', { count }]]]),
  ['labels', [['consoleLabel', { name: 'a.sram' }], ['slotsLabel', { name: 'a.sram' }], ['downloadLink', { name: 'a.sram' }],
    ['saveOverButton'], ['saveOverName', { name: 'a.sram' }], ['scrollCue', { columns: 80 }], ['zipName'],
    ['languageApply']]],
  ['the slot table', [['tableCaption', { name: 'a.sram' }], ['headSlot'], ['headCarried'], ['headOught'], ['headStatus'],
    ['slotRight'], ['slotWrong']]],
  ['a nameless item\'s heading', [verdicts.unnamedFolder]],
];

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const tag = process.argv[2];
  if (!tags.includes(tag)) {
    console.error(`usage: node sentences.mjs TAG, TAG one of ${tags.join(', ')}`);
    process.exit(2);
  }
  const english = wordingOf(tables, 'en');
  const wording = wordingOf(tables, tag);
  const inEnglish = composed(english);
  composed(wording).forEach(([what, sentences], i) => {
    console.log(`# ${what}`);
    console.log(`  en:     ${english.plainSentences(inEnglish[i][1])}`);
    if (tag !== 'en') console.log(`  ${tag.padEnd(6)}  ${wording.plainSentences(sentences)}`);
  });
  // Keys no entry above reached are listed, so that no message goes unread.
  const reached = new Set(JSON.stringify(inEnglish).match(/"[A-Za-z]+"/g).map((key) => key.slice(1, -1)));
  const unread = Object.keys(sources.en.messages).filter((key) => !reached.has(key));
  if (unread.length > 0) console.log(`# messages not composed above (read them in the table): ${unread.join(', ')}`);
}
