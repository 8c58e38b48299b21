// The page around the tool: takes the images the user chooses or drops, runs
// the tool's own main on each, one after another, shows what it printed and
// what changed, and offers the repaired image. The module is given the head
// of an image alone, the three slots it reads and writes; the page keeps the
// whole image, so that what it offers never depends on the chosen file again.
'use strict';

(() => {
  const byId = (id) => document.getElementById(id);

  // Checked before anything else: without it the page could only hang.
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    byId('unsupported').hidden = false;
    return;
  }
  byId('choose').hidden = false;

  const kImageFolder = '/image';
  const kMiB = 2 ** 20;
  // Real images are a few KiB; a phone's browser holds this much at ease.
  // A larger image is offered as its repaired head joined to the rest of the
  // chosen file, which must then stay in place until it has been saved.
  const kLargestKept = 64 * kMiB;
  // Saving over makes the browser copy the whole file first.
  const kLargestSavedOver = 64 * kMiB;
  const kZipName = 'repaired-images.zip';

  let compiled = null;

  // One compiled module serves every run; each run gets an instance of its
  // own, so that main runs as in a fresh process: once, and its exit ends it.
  // The WebAssembly is decoded and compiled at the first image, not while
  // the page opens.
  function compiledModule() {
    if (compiled === null) compiled = WebAssembly.compile(pelmoraWasmBytes());
    return compiled;
  }

  async function newTool(printed) {
    const module = await compiledModule();
    return createPelmora({
      noInitialRun: true,
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance));
        return {};
      },
      stdout: (byte) => printed.push(byte),
      stderr: () => {},
    });
  }

  // Where the image's slots and checksums lie, as the tool itself knows it.
  function layoutOf(tool) {
    const headSize = tool._web_image_head_size();
    const slotSize = tool._web_slot_size();
    return { headSize, slotSize, slots: headSize / slotSize, checksumAt: tool._web_checksum_offset() };
  }

  // The bytes of `file` the page needs: all of it up to kLargestKept, else
  // the head. Null, with the reason, when the browser did not give them as
  // they were when the file was chosen (some read a removed file as empty).
  async function readImage(file, sizeWhenChosen, headSize) {
    const kept = sizeWhenChosen <= kLargestKept;
    const wanted = kept ? sizeWhenChosen : Math.min(sizeWhenChosen, headSize);
    let bytes;
    try {
      bytes = new Uint8Array(await (kept ? file : file.slice(0, headSize)).arrayBuffer());
    } catch (error) {
      return { failure: `the browser could not read this file (it reported ${error.name})` };
    }
    if (file.size !== sizeWhenChosen || bytes.length !== wanted) {
      return { failure: `the browser could not read this file as it was when it was chosen: ` +
               `it gave ${bytes.length} of ${wanted} bytes. Choose it again` };
    }
    return { whole: kept ? bytes : null, head: bytes.slice(0, headSize) };
  }

  // Runs main on the image `file`: its exit status, what it printed, the head
  // before and after, and what each slot carried and ought to carry.
  async function runTool(file, sizeWhenChosen) {
    const printed = [];
    const tool = await newTool(printed);
    const layout = layoutOf(tool);
    const read = await readImage(file, sizeWhenChosen, layout.headSize);
    if (read.failure) return read;
    // The tool sees the real size: the module holds the head alone.
    tool.imageBytesPastHead = sizeWhenChosen - read.head.length;
    tool.FS.mkdir(kImageFolder);
    tool.FS.chdir(kImageFolder);
    tool.FS.writeFile(file.name, read.head);
    const status = tool.callMain([file.name]);
    const text = new TextDecoder().decode(new Uint8Array(printed));
    const head = tool.FS.readFile(file.name);
    const slots = status === 0 ? slotChecksums(read.head, head, layout) : [];
    return { status, text, head, whole: read.whole, headSize: layout.headSize, slots };
  }

  function slotChecksums(before, after, layout) {
    const word = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);
    return Array.from({ length: layout.slots }, (_, slot) => {
      const at = slot * layout.slotSize + layout.checksumAt;
      return { carried: word(before, at), ought: word(after, at) };
    });
  }

  // The repaired image, independent of the chosen file where it was kept.
  function repairedImage(file, run) {
    const type = { type: 'application/octet-stream' };
    if (run.whole === null) return new Blob([run.head, file.slice(run.head.length)], type);
    // The kept image is not needed as it was: the repaired head goes into it.
    run.whole.set(run.head);
    return new Blob([run.whole], type);
  }

  const results = byId('results');
  const status = byId('status');
  const actions = byId('result-actions');
  // The results whose repaired image is offered, and those to save over their
  // originals, in the order they came.
  let offered = [];
  let toSave = [];
  let objectUrls = [];

  function announce(text) {
    status.textContent = text;
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function objectUrl(blob) {
    const url = URL.createObjectURL(blob);
    objectUrls.push(url);
    return url;
  }

  // A result's box, in the order the images came; filled in once its turn
  // has come.
  function addResult(name) {
    const item = element('li', 'result working');
    item.dataset.state = 'working';
    item.append(element('h3', '', name), element('p', 'verdict', 'Waiting…'));
    byId('no-results').hidden = true;
    actions.hidden = false;
    results.append(item);
    return item;
  }

  function finish(item, state, verdictText) {
    item.className = `result ${state}`;
    item.dataset.state = state;
    item.querySelector('.verdict').textContent = verdictText;
    announce(`${item.querySelector('h3').textContent}: ${verdictText}`);
    updateActions();
  }

  function showText(item, name, text) {
    const frame = element('div', 'console-frame');
    frame.tabIndex = 0;
    frame.setAttribute('role', 'region');
    frame.setAttribute('aria-label', `What the tool printed for ${name}`);
    frame.append(element('pre', 'console', text));
    item.append(frame);
    byId('reading').hidden = false;
  }

  const hexByte = (value) => value.toString(16).padStart(2, '0');
  // A checksum as its two bytes lie in the file, low byte first.
  const fileBytes = (checksum) => `${hexByte(checksum & 0xff)} ${hexByte(checksum >> 8)}`;

  function showSlots(item, slots) {
    const table = element('table', 'slots');
    table.append(element('caption', '', 'Checksum bytes, in file order'));
    const head = table.createTHead().insertRow();
    for (const title of ['Slot', 'Carried', 'Ought to carry', 'Status']) {
      head.append(element('th', '', title));
    }
    const body = table.createTBody();
    slots.forEach(({ carried, ought }, slot) => {
      const row = body.insertRow();
      row.append(element('th', '', String(slot + 1)));
      row.insertCell().textContent = fileBytes(carried);
      row.insertCell().textContent = fileBytes(ought);
      row.insertCell().textContent = carried === ought ? 'right' : 'wrong';
      row.className = carried === ought ? 'right' : 'changed';
      row.cells[0].scope = 'row';
    });
    item.append(table);
  }

  // "slot 2", "slots 1 and 3", "slots 1, 2 and 3".
  function slotNames(numbers) {
    const last = numbers[numbers.length - 1];
    const rest = numbers.slice(0, -1);
    return rest.length === 0 ? `slot ${last}` : `slots ${rest.join(', ')} and ${last}`;
  }

  function wrongSlots(run) {
    return run.slots.flatMap(({ carried, ought }, slot) => (carried === ought ? [] : [slot + 1]));
  }

  // The reason of a refusal, in words that fit the verdict; the tool's own
  // message stands in its text below.
  function refusalReason(size, headSize) {
    if (size < headSize) {
      return `this file is too short for three slots (${size.toLocaleString('en')} bytes; ` +
             `${headSize.toLocaleString('en')} needed)`;
    }
    return 'the tool could not repair it: its message is below';
  }

  function offerDownload(item, name, blob) {
    const link = element('a', 'download', `Download the repaired ${name}`);
    link.href = objectUrl(blob);
    link.download = name;
    const line = element('p', 'offer');
    line.append(link);
    item.append(line);
    offered.push({ name, blob });
  }

  // Runs the tool on one image and shows what it found; a repaired image is
  // offered as a download, or, where `savingOver`, left for the caller to
  // offer for saving over its original. Returns the run of an image that
  // needed repair, or null.
  async function repairOne(item, file, sizeWhenChosen, savingOver = false) {
    item.querySelector('.verdict').textContent = 'Repairing…';
    const run = await runTool(file, sizeWhenChosen);
    if (run.failure) {
      finish(item, 'unreadable', `✗ Not read: ${run.failure}. Nothing was changed.`);
      return null;
    }
    if (run.status !== 0) {
      showText(item, file.name, run.text);
      const reason = refusalReason(sizeWhenChosen, run.headSize);
      const nothing = savingOver ? 'nothing to save' : 'nothing to download';
      finish(item, 'refused', `✗ Refused: ${reason}. Nothing was changed, and there is ${nothing}.`);
      return null;
    }
    showSlots(item, run.slots);
    const wrong = wrongSlots(run);
    if (wrong.length === 0) {
      showText(item, file.name, run.text);
      finish(item, 'right', '✓ Already right: nothing needed changing. The file you chose is fine as it is.');
      return null;
    }
    const found = `✓ Repaired: ${slotNames(wrong)} carried the wrong checksum.`;
    if (savingOver) {
      showText(item, file.name, run.text);
      finish(item, 'repaired', `${found} Save it over the original below; until then the file is unchanged.`);
      return run;
    }
    offerDownload(item, file.name, repairedImage(file, run));
    showText(item, file.name, run.text);
    const kept = run.whole !== null ? '' :
      ` It is too large for the page to keep (over ${kLargestKept / kMiB} MiB): the download ` +
      `reads the rest of the image from the file you chose, so leave that file in place ` +
      `until the download has finished.`;
    finish(item, 'repaired', `${found} Download the repaired image below; the file you chose ` +
           `is unchanged.${kept}`);
    return run;
  }

  async function repairAsDownload(file, sizeWhenChosen) {
    await repairOne(addResult(file.name), file, sizeWhenChosen);
  }

  // Saving over an original: the browser writes the repaired image to a
  // copy of the file and swaps that in for it once it is closed; no browser
  // writes a picked file where it lies.
  async function saveOver(entry) {
    const { handle, file, run, item } = entry;
    const button = item.querySelector('button.save-over');
    const done = (verdict) => {
      button.remove();
      toSave = toSave.filter((other) => other !== entry);
      item.querySelector('.saved').textContent = verdict;
      updateActions();
    };
    const allowed = (await handle.queryPermission({ mode: 'readwrite' })) === 'granted' ||
      (await handle.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')) === 'granted';
    if (!allowed) {
      item.querySelector('.saved').textContent = 'Not saved: the browser was not allowed to write ' +
        'this file. Click "Save over the original" to ask again.';
      return;
    }
    const now = await handle.getFile();
    if (now.size !== file.size || now.lastModified !== file.lastModified) {
      done('✗ Not saved: the file changed since it was read. Choose it again.');
      return;
    }
    const stream = await handle.createWritable();
    try {
      await stream.write(repairedImage(file, run));
      await stream.close();
    } catch (error) {
      await stream.abort().catch(() => {});
      done(`✗ Not saved: the browser could not write it (${error.name}). The file is as it was.`);
      return;
    }
    done('✓ Saved over the original: the file now carries the checksums above.');
    announce(`${handle.name}: saved over the original.`);
  }

  function offerSaveOver(item, handle, file, run) {
    const line = element('p', 'save');
    if (file.size > kLargestSavedOver) {
      line.append(element('span', 'saved', `Not offered for saving over its original: it is ` +
        `over ${kLargestSavedOver / kMiB} MiB, and the browser would copy all of it first.`));
      item.append(line);
      return;
    }
    const entry = { handle, file, run, item };
    const button = element('button', 'save-over', 'Save over the original');
    button.type = 'button';
    button.addEventListener('click', () => saveOver(entry));
    line.append(button, ' ', element('span', 'saved'));
    item.append(line);
    toSave.push(entry);
  }

  async function repairForSaving(handle) {
    const item = addResult(handle.name);
    let file;
    try {
      file = await handle.getFile();
    } catch (error) {
      finish(item, 'unreadable', `✗ Not read: the browser could not open this file (it reported ${error.name}). Nothing was changed.`);
      return;
    }
    const run = await repairOne(item, file, file.size, true);
    if (run !== null) offerSaveOver(item, handle, file, run);
    updateActions();
  }

  function folderDropped(name) {
    const item = addResult(name);
    finish(item, 'unreadable', '✗ Not an image: this is a folder. Drop the image files themselves.');
  }

  function updateActions() {
    byId('download-all').hidden = offered.length < 2;
    const saveAll = byId('save-all');
    saveAll.hidden = toSave.length < 2;
    saveAll.textContent = `Save all ${toSave.length} over their originals`;
  }

  // One name per member of the zip: a second "a.sram" becomes "a (2).sram".
  function uniqueNames(names) {
    const seen = new Map();
    return names.map((name) => {
      const count = (seen.get(name) || 0) + 1;
      seen.set(name, count);
      if (count === 1) return name;
      const dot = name.lastIndexOf('.');
      return dot > 0 ? `${name.slice(0, dot)} (${count})${name.slice(dot)}` : `${name} (${count})`;
    });
  }

  async function downloadAll() {
    const names = uniqueNames(offered.map((entry) => entry.name));
    const zip = await downloadZip(offered.map((entry, i) => ({ name: names[i], input: entry.blob }))).blob();
    const link = element('a', 'download', `Save ${kZipName} (${offered.length} images)`);
    link.href = objectUrl(zip);
    link.download = kZipName;
    byId('zip-link')?.remove();
    link.id = 'zip-link';
    actions.append(' ', link);
    link.click();
  }

  function clearResults() {
    results.replaceChildren();
    objectUrls.forEach((url) => URL.revokeObjectURL(url));
    objectUrls = [];
    offered = [];
    toSave = [];
    byId('zip-link')?.remove();
    byId('no-results').hidden = false;
    byId('reading').hidden = true;
    actions.hidden = true;
    updateActions();
    announce('Results cleared.');
  }

  // One image after another, each with its own result, whatever the last
  // one did.
  let queue = Promise.resolve();
  function later(task) {
    queue = queue.then(task).catch((error) => announce(`Unexpected failure: ${error}`));
  }

  const input = byId('images');
  input.addEventListener('change', () => {
    for (const file of input.files) {
      const size = file.size;
      later(() => repairAsDownload(file, size));
    }
    // The same file chosen again is a new choice.
    later(() => { input.value = ''; });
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
      dropped.push({ file, size: file ? file.size : 0, folder: entry !== null && entry.isDirectory });
    }
    for (const { file, size, folder } of dropped) {
      later(() => (folder || file === null ? folderDropped(file ? file.name : 'folder')
                                           : repairAsDownload(file, size)));
    }
  });

  byId('download-all').addEventListener('click', () => later(downloadAll));
  byId('save-all').addEventListener('click', async () => {
    for (const entry of [...toSave]) await saveOver(entry);
  });
  byId('clear').addEventListener('click', () => later(clearResults));

  if (typeof window.showOpenFilePicker === 'function') {
    byId('largest-saved').textContent = `${kLargestSavedOver / kMiB} MiB`;
    byId('save-over-choice').hidden = false;
    byId('save-over-files').addEventListener('click', async () => {
      const handles = await window.showOpenFilePicker({ multiple: true }).catch(() => []);
      for (const handle of handles) later(() => repairForSaving(handle));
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
      for (const handle of handles) later(() => repairForSaving(handle));
    });
  }
})();
