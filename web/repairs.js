// Each image's repair in its turn: its box at once, then, when its turn
// comes, the image read and the tool run on it, and its verdict, with the
// repaired image offered as a download or for saving over its original.
// Each choice, drop or pick is one batch, whose outcome the status line
// tells once; "Clear results" drops what was still to repair.
import * as downloads from './downloads.js';
import { kKeptInAll, kLargestKept, kMiB } from './limits.js';
import { readAndRun, readFailure, releaseAll } from './offer.js';
import { taskQueue } from './queue.js';
import * as results from './results.js';
import { toolLayout } from './run.js';
import * as saveOver from './save-over.js';
import { sizesWhenChosen } from './sizes.js';
import * as verdicts from './verdicts.js';
import { nextTask } from './waits.js';
import * as zip from './zip.js';

const queue = taskQueue((error) => results.announce(verdicts.unexpected(error)));

// The repairs still to come, in their order, each a waiting repair:
// { name, item, work, settle }, its image's name and box, the work that
// gives its verdict, and what its batch is told of that verdict.
const waiting = new Set();

// The images of one choice or drop: once each has its result, the status
// says in one sentence what they all came to.
function batch(count, savingOver = false) {
  const outcomes = [];
  return (name, verdict) => {
    outcomes.push({ name, ...verdict });
    if (outcomes.length === count) results.announce(verdicts.batchSentence(outcomes, savingOver));
  };
}

// A waiting repair's work in its turn: the verdict it gives goes to its
// box and its batch.
function repairInTurn(waitingRepair) {
  const { name, item, work, settle } = waitingRepair;
  queue.later(async (live) => {
    let verdict;
    try {
      verdict = await work(item, live);
    } catch (error) {
      verdict = verdicts.failed(error);
    }
    if (!live()) return;
    waiting.delete(waitingRepair);
    results.finish(item, verdict);
    settle(name, verdict);
  });
}

// A box for the image `name` now, and its repair, `work`, in its turn.
function repairLater(name, work, settle) {
  const waitingRepair = { name, item: results.add(name), work, settle };
  waiting.add(waitingRepair);
  repairInTurn(waitingRepair);
}

// The images of a choice whose boxes are still to come, and their count:
// a choice gets its boxes a slice at a time, each slice in a task of its
// own, the first at once. A box costs the page some 0.1 ms, so that the
// boxes of ten thousand images at once would hold it for a second or more.
// "Clear results" drops those still to come with the rest.
const kBoxesAtOnce = 50;
let unboxed = 0;
let choices = 0;

// The image `i` of `count`, named `nameOf(i)`, repaired by `workOf(i)`, each
// in its turn, their batch told by `settle`.
function repairEach(count, nameOf, workOf, settle) {
  const choice = choices;
  unboxed += count;
  const slice = (from) => {
    if (choice !== choices) return;
    const to = Math.min(count, from + kBoxesAtOnce);
    for (let i = from; i < to; ++i) repairLater(nameOf(i), workOf(i), settle);
    unboxed -= to - from;
    if (to < count) nextTask().then(() => slice(to));
  };
  slice(0);
}

// Back from the browser's cache, the page is as it was left, but a read or
// a start of the tool that was under way may never end (Firefox): the
// queue begins anew, and every image not yet repaired is repaired again,
// in its order.
export function resume() {
  if (waiting.size === 0) return;
  queue.newTurn();
  for (const waitingRepair of waiting) {
    results.restart(waitingRepair.item);
    repairInTurn(waitingRepair);
  }
}

// Reads one image, runs the tool on it and shows what it found. Returns
// { verdict } for an image that needs no repair or cannot have one, else
// { image, run, wrong }: the image to offer, the run and the slots it found
// wrong; null once the round is over.
async function examine(item, file, size, savingOver, live) {
  results.started(item);
  const found = await readAndRun(file, size, live);
  if (!live()) {
    if (found !== null && found.image) found.image.release();
    return null;
  }
  if (found.failure) return { verdict: verdicts.unreadable(found.failure) };
  const { image, run } = found;
  if (run.status !== 0) {
    image.release();
    results.showText(item, file.name, run.text);
    return { verdict: verdicts.refused(size, (await toolLayout()).headSize, savingOver) };
  }
  results.showSlots(item, file.name, verdicts.slotRows(run.slots));
  const wrong = verdicts.wrongSlots(run.slots);
  if (wrong.length === 0) {
    image.release();
    results.showText(item, file.name, run.text);
    return { verdict: verdicts.right() };
  }
  return { image, run, wrong };
}

// A repaired image offered as a download, under a name every system saves.
async function repairAsDownload(item, file, size, live) {
  const found = await examine(item, file, size, false, live);
  if (found === null || found.verdict) return found && found.verdict;
  const { image, run, wrong } = found;
  const download = image.offer(run.head, 'download');
  downloads.offer(item, image);
  zip.offerChanged();
  results.showText(item, file.name, run.text);
  const notKept = image.kept ? null : { largest: kLargestKept / kMiB, inAll: kKeptInAll / kMiB };
  return verdicts.repaired(wrong, { notKept, download });
}

async function repairForSaving(item, handle, live) {
  let file;
  try {
    file = await handle.getFile();
  } catch (error) {
    return verdicts.unreadable(readFailure(error));
  }
  const found = await examine(item, file, file.size, true, live);
  if (found === null || found.verdict) return found && found.verdict;
  const { image, run, wrong } = found;
  results.showText(item, file.name, run.text);
  image.offer(run.head, 'saving');
  if (!saveOver.offer(item, handle, image, wrong)) image.release();
  return verdicts.toSave(wrong);
}

// The files of one choice, each repaired in its turn.
export function chosen(files) {
  const settle = batch(files.length);
  const sizeOf = sizesWhenChosen(files);
  repairEach(files.length, (index) => files[index].name,
    (index) => async (item, live) => repairAsDownload(item, files[index], await sizeOf(index), live), settle);
}

// The items of one drop, each { file, name, folder }: a folder is no image.
export function dropped(items) {
  const settle = batch(items.length);
  const sizeOf = sizesWhenChosen(items.map(({ file }) => file));
  repairEach(items.length, (index) => items[index].name, (index) => {
    const { file, folder } = items[index];
    return folder ? async () => verdicts.folder()
      : async (item, live) => repairAsDownload(item, file, await sizeOf(index), live);
  }, settle);
}

// The files of `handles`, picked for saving over, each repaired in its turn.
export function forSaving(handles) {
  const settle = batch(handles.length, true);
  repairEach(handles.length, (index) => handles[index].name,
    (index) => (item, live) => repairForSaving(item, handles[index], live), settle);
}

// "Download all", made in its turn, after the repairs before it.
export async function downloadAll() {
  const making = await zip.downloadAll();
  if (making !== null) queue.later(making);
}

export function clearResults() {
  queue.newRound();
  ++choices;
  waiting.clear();
  const dropped = results.clear() + unboxed;
  unboxed = 0;
  downloads.clear();
  releaseAll();
  zip.offerChanged();
  saveOver.clear();
  results.announce(verdicts.clearedSentence(dropped));
}
