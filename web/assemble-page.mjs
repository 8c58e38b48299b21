// Puts the page together, as one file and as the app's page in its folder
// (app/assemble-app.mjs): the template with its style and its words in
// English (each element's data-words message, from messages/en.json), a
// data block of each language's messages (messages/*.json, compiled from
// ICU MessageFormat here and parsed as JSON by the page only once it is
// wanted: see language.js), the page's script (its
// modules joined and shortened by esbuild, from the entry page.js), the
// module's JavaScript (shortened too: it is generated, nobody reads it),
// the WebAssembly as base64 and the zip writer as data blocks (see
// data-blocks.js), the licences of what it holds among its notices, and a
// Content-Security-Policy that allows exactly those inline scripts and
// style, the compilation of the WebAssembly, frames of the page's own
// downloads, and nothing else: no request of any kind leaves the page. The
// app's page differs in its entry (app.js, which imports page.js), in the
// head's manifest, icons and colours, in the words that say what it
// fetches, and in a policy that lets it fetch those files and its service
// worker from its own folder's origin, and nothing else either.
//
// node assemble-page.mjs SOURCE_DIR PACKAGES_DIR MODULE_JS MODULE_WASM VERSION OUTPUT APP_DIR
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

import { appHead, paperOf, writeApp } from './app/assemble-app.mjs';
import { compileTable } from './compile-tables.mjs';
import { kScriptBlocks, kWasmBlock } from './data-blocks.js';
import { kLargestSavedOver, kMiB } from './limits.js';
import { kFallbackLanguage, wordingOf } from './wording.js';

const [sourceDir, packagesDir, moduleJs, moduleWasm, version, output, appDir] =
  process.argv.slice(2).map((argument, i) => (i === 4 ? argument : resolve(argument)));
const webDir = join(sourceDir, 'web');
const esbuild = createRequire(join(packagesDir, 'esbuild', 'package.json'))('esbuild');
const { parse } = createRequire(join(packagesDir, '@messageformat', 'parser', 'package.json'))('@messageformat/parser');

const read = (path) => readFileSync(path, 'utf8');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const fail = (message) => {
  console.error(`assemble-page: ${message}`);
  process.exit(1);
};

// What the page asks of a browser: ES2020, as Safari 14, Chrome 80 and
// Firefox 74 run it.
const kTarget = ['es2020', 'chrome80', 'firefox74'];
// Their style as they take it: esbuild leaves alone what they lack.
const kCssTarget = ['chrome80', 'firefox74', 'safari14'];
const shortened = { minify: true, legalComments: 'none', charset: 'utf8', target: kTarget, logLevel: 'error' };

// The script of the page whose entry is `entry`, and the modules it joins.
async function bundle(entry) {
  const bundled = await esbuild.build({
    ...shortened, entryPoints: [join(webDir, entry)], bundle: true, format: 'iife', write: false, metafile: true,
    absWorkingDir: sourceDir,
  });
  return { script: bundled.outputFiles[0].text.trimEnd(), inputs: Object.keys(bundled.metafile.inputs) };
}
const single = await bundle('page.js');
const app = await bundle('app.js');
// A module that neither entry reaches would be left out of the page
// without a word.
const joined = new Set([...single.inputs, ...app.inputs].map((path) => join(path)));
const modules = readdirSync(webDir).filter((name) => name.endsWith('.js')).map((name) => join('web', name));
const unreached = modules.filter((path) => !joined.has(path));
if (unreached.length > 0) fail(`neither page.js nor app.js reaches an import of ${unreached.join(', ')}`);

// The module's JavaScript is a classic script that defines its factory
// on the window, and stays one.
const moduleScript = (await esbuild.transform(read(moduleJs), shortened)).code.trimEnd();
// The style without its comments and blanks, which the page's size bound
// has no room for either.
const css = read(join(webDir, 'page.css'));
const style = (await esbuild.transform(css, { ...shortened, loader: 'css', target: kCssTarget }))
  .code.trimEnd();
const deferred = [
  { ...kScriptBlocks.module, text: moduleScript },
  { ...kScriptBlocks.zipWriter, text: read(join(packagesDir, 'client-zip', 'worker.js')) },
];
const wasmBase64 = readFileSync(moduleWasm).toString('base64');

const notices = [
  read(join(sourceDir, 'LICENSE')),
  `client-zip ${JSON.parse(read(join(packagesDir, 'client-zip', 'package.json'))).version}\n\n` +
    read(join(packagesDir, 'client-zip', 'LICENSE.txt')),
].map((text) => escapeHtml(text.trim())).join('\n\n');

// Inline text cannot hold its own end tag; and a data block's text must
// come out of the parser as it went in, to match its hash when it runs
// (the parser turns a CR into a LF and a NUL into U+FFFD).
const inline = [[style, '</style'], ...[single, app].map(({ script }) => [script, '</script']),
  ...deferred.map(({ text }) => [text, '</script'])];
for (const [text, tag] of inline) {
  if (text.toLowerCase().includes(tag)) fail(`the inline text holds ${tag}`);
}
for (const { id, text } of deferred) {
  if (/[\r\0]/.test(text)) fail(`${id} holds a CR or a NUL, which the page would not run as hashed`);
}

// The template's comments are for whoever reads it, not for the page; its
// own inline scripts run as it holds them.
const template = read(join(webDir, 'page.html')).replace(/<!--[\s\S]*?-->\n/g, '');
const kScriptElement = '<script>@SCRIPT@</script>';
if (template.split(kScriptElement).length !== 2) fail(`page.html holds ${kScriptElement} not once`);
const templateScripts = [...template.matchAll(/<script>([^<]*)<\/script>/g)].map(([, text]) => text)
  .filter((text) => text !== '@SCRIPT@');
if (templateScripts.some((text) => /[@\r\0]/.test(text))) fail('an inline script of page.html holds an @, a CR or a NUL');

// The policy of the page that runs `script`; the app's page also fetches
// its manifest, its icons and its service worker, from its own origin.
const policy = (script, isApp) => [
  "default-src 'none'",
  `script-src ${[...templateScripts, script, ...deferred.map(({ text }) => text)].map(hash).join(' ')} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  // The page starts each download from a frame of its own (downloads.js
  // says why), which Firefox lets go to the page's own blob only so.
  'frame-src blob:',
  ...(isApp ? ["manifest-src 'self'", "img-src 'self'", "worker-src 'self'"] : []),
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const fill = (template, values) =>
  Object.entries(values).reduce((text, [key, value]) => text.split(`@${key}@`).join(value), template);

// Each language's table, its messages compiled (compile-tables.mjs), English
// first, then by tag. The others hold their messages in English's order,
// without the keys (see language.js), which would take a tenth of the page. A block's text holds no '<', so that no
// tag can end or begin in it.
const messagesDir = join(webDir, 'messages');
const tags = readdirSync(messagesDir).filter((name) => name.endsWith('.json')).map((name) => name.slice(0, -5))
  .sort((a, b) => (a === kFallbackLanguage ? -1 : b === kFallbackLanguage ? 1 : a < b ? -1 : 1));
const tables = Object.fromEntries(tags.map((tag) => {
  try {
    return [tag, compileTable(parse, JSON.parse(read(join(messagesDir, `${tag}.json`))), tag)];
  } catch (error) {
    return fail(error.message);
  }
}));
const keys = Object.keys(tables[kFallbackLanguage].messages);
const packed = (tag) => (tag === kFallbackLanguage ? tables[tag]
  : { ...tables[tag], messages: keys.map((key) => tables[tag].messages[key]) });
const escapeAttribute = (text) => escapeHtml(text).replace(/"/g, '&quot;');
const wordBlocks = tags.map((tag) => `<script type="application/json" data-language="${tag}" ` +
  `data-name="${escapeAttribute(tables[tag].name)}" data-dir="${tables[tag].dir}">` +
  `${JSON.stringify(packed(tag)).replace(/</g, '\\u003c')}</script>\n`).join('');

// The template's worded elements in English, as the page first shows.
const english = wordingOf(tables, kFallbackLanguage);
const asHtml = (parts) => parts.map((part) => {
  if (typeof part === 'string') return escapeHtml(part);
  if (part.code !== undefined) return `<code translate="no">${escapeHtml(part.code)}</code>`;
  return `<bdi translate="no">${escapeHtml(part.verbatim)}</bdi>`;
}).join('');
function worded(template) {
  return template.replace(/<(\w+)([^>]*) data-words="(\w+)"(?: data-params='([^']*)')?>(<\/\1>)/g,
    (tag, name, attributes, key, params, end) => {
      const message = [key, params ? JSON.parse(params) : {}];
      const text = name === 'title' ? escapeHtml(english.plain(message)) : asHtml(english.message(message));
      return `<${name}${attributes} data-words="${key}"${params ? ` data-params='${params}'` : ''}>${text}${end}`;
    });
}

const dataBlock = (id, text) => `<script type="text/plain" id="${id}">${text}</script>\n`;
// The page's script comes before the blocks it runs only later, so that
// it words the page in its language before the parser has gone on to them
// and the browser has drawn anything.
const blocks = dataBlock(kWasmBlock, wasmBase64) + deferred.map(({ id, text }) => dataBlock(id, text)).join('').trimEnd();
const paper = paperOf(css);

// The page that runs `script`, as one file or, `isApp`, as the app's.
function page(script, isApp) {
  const filled = fill(template.replace(kScriptElement, '@SCRIPTS@'), {
    VERSION: version, LARGEST_SAVED: String(kLargestSavedOver / kMiB),
    APP_HEAD: isApp ? `${appHead(paper)}\n` : '', PRIVATE: isApp ? 'privateApp' : 'private',
  });
  return fill(worded(filled), {
    CSP: policy(script, isApp), STYLE: style, NOTICES: notices, WORDS: wordBlocks,
    SCRIPTS: `<script>${script}</script>\n${blocks}`,
  });
}

writeFileSync(output, page(single.script, false));
await writeApp({
  dir: appDir, html: page(app.script, true), version, webDir, packagesDir, paper,
  description: english.plain(['intro', { tool: { code: 'Pelmora' } }]),
});
