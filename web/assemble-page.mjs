// Puts the page together: the template with its style, the module's
// JavaScript (shortened by terser: it is generated, nobody reads it), the
// WebAssembly as base64, the zip writer and the page's own scripts inline,
// the licences of what it holds among its notices, and a
// Content-Security-Policy that allows exactly that inline style and script,
// the compilation of the WebAssembly, and nothing else: no request of any
// kind leaves the page.
//
// node assemble-page.mjs SOURCE_DIR PACKAGES_DIR MODULE_JS MODULE_WASM VERSION OUTPUT
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [sourceDir, packagesDir, moduleJs, moduleWasm, version, output] = process.argv.slice(2);
const webDir = join(sourceDir, 'web');
const { minify } = createRequire(join(packagesDir, 'terser', 'package.json'))('terser');

// The page's own scripts, each a part of its own, in the order they build
// on each other: those without DOM first (node's tests load them alone).
const kPageScripts = ['names.js', 'verdicts.js', 'run.js', 'results.js', 'zip.js', 'save-over.js', 'page.js'];

const read = (path) => readFileSync(path, 'utf8');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const shortened = await minify(read(moduleJs), { compress: true, mangle: true });
// The page's own scripts joined, without their comments and blanks, which
// the page's size bound has no room for; their names outside each part are
// kept, as each part reaches the others by them.
const pageScripts = await minify(kPageScripts.map((name) => read(join(webDir, name))).join('\n'),
  { compress: false, mangle: true, ecma: 2020 });
const style = read(join(webDir, 'page.css'));
const script = [
  `const pelmoraWasmBase64 = '${readFileSync(moduleWasm).toString('base64')}';`,
  shortened.code,
  // Defines downloadZip, for "Download all".
  read(join(packagesDir, 'client-zip', 'worker.js')),
  pageScripts.code,
].join('\n');
const notices = [
  read(join(sourceDir, 'LICENSE')),
  `client-zip ${JSON.parse(read(join(packagesDir, 'client-zip', 'package.json'))).version}\n\n` +
    read(join(packagesDir, 'client-zip', 'LICENSE.txt')),
].map((text) => escapeHtml(text.trim())).join('\n\n');

// Inline text cannot hold its own end tag.
for (const [text, tag] of [[style, '</style'], [script, '</script']]) {
  if (text.toLowerCase().includes(tag)) {
    console.error(`assemble-page: the inline text holds ${tag}`);
    process.exit(1);
  }
}

const csp = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const fill = (template, values) =>
  Object.entries(values).reduce((text, [key, value]) => text.split(`@${key}@`).join(value), template);

writeFileSync(output, fill(read(join(webDir, 'page.html')), {
  CSP: csp, VERSION: version, STYLE: style, NOTICES: notices, SCRIPT: script,
}));
