// The page around the tool: takes the images the user chooses or drops and
// repairs them one after another, each choice as one batch whose outcome
// the status line tells once; offers each repaired image as a download or,
// where the browser can, for saving over its original; and clears it all
// at once on "Clear results", dropping what was still to repair. The
// page's entry: its imports are the page's script, as the bundler joins it.
import { downloadName } from './names.js';
import * as shown from './results.js';
import { kMiB, kLargestKept, runTool, repairedImage } from './run.js';
import * as saveOver from './save-over.js';
import * as words from './verdicts.js';
import * as zip from './zip.js';

const byId = (id) => document.getElementById(id);

// One task after another, whatever the last one did. "Clear results"
// starts a new round: a task of an earlier round is dropped when its turn
// comes, and the one running then is told by `live` that it is no longer.
let queue = Promise.resolve();
let round = 0;
function later(task) {
  const mine = round;
  const live = () => mine === round;
  queue = queue.then(() => (live() ? task(live) : null))
    .catch((error) => { if (live()) shown.announce(`Unexpected failure: ${error}`); });
}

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

// A box for the image `name` now, and its repair in its turn: `repair`
// gives the verdict, which the box and the batch then take.
function repairLater(name, repair, settle) {
  const item = shown.add(name);
  later(async (live) => {
    let verdict;
    try {
      verdict = await repair(item, live);
    } catch (error) {
      verdict = words.failed(error);
    }
    if (!live()) return;
    shown.finish(item, verdict);
    settle(name, verdict);
  });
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
  shown.showSlots(item, words.slotRows(run.slots));
  const wrong = words.wrongSlots(run.slots);
  if (wrong.length === 0) {
    shown.showText(item, file.name, run.text);
    return { verdict: words.right() };
  }
  return { run, wrong };
}

// A repaired image offered as a download, under a name every system saves.
async function repairAsDownload(item, file, size, live) {
  const found = await examine(item, file, size, false, live);
  if (found === null || found.verdict) return found && found.verdict;
  const { name, shortened } = downloadName(file.name);
  const blob = repairedImage(file, found.run);
  shown.offerDownload(item, name, blob);
  zip.offer(name, blob);
  shown.showText(item, file.name, found.run.text);
  const largestKept = found.run.whole === null ? kLargestKept / kMiB : 0;
  return words.repaired(found.wrong, { largestKept, shortened });
}

async function repairForSaving(item, handle, live) {
  let file;
  try {
    file = await handle.getFile();
  } catch (error) {
    return words.unreadable(`the browser could not open this file (it reported ${error.name})`);
  }
  const found = await examine(item, file, file.size, true, live);
  if (found === null || found.verdict) return found && found.verdict;
  shown.showText(item, file.name, found.run.text);
  saveOver.offer(item, handle, file, found.run, found.wrong);
  return words.toSave(found.wrong);
}

function clearResults() {
  ++round;
  const dropped = shown.clear();
  zip.clear();
  saveOver.clear();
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

  byId('download-all').addEventListener('click', () => later(zip.downloadAll));
  byId('save-all').addEventListener('click', () => saveOver.saveAll());
  byId('clear').addEventListener('click', clearResults);

  if (typeof window.showOpenFilePicker === 'function') {
    byId('largest-saved').textContent = `${saveOver.kLargestSavedOver / kMiB} MiB`;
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

// Checked before anything else: without it the page could only hang.
if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
  byId('unsupported').hidden = false;
} else {
  byId('choose').hidden = false;
  wire();
}
