// Saving over an original, where the browser lets a page write a chosen
// file: the browser writes the repaired image to a copy of the file and
// swaps that in for it once it is closed; no browser writes a picked file
// where it lies. Write access is asked for a file, where the page does not
// hold it yet, when it is first saved ("Save all" asks for all of them at
// once); a folder's files are chosen with write access to all of them.
import { say, sayAttribute } from './language.js';
import { kLargestSavedOver, kMiB } from './limits.js';
import { element, announce, finish } from './results.js';
import * as verdicts from './verdicts.js';

const button = () => document.getElementById('save-all');
// The images to save over their originals, in the order they came:
// { handle, image, wrong, item }.
let toSave = [];
// Counts the lines beside the buttons, each of which has an id of its own.
let lines = 0;

function showButton() {
  button().hidden = toSave.length < 2;
  say(button(), ['saveAll', { count: toSave.length }]);
}

// Whether the page may write the file of `handle`, asking the user where
// it may not yet. Chromium lets a page ask only while the user's action
// that asks lasts (some 5 s), however many it asks at once.
async function allowedToWrite(handle) {
  return (await handle.queryPermission({ mode: 'readwrite' })) === 'granted' ||
    (await handle.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')) === 'granted';
}

// Writes one image over its original, `asked` what allowedToWrite said of
// it where it was asked already; says whether it was saved.
async function saveOver(saving, asked = allowedToWrite(saving.handle)) {
  const { handle, image, wrong, item } = saving;
  const line = item.querySelector('.saved');
  const done = (said) => {
    item.querySelector('button.save-over').remove();
    toSave = toSave.filter((other) => other !== saving);
    saving.said = said;
    say(line, said);
    showButton();
  };
  if (!(await asked)) {
    saving.said = verdicts.saveNotAllowed();
    say(line, saving.said);
    return false;
  }
  const now = await handle.getFile();
  if (now.size !== image.file.size || now.lastModified !== image.file.lastModified) {
    done(verdicts.saveChanged());
    return false;
  }
  const stream = await handle.createWritable();
  try {
    await stream.write(image.blob);
    await stream.close();
  } catch (error) {
    await stream.abort().catch(() => {});
    done(verdicts.saveFailed(error));
    return false;
  }
  done(verdicts.savedLine());
  image.take();
  image.release();
  finish(item, verdicts.saved(wrong));
  return true;
}

// A save of one image, and what came of it, told: its line beside the
// button says so too, but a screen reader still in the browser's prompt
// does not hear that line change.
async function saveOne(saving) {
  if (await saveOver(saving)) {
    announce(verdicts.savedOne(saving.handle.name));
  } else {
    announce(verdicts.ofOne(saving.handle.name, saving.said));
  }
}

// Saves each image still to save, one after another, and says once what
// they came to; those that "Clear results" took away meanwhile are left.
// Write access to every file is asked for at once, at the click: asked one
// after another, each once the one before was written, the later ones
// would be asked after the click no longer lets the page ask, and refused
// without a word to the user.
export async function saveAll() {
  const saving = [...toSave];
  const asked = saving.map(({ handle }) => allowedToWrite(handle));
  let savedCount = 0;
  let notSaved = 0;
  for (const [i, one] of saving.entries()) {
    if (!toSave.includes(one)) continue;
    if (await saveOver(one, asked[i])) ++savedCount; else ++notSaved;
  }
  announce(verdicts.savedSentence(savedCount, notSaved));
}

// Offers `image`, an image on offer repaired from the file of `handle`,
// for saving over its original in its result `item`, or says why it is not
// offered. Says whether it is offered.
export function offer(item, handle, image, wrong) {
  const line = element('p', 'save');
  item.append(line);
  if (image.size > kLargestSavedOver) {
    line.append(element('span', 'saved', verdicts.saveNotOffered(kLargestSavedOver / kMiB)));
    return false;
  }
  const saving = { handle, image, wrong, item };
  // The button names its file, and the line beside it, which says what
  // became of the save, describes it.
  const save = element('button', 'save-over', ['saveOverButton']);
  save.type = 'button';
  sayAttribute(save, 'aria-label', ['saveOverName', { name: handle.name }]);
  const said = element('span', 'saved');
  said.id = `saved-${++lines}`;
  save.setAttribute('aria-describedby', said.id);
  save.addEventListener('click', () => saveOne(saving));
  line.append(save, ' ', said);
  toSave.push(saving);
  showButton();
  return true;
}

export function clear() {
  toSave = [];
  showButton();
}
