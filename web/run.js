// The tool run on one image: reads the bytes of the chosen file the page
// needs, runs the tool's own main on its head, and tells what it printed,
// what it wrote and what each slot carried and ought to carry. The module
// is given the head of an image alone, the three slots it reads and
// writes. The page keeps a copy of the whole image where it can, so that
// what it offers no longer depends on the chosen file; otherwise the
// repaired image is its repaired head and the rest of the chosen file,
// checked again before each download.
import { createPelmora, wasmBytes } from './data-blocks.js';

const kImageFolder = '/image';
export const kMiB = 2 ** 20;
// Real images are a few KiB; a phone's browser holds this much at ease.
export const kLargestKept = 64 * kMiB;
// The most the page keeps copies of, all images on offer together. The
// browser holds a page's copies behind it, and Chromium gives them up, as
// out of memory, past some 450 MiB in flight; "Download all" may hold a zip
// of up to kZipInMemory (zip.js) beside them.
export const kKeptInAll = 128 * kMiB;
// Long enough for any read or start that is under way; one that takes
// longer will not end (Firefox leaves some so after the page comes back
// from its cache).
const kLongestWait = 60000;
// A read that failed is tried once more after this long: WebKit fails a
// few reads at once as the page comes back from its cache.
const kRetryAfter = 250;

let compiled = null;
let keptInAll = 0;

// The copies the page holds are let go, as "Clear results" drops them.
export function forgetKept() {
  keptInAll = 0;
}

// `promise`, or a failure named `name` once it has taken too long.
function withinTime(promise, name) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => {
      const error = new Error(`the browser took more than ${kLongestWait / 1000} seconds`);
      error.name = name;
      error.seconds = kLongestWait / 1000;
      reject(error);
    }, kLongestWait);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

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
// the page opens; a compilation that never ended is begun anew.
function compiledModule() {
  if (compiled === null) {
    compiled = withinTime(WebAssembly.compile(wasmBytes()).catch((error) => { throw refusal(error); }), 'ToolLate');
    compiled.catch(() => { compiled = null; });
  }
  return compiled;
}

// A tool whose instance could not be made fails the run, rather than
// leaving it waiting for ever.
async function newTool(printed) {
  const module = await compiledModule();
  return withinTime(new Promise((resolve, reject) => {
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
  }), 'ToolLate');
}

// Where the image's slots and checksums lie, as the tool itself knows it.
function layoutOf(tool) {
  const headSize = tool._web_image_head_size();
  const slotSize = tool._web_slot_size();
  return { headSize, slotSize, slots: headSize / slotSize, checksumAt: tool._web_checksum_offset() };
}

const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// Why the page could not read a file, in words that say the page was not
// let read it, whatever the engine calls it (Firefox says AbortError where
// the system refuses).
export const readRefused = (error) => (error.name === 'ReadLate'
  ? ['readLate', { seconds: error.seconds }] : ['readRefused', { error: error.name }]);

// The bytes of `blob`, tried twice; or why they could not be read.
async function bytesOf(blob) {
  let failure = null;
  for (let attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) await pause(kRetryAfter);
    try {
      return { bytes: new Uint8Array(await withinTime(blob.arrayBuffer(), 'ReadLate')) };
    } catch (error) {
      failure = error;
    }
  }
  return { failure: readRefused(failure) };
}

// The bytes of `file` the page needs: all of it where the page can keep a
// copy (repairedImage counts the copies it makes), else the head. A
// failure, with the message of its reason, when the browser did not give
// them as they were when the file was chosen (some read a removed file as
// empty).
export async function readImage(file, sizeWhenChosen, headSize) {
  const kept = sizeWhenChosen <= kLargestKept && keptInAll + sizeWhenChosen <= kKeptInAll;
  const wanted = kept ? sizeWhenChosen : Math.min(sizeWhenChosen, headSize);
  const read = await bytesOf(kept ? file : file.slice(0, headSize));
  if (read.failure) return read;
  const { bytes } = read;
  if (file.size !== sizeWhenChosen || bytes.length !== wanted) {
    return { failure: ['readShort', { got: bytes.length, count: wanted }] };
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
  return { status, text, before: read.head, head, whole: read.whole, size: sizeWhenChosen,
    headSize: layout.headSize, slots };
}

// The repaired image: the kept copy with its repaired head, or the repaired
// head and the rest of the chosen file, which the browser reads only when
// the image is saved.
export function repairedImage(file, run) {
  const type = { type: 'application/octet-stream' };
  if (run.whole === null) return new Blob([run.head, file.slice(run.head.length)], type);
  // The kept image is not needed as it was: the repaired head goes into it.
  run.whole.set(run.head);
  keptInAll += run.whole.length;
  return new Blob([run.whole], type);
}

const sameBytes = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);

// Whether the repaired image of a run not kept still stands for the chosen
// file: it does not once the file changed, shrank or could not be read
// since it was repaired. Chromium and WebKit refuse to read a file
// changed since it was chosen; Firefox gives its new bytes, so its head is
// read again and compared, with its last byte, which a shorter file lacks.
export async function changedSince(file, run) {
  if (run.whole !== null) return false;
  const head = await bytesOf(file.slice(0, run.before.length));
  const last = head.failure ? head : await bytesOf(file.slice(run.size - 1, run.size));
  return Boolean(head.failure || last.failure || !sameBytes(head.bytes, run.before) || last.bytes.length !== 1);
}
