// Saving over an original, where the browser lets a page write a chosen
// file: the browser writes the repaired image to a copy of the file and
// swaps that in for it once it is closed; no browser writes a picked file
// where it lies. Permission is asked for each file as it is saved.
import { say } from './language.js';
import { element, announce, finish } from './results.js';
import { kMiB, repairedImage } from './run.js';
import { saved, savedSentence } from './verdicts.js';

// Saving over makes the browser copy the whole file first.
export const kLargestSavedOver = 64 * kMiB;
const button = () => document.getElementById('save-all');
// The images to save over their originals, in the order they came.
let toSave = [];

function showButton() {
  button().hidden = toSave.length < 2;
  say(button(), ['saveAll', { count: toSave.length }]);
}

// Writes one image over its original; says whether it was saved.
async function saveOver(entry) {
  const { handle, file, run, wrong, item, taken } = entry;
  const line = item.querySelector('.saved');
  const done = (said) => {
    item.querySelector('button.save-over').remove();
    toSave = toSave.filter((other) => other !== entry);
    say(line, said);
    showButton();
  };
  const allowed = (await handle.queryPermission({ mode: 'readwrite' })) === 'granted' ||
    (await handle.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')) === 'granted';
  if (!allowed) {
    say(line, ['saveNotAllowed', { button: ['saveOverButton'] }]);
    return false;
  }
  const now = await handle.getFile();
  if (now.size !== file.size || now.lastModified !== file.lastModified) {
    done(['saveChanged']);
    return false;
  }
  const stream = await handle.createWritable();
  try {
    await stream.write(repairedImage(file, run));
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    done(['saveFailed', { error: error.name }]);
    return false;
  }
  done(['savedLine']);
  taken();
  finish(item, saved(wrong));
  return true;
}

async function saveOne(entry) {
  if (await saveOver(entry)) announce([['savedOne', { name: entry.handle.name }]]);
}

// Saves each image still to save, one after another, and says once what
// they came to; those that "Clear results" took away meanwhile are left.
export async function saveAll() {
  let savedCount = 0;
  let notSaved = 0;
  for (const entry of [...toSave]) {
    if (!toSave.includes(entry)) continue;
    if (await saveOver(entry)) ++savedCount; else ++notSaved;
  }
  announce(savedSentence(savedCount, notSaved));
}

// Offers the repaired image of `item` for saving over its original, or
// says why it is not offered; `taken` is told once it is saved. Says
// whether it is offered.
export function offer(item, handle, file, run, wrong, taken) {
  const line = element('p', 'save');
  item.append(line);
  if (file.size > kLargestSavedOver) {
    line.append(element('span', 'saved', ['saveNotOffered', { size: kLargestSavedOver / kMiB }]));
    return false;
  }
  const entry = { handle, file, run, wrong, item, taken };
  const save = element('button', 'save-over', ['saveOverButton']);
  save.type = 'button';
  save.addEventListener('click', () => saveOne(entry));
  line.append(save, ' ', element('span', 'saved'));
  toSave.push(entry);
  showButton();
  return true;
}

export function clear() {
  toSave = [];
  showButton();
}
