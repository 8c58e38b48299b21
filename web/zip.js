// "Download all": the repaired images on offer as one zip, each member
// under a name of its own. A zip made earlier is withdrawn as soon as the
// images on offer change, so that the one on offer always holds them all.
// A zip too large to hold beside the images is written to a file the user
// picks, where the browser lets a page do so, and otherwise not made.
import { downloadZip } from './data-blocks.js';
import { uniqueNames } from './names.js';
import { element, announce } from './results.js';
import { kMiB } from './run.js';
import { zipChanged, zipNotMade, zipSaved, zipSaving, zipTooLarge } from './verdicts.js';

const kZipName = 'repaired-images.zip';
// The largest zip the page makes in memory: with the copies the page keeps
// (kKeptInAll, run.js), what it has the browser hold stays under 400 MiB.
export const kZipInMemory = 192 * kMiB;
const button = () => document.getElementById('download-all');
// The images on offer, { name, blob, check, taken } (as offerDownload
// takes them), in the order they came, and the link to the zip of them,
// once made.
let offered = [];
let link = null;
// Counts the changes of what is on offer: a zip made meanwhile is stale.
let version = 0;

function withdraw() {
  if (link === null) return;
  link.remove();
  URL.revokeObjectURL(link.href);
  link = null;
}

function showButton() {
  button().hidden = offered.length < 2;
}

export function offer(entry) {
  offered.push(entry);
  ++version;
  withdraw();
  showButton();
}

export function clear() {
  offered = [];
  ++version;
  withdraw();
  showButton();
}

// The images of `zipped` that can no longer be given as repaired.
async function changedOf(zipped) {
  const changed = [];
  for (const { name, check } of zipped) {
    if (check !== null && (await check()) !== null) changed.push(name);
  }
  return changed;
}

// Makes the zip of `zipped`, into the file `target` where one was picked,
// else in memory, handed to the browser as a click on its link, which
// stays for saving it again.
async function make(zipped, made, target) {
  const changed = await changedOf(zipped);
  if (changed.length > 0) {
    announce(zipChanged(changed));
    return;
  }
  const names = uniqueNames(zipped.map((entry) => entry.name));
  const files = zipped.map((entry, i) => ({ name: names[i], input: entry.blob }));
  try {
    if (target !== null) {
      await downloadZip(files).body.pipeTo(await target.createWritable());
      zipped.forEach((entry) => entry.taken());
      announce(zipSaved(target.name, zipped.length));
      return;
    }
    const zip = await downloadZip(files).blob();
    if (made !== version) return;
    withdraw();
    link = element('a', 'download', ['zipLink', { name: kZipName, count: zipped.length }]);
    link.href = URL.createObjectURL(zip);
    link.download = kZipName;
    link.id = 'zip-link';
    button().after(' ', link);
    link.click();
    zipped.forEach((entry) => entry.taken());
    announce(zipSaving(kZipName, zipped.length));
  } catch (error) {
    announce(zipNotMade(['zipCouldNotMake', { error: error.name }]));
  }
}

// What a click on "Download all" starts: null where it says at once why no
// zip is made, else the making of it, to run in its turn. A file to write
// a large zip to is asked for now, while the click lets the page ask.
export async function downloadAll() {
  const zipped = offered.slice();
  const made = version;
  const size = zipped.reduce((sum, entry) => sum + entry.blob.size, 0);
  if (size <= kZipInMemory) return () => make(zipped, made, null);
  if (typeof window.showSaveFilePicker !== 'function') {
    announce(zipTooLarge(zipped.length, Math.ceil(size / kMiB)));
    return null;
  }
  try {
    const target = await window.showSaveFilePicker({ suggestedName: kZipName });
    return () => make(zipped, made, target);
  } catch (error) {
    announce(zipNotMade(error.name === 'AbortError' ? ['zipNoFile'] : ['zipCouldNotSave', { error: error.name }]));
    return null;
  }
}
