// Puts the page together: the template with its style, the module's
// JavaScript (shortened by terser: it is generated, nobody reads it), the
// WebAssembly as base64, the zip writer and the page's own scripts inline,
// the licences of what it holds among its notices, and a
// Content-Security-Policy that allows exactly those inline scripts and
// style, the compilation of the WebAssembly, and nothing else: no request of
// any kind leaves the page.
//
// Opening the page runs its own script alone. The WebAssembly, the module's
// JavaScript and the zip writer lie in it as data blocks (script elements of
// a type no browser runs), read as text and left alone until an image, or
// "Download all", first needs them: parsing the module's JavaScript and
// decoding the WebAssembly took most of what the page's script cost its
// load, in Firefox and WebKit above all.
//
// node assemble-page.mjs SOURCE_DIR PACKAGES_DIR MODULE_JS MODULE_WASM VERSION OUTPUT
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [sourceDir, packagesDir, moduleJs, moduleWasm, version, output] = process.argv.slice(2);
const webDir = join(sourceDir, 'web');
const { minify } = createRequire(join(packagesDir, 'terser', 'package.json'))('terser');

const read = (path) => readFileSync(path, 'utf8');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// The page's own scripts, each a part of its own, in the order they build
// on each other: those without DOM first (node's tests load them alone).
const kPageScripts = ['names.js', 'verdicts.js', 'run.js', 'results.js', 'zip.js', 'save-over.js', 'page.js'];

const shortened = await minify(read(moduleJs), { compress: true, mangle: true });
// The page's own scripts joined, without their comments and blanks, which
// the page's size bound has no room for; their names outside each part are
// kept, as each part reaches the others by them.
const pageScripts = await minify(kPageScripts.map((name) => read(join(webDir, name))).join('\n'),
  { compress: false, mangle: true, ecma: 2020 });
const style = read(join(webDir, 'page.css'));
// Each run by the first call of what it defines, through a stand-in that
// the page's script finds in its place (see standInFor below).
const deferred = [
  { id: 'pelmora-module', defines: 'createPelmora', text: shortened.code },
  { id: 'zip-writer', defines: 'downloadZip', text: read(join(packagesDir, 'client-zip', 'worker.js')) },
];
const wasmBase64 = readFileSync(moduleWasm).toString('base64');

// What the page's script finds before its own, run in the page, not here:
// the WebAssembly's bytes, decoded at each call, and a stand-in for each
// function of a data block. A stand-in's first call runs its block as a script, in place of the
// block (the policy allows its text), which defines the real function in
// the stand-in's place; every call goes on to the real one.
function standInFor(id, name) {
  const standIn = (...args) => {
    const block = document.getElementById(id);
    if (block !== null) {
      const script = document.createElement('script');
      script.textContent = block.textContent;
      block.replaceWith(script);
    }
    if (window[name] === standIn) throw new Error(`the page could not run its ${id}`);
    return window[name](...args);
  };
  return standIn;
}

function pelmoraWasmBytes() {
  const text = atob(document.getElementById('pelmora-wasm').textContent);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const script = [
  standInFor.toString(),
  ...deferred.map(({ id, defines }) => `var ${defines} = standInFor('${id}', '${defines}');`),
  pelmoraWasmBytes.toString(),
  pageScripts.code,
].join('\n');
const notices = [
  read(join(sourceDir, 'LICENSE')),
  `client-zip ${JSON.parse(read(join(packagesDir, 'client-zip', 'package.json'))).version}\n\n` +
    read(join(packagesDir, 'client-zip', 'LICENSE.txt')),
].map((text) => escapeHtml(text.trim())).join('\n\n');

// Inline text cannot hold its own end tag; and a data block's text must
// come out of the parser as it went in, to match its hash when it runs
// (the parser turns a CR into a LF and a NUL into U+FFFD).
const inline = [[style, '</style'], [script, '</script'], ...deferred.map(({ text }) => [text, '</script'])];
for (const [text, tag] of inline) {
  if (text.toLowerCase().includes(tag)) {
    console.error(`assemble-page: the inline text holds ${tag}`);
    process.exit(1);
  }
}
for (const { id, text } of deferred) {
  if (/[\r\0]/.test(text)) {
    console.error(`assemble-page: ${id} holds a CR or a NUL, which the page would not run as hashed`);
    process.exit(1);
  }
}

const csp = [
  "default-src 'none'",
  `script-src ${[script, ...deferred.map(({ text }) => text)].map(hash).join(' ')} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const fill = (template, values) =>
  Object.entries(values).reduce((text, [key, value]) => text.split(`@${key}@`).join(value), template);

const dataBlock = (id, text) => `<script type="text/plain" id="${id}">${text}</script>\n`;
const scripts = dataBlock('pelmora-wasm', wasmBase64) +
  deferred.map(({ id, text }) => dataBlock(id, text)).join('') + `<script>${script}</script>`;
const template = read(join(webDir, 'page.html'));
const kScriptElement = '<script>@SCRIPT@</script>';
if (template.split(kScriptElement).length !== 2) {
  console.error(`assemble-page: page.html holds ${kScriptElement} not once`);
  process.exit(1);
}
writeFileSync(output, fill(template.replace(kScriptElement, '@SCRIPTS@'), {
  CSP: csp, VERSION: version, STYLE: style, NOTICES: notices, SCRIPTS: scripts,
}));
