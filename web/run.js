// The tool run on one image: reads the bytes of the chosen file the page
// needs, runs the tool's own main on its head, and tells what it printed,
// what it wrote and what each slot carried and ought to carry. The module
// is given the head of an image alone, the three slots it reads and
// writes; the page keeps the whole image, so that what it offers never
// depends on the chosen file again.
import { createPelmora, wasmBytes } from './data-blocks.js';

const kImageFolder = '/image';
export const kMiB = 2 ** 20;
// Real images are a few KiB; a phone's browser holds this much at ease.
// A larger image is offered as its repaired head joined to the rest of the
// chosen file, which must then stay in place until it has been saved.
export const kLargestKept = 64 * kMiB;

let compiled = null;

// One compiled module serves every run; each run gets an instance of its
// own, so that main runs as in a fresh process: once, and its exit ends it.
// The module is sound, so a compilation that fails is one the browser
// refused: one that knows no 'wasm-unsafe-eval' forbids it under the
// page's policy, when it compiles (Chromium) or when it instantiates
// (WebKit).
function refusal(error) {
  const refused = new Error(`the browser refused to run the WebAssembly (${error})`);
  refused.name = 'WebAssemblyRefused';
  return refused;
}

// The WebAssembly is decoded and compiled at the first image, not while
// the page opens.
function compiledModule() {
  if (compiled === null) {
    compiled = WebAssembly.compile(wasmBytes()).catch((error) => { throw refusal(error); });
  }
  return compiled;
}

// A tool whose instance could not be made fails the run, rather than
// leaving it waiting for ever.
async function newTool(printed) {
  const module = await compiledModule();
  return new Promise((resolve, reject) => {
    createPelmora({
      noInitialRun: true,
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance), (error) =>
          reject(error instanceof WebAssembly.CompileError ? refusal(error) : error));
        return {};
      },
      stdout: (byte) => printed.push(byte),
      stderr: () => {},
    }).then(resolve, reject);
  });
}

// Where the image's slots and checksums lie, as the tool itself knows it.
function layoutOf(tool) {
  const headSize = tool._web_image_head_size();
  const slotSize = tool._web_slot_size();
  return { headSize, slotSize, slots: headSize / slotSize, checksumAt: tool._web_checksum_offset() };
}

// The bytes of `file` the page needs: all of it up to kLargestKept, else
// the head. A failure, with the reason, when the browser did not give them
// as they were when the file was chosen (some read a removed file as empty).
export async function readImage(file, sizeWhenChosen, headSize) {
  const kept = sizeWhenChosen <= kLargestKept;
  const wanted = kept ? sizeWhenChosen : Math.min(sizeWhenChosen, headSize);
  let bytes;
  try {
    bytes = new Uint8Array(await (kept ? file : file.slice(0, headSize)).arrayBuffer());
  } catch (error) {
    return { failure: `the browser could not read this file (it reported ${error.name})` };
  }
  if (file.size !== sizeWhenChosen || bytes.length !== wanted) {
    return { failure: 'the browser could not read this file as it was when it was chosen: ' +
             `it gave ${bytes.length} of ${wanted} bytes. Choose it again` };
  }
  return { whole: kept ? bytes : null, head: bytes.slice(0, headSize) };
}

// What each slot's checksum was before the run and is after it.
export function slotChecksums(before, after, layout) {
  const word = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);
  return Array.from({ length: layout.slots }, (_, slot) => {
    const at = slot * layout.slotSize + layout.checksumAt;
    return { carried: word(before, at), ought: word(after, at) };
  });
}

// Runs main on the image `file`: its exit status, what it printed, the head
// before and after, and what each slot carried and ought to carry; or a
// failure, with its reason, when the file could not be read.
export async function runTool(file, sizeWhenChosen) {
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

// The repaired image, independent of the chosen file where it was kept.
export function repairedImage(file, run) {
  const type = { type: 'application/octet-stream' };
  if (run.whole === null) return new Blob([run.head, file.slice(run.head.length)], type);
  // The kept image is not needed as it was: the repaired head goes into it.
  run.whole.set(run.head);
  return new Blob([run.whole], type);
}
