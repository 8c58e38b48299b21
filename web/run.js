// The tool run on one image's head in the page: the tool's own main, in an
// instance of the module of its own, given the three slots it reads and
// writes and told the image's real size; what it printed, what it wrote and
// what each slot carried and ought to carry. What the page reads of the
// chosen file, and what it keeps, is offer.js's.
import { createPelmora, wasmBytes } from './data-blocks.js';
import { withinTime } from './waits.js';

const kImageFolder = '/image';

let compiled = null;
let layout = null;
let spare = null;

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

// The module's memory, 1 MiB (page.cmake). Each run's instance gets one of
// the page's own, all zeros as a new one is, and gives it back once its
// run is over: a browser reserves far more address space than that for
// each memory it makes, and, with thousands made and dropped in a batch,
// collects all of its garbage at once, over and over, to find room for
// the next (some 200 ms a time in Chromium with 2,500 results shown). A
// run that never ends keeps its memory; the next run takes another.
const kMemoryPages = 16;
const spareMemories = [];
function takeMemory() {
  const memory = spareMemories.pop() || new WebAssembly.Memory({ initial: kMemoryPages, maximum: kMemoryPages });
  new Uint8Array(memory.buffer).fill(0);
  return memory;
}

// A tool whose instance could not be made fails the run, rather than
// leaving it waiting for ever. What it prints goes to its `printed`; its
// memory is its `memory`.
async function newTool() {
  const module = await compiledModule();
  const printed = [];
  const memory = takeMemory();
  return withinTime(new Promise((resolve, reject) => {
    createPelmora({
      noInitialRun: true,
      wasmMemory: memory,
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance), (error) =>
          reject(error instanceof WebAssembly.CompileError ? refusal(error) : error));
        return {};
      },
      stdout: (byte) => printed.push(byte),
      stderr: () => {},
    }).then((tool) => resolve(Object.assign(tool, { printed, memory })), reject);
  }), 'ToolLate');
}

// Where the image's slots and checksums lie, as the tool itself knows it:
// asked of the first instance made, which then runs the first image, and
// the same for every other.
export async function toolLayout() {
  if (layout === null) {
    const tool = await newTool();
    const headSize = tool._web_image_head_size();
    const slotSize = tool._web_slot_size();
    layout = { headSize, slotSize, slots: headSize / slotSize, checksumAt: tool._web_checksum_offset() };
    spare = tool;
  }
  return layout;
}

// The instance that told the layout, else a new one.
function unusedTool() {
  const tool = spare;
  spare = null;
  return tool === null ? newTool() : tool;
}

// What each slot's checksum was before the run and is after it.
export function slotChecksums(before, after, { slots, slotSize, checksumAt }) {
  const word = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);
  return Array.from({ length: slots }, (_, slot) => {
    const at = slot * slotSize + checksumAt;
    return { carried: word(before, at), ought: word(after, at) };
  });
}

// Runs main on the image `name` whose first bytes are `head` and whose
// size is `size`: its exit status, what it printed, the head as the tool
// left it, and what each slot carried and ought to carry.
export async function runTool(name, head, size) {
  const tool = await unusedTool();
  // The tool sees the real size: the module holds the head alone.
  tool.imageBytesPastHead = size - head.length;
  tool.FS.mkdir(kImageFolder);
  tool.FS.chdir(kImageFolder);
  tool.FS.writeFile(name, head);
  const status = tool.callMain([name]);
  const text = new TextDecoder().decode(new Uint8Array(tool.printed));
  const written = tool.FS.readFile(name);
  spareMemories.push(tool.memory);
  const slots = status === 0 ? slotChecksums(head, written, await toolLayout()) : [];
  return { status, text, head: written, slots };
}
