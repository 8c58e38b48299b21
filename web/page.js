// The page around the tool: takes the images the user chooses or drops and
// repairs them one after another, each choice as one batch whose outcome
// the status line tells once; offers each repaired image as a download or,
// where the browser can, for saving over its original; and clears it all
// at once on "Clear results", dropping what was still to repair. The
// page's entry: its imports are the page's script, as the bundler joins it.
import { downloadName } from './names.js';
import * as shown from './results.js';
import * as language from './language.js';
import { changedSince, forgetKept, kKeptInAll, kLargestKept, kMiB, readRefused, repairedImage, runTool } from './run.js';
import * as saveOver from './save-over.js';
import * as words from './verdicts.js';
import * as zip from './zip.js';

const byId = (id) => document.getElementById(id);

// One task after another, whatever the last one did. "Clear results"
// starts a new round, and the page's return from the browser's cache a new
// turn: a task of an earlier round or turn is dropped when its turn comes,
// and the one running then is told by `live` that it is no longer.
let queue = Promise.resolve();
let round = 0;
let turn = 0;
function later(task) {
  const mine = { round, turn };
  const live = () => mine.round === round && mine.turn === turn;
  queue = queue.then(() => (live() ? task(live) : null))
    .catch((error) => { if (live()) shown.announce([['unexpected', { error: String(error) }]]); });
}

// The images still to repair, in their order: { name, item, repair, settle }.
const pending = new Set();
// The repaired images neither downloaded nor saved over their originals:
// leaving the page would lose them.
const untaken = new Set();

// The images of one choice or drop: once each has its result, the status
// says in one sentence what they all came to.
function batch(count, savingOver = false) {
  const outcomes = [];
  return (name, verdict) => {
    outcomes.push({ name, ...verdict });
    if (outcomes.length === count) shown.announce(words.batchSentence(outcomes, savingOver));
  };
}

// A task of its own, soon: a message to the page itself, which a hidden
// tab does not hold back as it does a timer.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// The size of each of `files` as it was when chosen, by its index. Chromium
// asks the disk for a file's size at its first use, in the page's own task
// (some 0.15 ms a file), which for a choice of a thousand would hold the page
// for as long; so they are taken a slice at a time, each in a task of its
// own, ahead of the repairs, which take far longer.
const kSizesAtOnce = 64;
function sizesWhenChosen(files) {
  const sizes = (slice) => slice.map((file) => (file === null ? 0 : file.size));
  const slices = [Promise.resolve(sizes(files.slice(0, kSizesAtOnce)))];
  for (let at = kSizesAtOnce; at < files.length; at += kSizesAtOnce) {
    const slice = files.slice(at, at + kSizesAtOnce);
    slices.push(slices[slices.length - 1].then(nextTask).then(() => sizes(slice)));
  }
  return (index) => slices[Math.floor(index / kSizesAtOnce)].then((taken) => taken[index % kSizesAtOnce]);
}

// The repair of `entry` in its turn: `repair` gives the verdict, which the
// box and the batch then take.
function repairInTurn(entry) {
  later(async (live) => {
    let verdict;
    try {
      verdict = await entry.repair(entry.item, live);
    } catch (error) {
      verdict = words.failed(error);
    }
    if (!live()) return;
    pending.delete(entry);
    shown.finish(entry.item, verdict);
    entry.settle(entry.name, verdict);
  });
}

// A box for the image `name` now, and its repair in its turn.
function repairLater(name, repair, settle) {
  const entry = { name, item: shown.add(name), repair, settle };
  pending.add(entry);
  repairInTurn(entry);
}

// Back from the browser's cache, the page is as it was left, but a read or
// a start of the tool that was under way may never end (Firefox): the
// queue begins anew, and every image not yet repaired is repaired again,
// in its order.
function resume() {
  ++turn;
  queue = Promise.resolve();
  for (const entry of pending) {
    shown.restart(entry.item);
    repairInTurn(entry);
  }
}

// Runs the tool on one image and shows what it found. Returns the verdict
// of an image that needs no repair or cannot have one, else the run and
// the slots it found wrong; null once the round is over.
async function examine(item, file, size, savingOver, live) {
  shown.started(item);
  const run = await runTool(file, size);
  if (!live()) return null;
  if (run.failure) return { verdict: words.unreadable(run.failure) };
  if (run.status !== 0) {
    shown.showText(item, file.name, run.text);
    return { verdict: words.refused(size, run.headSize, savingOver) };
  }
  shown.showSlots(item, file.name, words.slotRows(run.slots));
  const wrong = words.wrongSlots(run.slots);
  if (wrong.length === 0) {
    shown.showText(item, file.name, run.text);
    return { verdict: words.right() };
  }
  return { run, wrong };
}

// A repaired image offered as a download, under a name every system saves.
// One the page keeps no copy of is checked against the chosen file before
// each download.
async function repairAsDownload(item, file, size, live) {
  const found = await examine(item, file, size, false, live);
  if (found === null || found.verdict) return found && found.verdict;
  const download = downloadName(file.name);
  const { run } = found;
  const blob = repairedImage(file, run);
  const check = run.whole === null
    ? async () => ((await changedSince(file, run)) ? words.notDownloaded() : null)
    : null;
  const entry = { name: download.name, blob, check, taken: () => untaken.delete(entry) };
  untaken.add(entry);
  shown.offerDownload(item, download.name, blob, entry);
  zip.offer(entry);
  shown.showText(item, file.name, run.text);
  const notKept = run.whole === null ? { largest: kLargestKept / kMiB, inAll: kKeptInAll / kMiB } : null;
  return words.repaired(found.wrong, {
    notKept, download: download.shortened || download.trimmed ? download : null,
  });
}

async function repairForSaving(item, handle, live) {
  let file;
  try {
    file = await handle.getFile();
  } catch (error) {
    return words.unreadable(readRefused(error));
  }
  const found = await examine(item, file, file.size, true, live);
  if (found === null || found.verdict) return found && found.verdict;
  shown.showText(item, file.name, found.run.text);
  const entry = { taken: () => untaken.delete(entry) };
  if (saveOver.offer(item, handle, file, found.run, found.wrong, entry.taken)) untaken.add(entry);
  return words.toSave(found.wrong);
}

function clearResults() {
  ++round;
  pending.clear();
  untaken.clear();
  const dropped = shown.clear();
  zip.clear();
  saveOver.clear();
  forgetKept();
  shown.announce(words.clearedSentence(dropped));
  byId('images').focus();
}

// The page's controls, once it is known to be able to repair.
function wire() {
  const input = byId('images');
  input.addEventListener('change', () => {
    const files = Array.from(input.files);
    // The same file chosen again is a new choice.
    input.value = '';
    const settle = batch(files.length);
    const sizeOf = sizesWhenChosen(files);
    files.forEach((file, index) => {
      repairLater(file.name, async (item, live) => repairAsDownload(item, file, await sizeOf(index), live), settle);
    });
  });

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    // Entries must be taken while the drop event lasts.
    const dropped = [];
    for (const item of event.dataTransfer.items) {
      if (item.kind !== 'file') continue;
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      const file = item.getAsFile();
      dropped.push({ file, folder: file === null || (entry !== null && entry.isDirectory) });
    }
    const settle = batch(dropped.length);
    const sizeOf = sizesWhenChosen(dropped.map(({ file }) => file));
    dropped.forEach(({ file, folder }, index) => {
      const repair = folder ? async () => words.folder()
        : async (item, live) => repairAsDownload(item, file, await sizeOf(index), live);
      repairLater(file ? file.name : 'folder', repair, settle);
    });
  });

  byId('download-all').addEventListener('click', async () => {
    const making = await zip.downloadAll();
    if (making !== null) later(making);
  });
  byId('save-all').addEventListener('click', () => saveOver.saveAll());
  byId('clear').addEventListener('click', clearResults);

  window.addEventListener('pageshow', (event) => {
    if (event.persisted && pending.size > 0) resume();
  });
  // The browser's own warning, while a repaired image would be lost.
  window.addEventListener('beforeunload', (event) => {
    if (untaken.size === 0) return;
    event.preventDefault();
    event.returnValue = '';
  });

  if (typeof window.showOpenFilePicker === 'function') {
    byId('save-over-choice').hidden = false;
    const repairForSavingAll = (handles) => {
      const settle = batch(handles.length, true);
      for (const handle of handles) {
        repairLater(handle.name, (item, live) => repairForSaving(item, handle, live), settle);
      }
    };
    byId('save-over-files').addEventListener('click', async () => {
      repairForSavingAll(await window.showOpenFilePicker({ multiple: true }).catch(() => []));
    });
    byId('save-over-folder').addEventListener('click', async () => {
      // One grant for every file of the folder, asked while the click counts.
      const folder = await window.showDirectoryPicker({ mode: 'readwrite' }).catch(() => null);
      if (folder === null) return;
      const handles = [];
      for await (const handle of folder.values()) {
        if (handle.kind === 'file') handles.push(handle);
      }
      handles.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      repairForSavingAll(handles);
    });
  }
}

language.start(byId('language'));
// Checked before anything else: without it the page could only hang.
if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
  byId('unsupported').hidden = false;
} else {
  byId('choose').hidden = false;
  wire();
}
