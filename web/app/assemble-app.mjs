// The page as an app: the folder that a web server serves as it is, from
// any path, which a browser installs and keeps for offline use. It holds
// the page as the app opens it (index.html: the page's app variant, which
// assemble-page.mjs makes), its manifest, its icons, made here from the one
// drawing icon.svg by resvg, and its service worker (service-worker.js),
// given the other files and the SHA-256 of each. Every file has the same
// bytes at each build of the same sources.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

export const kPage = 'index.html';
export const kManifest = 'manifest.webmanifest';
export const kWorker = 'service-worker.js';
export const kIcon = 'icon.svg';
// The images the app opens from the file manager and takes from a share.
export const kImageTypes = ['.sram', '.srm', '.sav'];
// The sizes installers ask for: 192 and 512 px on Android and in Chromium,
// with a maskable one (drawn to the edges, what matters within the middle
// 80 %, which the system crops to its own shape), and 180 px of the same
// for an iPhone's Home Screen, which rounds the corners itself.
const kPngIcons = [
  { name: 'icon-192.png', size: 192, purpose: 'any' },
  { name: 'icon-512.png', size: 512, purpose: 'any' },
  { name: 'icon-maskable-512.png', size: 512, purpose: 'maskable' },
  { name: 'icon-180.png', size: 180, purpose: 'touch' },
];

// The lines the app's page holds in its head for them: its manifest, its
// icons, and the colour of the browser's own bars beside it in each scheme.
export function appHead(paper) {
  return [
    `<link rel="manifest" href="${kManifest}">`,
    `<link rel="icon" href="${kIcon}" type="image/svg+xml">`,
    `<link rel="apple-touch-icon" href="${kPngIcons.find(({ purpose }) => purpose === 'touch').name}">`,
    `<meta name="theme-color" content="${paper.light}" media="(prefers-color-scheme: light)">`,
    `<meta name="theme-color" content="${paper.dark}" media="(prefers-color-scheme: dark)">`,
  ].join('\n');
}

// The page's background in its light and dark schemes, as page.css has it.
export function paperOf(css) {
  const found = [...css.matchAll(/--paper: (#[0-9a-f]{6});/g)].map(([, colour]) => colour);
  if (found.length !== 2) throw new Error(`page.css holds ${found.length} --paper colours, not a light and a dark one`);
  return { light: found[0], dark: found[1] };
}

// The icon's PNGs, each of `size` px; a maskable one, and the touch one,
// on the colour of the drawing's ground, which fills its rounded corners.
async function pngIcons(svg, packagesDir) {
  const { initWasm, Resvg } = createRequire(join(packagesDir, '@resvg', 'resvg-wasm', 'package.json'))('@resvg/resvg-wasm');
  await initWasm(readFileSync(join(packagesDir, '@resvg', 'resvg-wasm', 'index_bg.wasm')));
  const ground = svg.match(/<rect id="ground"[^>]* fill="(#[0-9a-f]{6})"/);
  if (ground === null) throw new Error(`${kIcon} has no rect "ground" with a fill of its own`);
  return kPngIcons.map(({ name, size, purpose }) => {
    const background = purpose === 'any' ? {} : { background: ground[1] };
    const rendered = new Resvg(svg, { fitTo: { mode: 'width', value: size }, ...background }).render();
    if (rendered.width !== size || rendered.height !== size) throw new Error(`${name} came out ${rendered.width}×${rendered.height}`);
    return [name, Buffer.from(rendered.asPng())];
  });
}

function manifest({ description, paper }) {
  const images = { 'application/octet-stream': kImageTypes };
  return {
    name: 'Tavek-Pelmora',
    short_name: 'Pelmora',
    description,
    lang: 'en',
    dir: 'ltr',
    // Relative to the manifest: the app is its folder, wherever that lies.
    start_url: './',
    scope: './',
    display: 'standalone',
    theme_color: paper.light,
    background_color: paper.light,
    icons: [
      { src: kIcon, sizes: 'any', type: 'image/svg+xml', purpose: 'any' },
      ...kPngIcons.filter(({ purpose }) => purpose !== 'touch')
        .map(({ name, size, purpose }) => ({ src: name, sizes: `${size}x${size}`, type: 'image/png', purpose })),
    ],
    file_handlers: [{ action: './', accept: images }],
    // Posted to the service worker, which answers it itself.
    share_target: {
      action: 'share', method: 'POST', enctype: 'multipart/form-data',
      params: { files: [{ name: 'images', accept: ['application/octet-stream', ...kImageTypes] }] },
    },
  };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Writes the app's folder `dir` anew: `html` its page, `description` the
// manifest's, `paper` the page's colours (paperOf), `version` the release.
export async function writeApp({ dir, html, description, paper, version, webDir, packagesDir }) {
  const svg = readFileSync(join(webDir, 'app', kIcon), 'utf8');
  const files = new Map([
    [kPage, Buffer.from(html)],
    [kManifest, Buffer.from(`${JSON.stringify(manifest({ description, paper }), null, 2)}\n`)],
    [kIcon, Buffer.from(svg)],
    ...await pngIcons(svg, packagesDir),
  ]);
  const listed = Object.fromEntries([...files].map(([name, bytes]) => [name, sha256(bytes)]));
  // The release's name changes with any of its files.
  const release = `${version}-${sha256(JSON.stringify(listed)).slice(0, 16)}`;
  const worker = readFileSync(join(webDir, 'app', kWorker), 'utf8')
    .replace("'@RELEASE@'", () => JSON.stringify(release)).replace("'@FILES@'", () => JSON.stringify(listed, null, 2));
  if (worker.includes('@')) throw new Error(`${kWorker} holds an @ that the build did not fill in`);
  files.set(kWorker, Buffer.from(worker));
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of files) writeFileSync(join(dir, name), bytes);
  return readdirSync(dir).sort();
}
