// The page around the tool: takes the images the user chooses or drops, runs
// the tool's own main on each, one after another, shows what it printed and
// offers the repaired image. Only the head of an image, the three slots the
// tool reads and writes, is read into the page; the rest of the file is
// handed on as a slice of it, never read.
'use strict';

(() => {
  const kHeadSize = 6144;
  const kImageFolder = '/image';

  const wasmBytes = Uint8Array.from(atob(pelmoraWasmBase64), (c) => c.charCodeAt(0));
  let compiled = null;

  // One compiled module serves every run; each run gets an instance of its
  // own, so that main runs as in a fresh process: once, and its exit ends it.
  function compiledModule() {
    if (compiled === null) compiled = WebAssembly.compile(wasmBytes);
    return compiled;
  }

  // Runs main on `head`, stored as `name`, and returns its exit status, what
  // it printed on standard output and the head as it left it.
  async function runTool(name, head, bytesPastHead) {
    const module = await compiledModule();
    const printed = [];
    const tool = await createPelmora({
      noInitialRun: true,
      imageBytesPastHead: bytesPastHead,
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance));
        return {};
      },
      stdout: (byte) => printed.push(byte),
      stderr: () => {},
    });
    tool.FS.mkdir(kImageFolder);
    tool.FS.chdir(kImageFolder);
    tool.FS.writeFile(name, head);
    const status = tool.callMain([name]);
    const text = new TextDecoder().decode(new Uint8Array(printed));
    return { status, text, head: tool.FS.readFile(name) };
  }

  const results = document.getElementById('results');
  const status = document.getElementById('status');
  const noResults = document.getElementById('no-results');

  function announce(text) {
    status.textContent = text;
  }

  // A result's box, in the order the images came; filled in once its turn
  // has come.
  function addResult(name) {
    const item = document.createElement('li');
    item.className = 'result working';
    item.dataset.state = 'working';
    const heading = document.createElement('h3');
    heading.textContent = name;
    const verdict = document.createElement('p');
    verdict.className = 'verdict';
    verdict.textContent = 'Waiting…';
    item.append(heading, verdict);
    noResults.hidden = true;
    results.append(item);
    return item;
  }

  function finish(item, state, verdictText) {
    item.className = `result ${state}`;
    item.dataset.state = state;
    item.querySelector('.verdict').textContent = verdictText;
    announce(`${item.querySelector('h3').textContent}: ${verdictText}`);
  }

  function showText(item, name, text) {
    const frame = document.createElement('div');
    frame.className = 'console-frame';
    frame.tabIndex = 0;
    frame.setAttribute('role', 'region');
    frame.setAttribute('aria-label', `What the tool printed for ${name}`);
    const screen = document.createElement('pre');
    screen.className = 'console';
    screen.textContent = text;
    frame.append(screen);
    item.append(frame);
  }

  function offerDownload(item, name, blob) {
    const link = document.createElement('a');
    link.className = 'download';
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.textContent = `Download the repaired ${name}`;
    const line = document.createElement('p');
    line.append(link);
    item.append(line);
  }

  async function readHead(file) {
    return new Uint8Array(await file.slice(0, kHeadSize).arrayBuffer());
  }

  // Reads the head and runs the tool on it; null when the browser could not
  // read the file. `sizeWhenChosen` tells a file removed or changed since it
  // was chosen, which some browsers read as empty instead of failing.
  async function repairHead(item, file, sizeWhenChosen) {
    const head = await readHead(file).catch(() => null);
    if (head === null || file.size !== sizeWhenChosen ||
        head.length !== Math.min(sizeWhenChosen, kHeadSize)) {
      finish(item, 'unreadable', `Not read: the browser could not read this file ` +
             `(moved, deleted or changed since it was chosen?). Nothing was changed.`);
      return null;
    }
    const run = await runTool(file.name, head, file.size - head.length);
    showText(item, file.name, run.text);
    return { original: head, ...run };
  }

  async function repairAsDownload(file, sizeWhenChosen) {
    const item = addResult(file.name);
    item.querySelector('.verdict').textContent = 'Repairing…';
    const run = await repairHead(item, file, sizeWhenChosen);
    if (run === null) return;
    if (run.status !== 0) {
      finish(item, 'refused', '✗ Refused: nothing to download, see the message below.');
      return;
    }
    offerDownload(item, file.name, new Blob([run.head, file.slice(run.head.length)]));
    finish(item, 'repaired', '✓ Repaired: download the repaired image below; ' +
           'the file you chose is unchanged.');
  }

  // The bytes of `after` that differ from `before`, as runs of positions:
  // only those are written to a file repaired in place.
  function changedRuns(before, after) {
    const runs = [];
    for (let i = 0; i < after.length; ++i) {
      if (before[i] === after[i]) continue;
      let end = i + 1;
      while (end < after.length && before[end] !== after[end]) ++end;
      runs.push({ position: i, data: after.slice(i, end) });
      i = end;
    }
    return runs;
  }

  async function writeInPlace(handle, file, run, writable) {
    if (!writable) return 'the browser was not allowed to write it';
    const now = await handle.getFile();
    if (now.size !== file.size || now.lastModified !== file.lastModified) {
      return 'it changed on disk since it was read';
    }
    const stream = await handle.createWritable({ keepExistingData: true });
    try {
      for (const change of changedRuns(run.original, run.head)) {
        await stream.write({ type: 'write', position: change.position, data: change.data });
      }
    } catch (error) {
      await stream.abort();
      throw error;
    }
    await stream.close();
    return null;
  }

  async function repairInPlace(handle, writable) {
    const item = addResult(handle.name);
    let file;
    try {
      file = await handle.getFile();
    } catch (error) {
      finish(item, 'unreadable', 'Not read: the browser could not open this file. Nothing was changed.');
      return;
    }
    const run = await repairHead(item, file, file.size);
    if (run === null) return;
    if (run.status !== 0) {
      finish(item, 'refused', '✗ Refused: the file was left as it was, see the message below.');
      return;
    }
    let refusal;
    try {
      refusal = await writeInPlace(handle, file, run, writable);
    } catch (error) {
      refusal = `the browser could not write it (${error.message})`;
    }
    if (refusal !== null) {
      finish(item, 'refused', `✗ Not written: ${refusal}. The file was left as it was.`);
      return;
    }
    finish(item, 'repaired', '✓ Repaired in place: the file now carries the checksums below.');
  }

  function folderDropped(name) {
    const item = addResult(name);
    finish(item, 'unreadable', '✗ Not an image: this is a folder. Drop the image files themselves.');
  }

  // One image after another, each with its own result, whatever the last
  // one did.
  let queue = Promise.resolve();
  function later(task) {
    queue = queue.then(task).catch((error) => announce(`Unexpected failure: ${error}`));
  }

  const input = document.getElementById('images');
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

  if (typeof window.showOpenFilePicker === 'function') {
    document.getElementById('in-place-choice').hidden = false;
    document.getElementById('in-place').addEventListener('click', async () => {
      let handles;
      try {
        handles = await window.showOpenFilePicker({ multiple: true });
      } catch (error) {
        return;  // the user closed the picker
      }
      // Asked while the click still counts as the user's, which the browser
      // requires before it asks the user; the repairs come later.
      for (const handle of handles) {
        const permission = handle.requestPermission
          ? await handle.requestPermission({ mode: 'readwrite' }).catch(() => 'denied')
          : 'granted';
        later(() => repairInPlace(handle, permission === 'granted'));
      }
    });
  }
})();
