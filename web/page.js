// The page's entry: wires its elements to the modules that do the work
// (the chooser, drops and the pickers to repairs.js, the buttons to
// "Download all", "Save all" and "Clear results", the browser's warning
// before leaving to the images not yet taken), once it is known that the
// browser can repair, which it exports for the app's entry (app.js). Its
// imports are the page's script, as the bundler joins it.
import * as language from './language.js';
import { anyUntaken } from './offer.js';
import * as repairs from './repairs.js';
import * as saveOver from './save-over.js';
import * as verdicts from './verdicts.js';

const byId = (id) => document.getElementById(id);

// The chooser is a button of the page's own, in the page's words, which
// opens the browser's file input, hidden: the browser would draw that in
// its own language, and name its files in its own.
function wireChooser() {
  const input = byId('images');
  byId('choose-images').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const files = Array.from(input.files);
    // The same file chosen again is a new choice.
    input.value = '';
    if (files.length === 0) return;
    language.say(byId('chosen'), verdicts.chosenFiles(files));
    repairs.chosen(files);
  });
}

function wireDrops() {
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
    const items = [];
    for (const item of event.dataTransfer.items) {
      if (item.kind !== 'file') continue;
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      const file = item.getAsFile();
      const name = file !== null ? file.name : entry !== null ? entry.name : verdicts.unnamedFolder;
      items.push({ file, name, folder: file === null || (entry !== null && entry.isDirectory) });
    }
    if (items.length === 0) return;
    language.saySentences(byId('chosen'), verdicts.droppedItems(items));
    repairs.dropped(items);
  });
}

// Where the browser lets a page write a file the user picks.
function wireSavingOver() {
  if (typeof window.showOpenFilePicker !== 'function') return;
  byId('save-over-choice').hidden = false;
  byId('save-over-files').addEventListener('click', async () => {
    repairs.forSaving(await window.showOpenFilePicker({ multiple: true }).catch(() => []));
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
    repairs.forSaving(handles);
  });
  byId('save-all').addEventListener('click', () => saveOver.saveAll());
}

function wire() {
  wireChooser();
  wireDrops();
  wireSavingOver();
  byId('download-all').addEventListener('click', repairs.downloadAll);
  byId('clear').addEventListener('click', () => {
    repairs.clearResults();
    language.say(byId('chosen'), ['chosenNone']);
    byId('choose-images').focus();
  });
  window.addEventListener('pageshow', (event) => {
    if (event.persisted) repairs.resume();
  });
  // The browser's own warning, while a repaired image would be lost.
  window.addEventListener('beforeunload', (event) => {
    if (!anyUntaken()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

language.start(byId('language'), byId('language-apply'));
// Checked before anything else: without it the page could only hang.
export const canRepair = typeof WebAssembly === 'object' && typeof WebAssembly.instantiate === 'function';
if (!canRepair) {
  byId('unsupported').hidden = false;
} else {
  byId('choose').hidden = false;
  wire();
}
