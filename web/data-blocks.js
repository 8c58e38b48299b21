// The page's data blocks: script elements of a type no browser runs, which
// hold the WebAssembly (as base64), the module's JavaScript and the zip
// writer. Opening the page runs none of them: parsing the module's
// JavaScript and decoding the WebAssembly took most of what the page's
// script cost its load, in Firefox and WebKit above all. Each is run or
// decoded at its first use, the first image or "Download all".
// assemble-page.mjs puts them in the page under these ids, and the hash of
// each block that runs in its policy.

export const kWasmBlock = 'pelmora-wasm';
// Each block that runs, and the function its script defines on the window.
export const kScriptBlocks = {
  module: { id: 'pelmora-module', defines: 'createPelmora' },
  zipWriter: { id: 'zip-writer', defines: 'downloadZip' },
};

// The function `defines` of a script block, once the block has run: its
// first call runs the block's text as a script in its place, which the
// policy allows by its hash.
function definedBy({ id, defines }) {
  if (typeof window[defines] !== 'function') {
    const block = document.getElementById(id);
    if (block !== null) {
      const script = document.createElement('script');
      script.textContent = block.textContent;
      block.replaceWith(script);
    }
    if (typeof window[defines] !== 'function') throw new Error(`the page could not run its ${id}`);
  }
  return window[defines];
}

// The module's factory, which makes an instance of the tool.
export const createPelmora = (...args) => definedBy(kScriptBlocks.module)(...args);
// The zip writer's `downloadZip(files)`.
export const downloadZip = (...args) => definedBy(kScriptBlocks.zipWriter)(...args);

export function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The WebAssembly's bytes, decoded anew at each call: the page keeps no
// copy of them beside its text.
export const wasmBytes = () => base64Bytes(document.getElementById(kWasmBlock).textContent);
