// Puts the page together: the template with its style, the module's
// JavaScript, the WebAssembly as base64 and the page's own script inline,
// and a Content-Security-Policy that allows exactly that inline style and
// script, the compilation of the WebAssembly, and nothing else: no request
// of any kind leaves the page.
//
// node assemble-page.mjs WEB_DIR MODULE_JS MODULE_WASM VERSION OUTPUT
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [webDir, moduleJs, moduleWasm, version, output] = process.argv.slice(2);

const read = (path) => readFileSync(path, 'utf8');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const style = read(join(webDir, 'page.css'));
const script = [
  `const pelmoraWasmBase64 = '${readFileSync(moduleWasm).toString('base64')}';`,
  read(moduleJs),
  read(join(webDir, 'page.js')),
].join('\n');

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
  CSP: csp, VERSION: version, STYLE: style, SCRIPT: script,
}));
