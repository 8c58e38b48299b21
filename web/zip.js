// "Download all": the repaired images on offer for download as one zip,
// each member under a name of its own. A zip made earlier is withdrawn as
// soon as the images on offer change, so that the one on offer always
// holds them all. A zip too large to hold beside the images is written to
// a file the user picks, where the browser lets a page do so, and otherwise
// not made.
import { downloadZip } from './data-blocks.js';
import { startDownload } from './downloads.js';
import { plain } from './language.js';
import { kMiB, kZipInMemory } from './limits.js';
import { uniqueNames } from './names.js';
import { offerChanges, offered, offeredForDownload } from './offer.js';
import { element, announce } from './results.js';
import * as verdicts from './verdicts.js';

const button = () => document.getElementById('download-all');
// The link to the zip, once made.
let link = null;

const forDownload = () => offered().filter((image) => image.way === 'download');

function withdraw() {
  if (link === null) return;
  link.remove();
  URL.revokeObjectURL(link.href);
  link = null;
}

// What is on offer has changed: a zip of what was is withdrawn.
export function offerChanged() {
  withdraw();
  button().hidden = offeredForDownload() < 2;
}

// The names of the images of `zipped` that can no longer be given as
// repaired.
async function changedOf(zipped) {
  const changed = [];
  for (const image of zipped) {
    if (await image.changed()) changed.push(image.name);
  }
  return changed;
}

// Makes the zip of `zipped`, into the file `target` where one was picked,
// else in memory, handed to the browser as a click on its link, which
// stays for saving it again; unless what is on offer changed since
// `changes`.
async function make(zipped, changes, target) {
  const changed = await changedOf(zipped);
  if (changed.length > 0) {
    announce(verdicts.zipChanged(changed));
    return;
  }
  const names = uniqueNames(zipped.map((image) => image.name));
  const files = zipped.map((image, i) => ({ name: names[i], input: image.blob }));
  try {
    if (target !== null) {
      await downloadZip(files).body.pipeTo(await target.createWritable());
      zipped.forEach((image) => image.take());
      announce(verdicts.zipSaved(target.name, zipped.length));
      return;
    }
    const zip = await downloadZip(files).blob();
    if (changes !== offerChanges()) return;
    withdraw();
    const name = plain(['zipName']);
    link = element('a', 'download', ['zipLink', { name, count: zipped.length }]);
    link.href = URL.createObjectURL(zip);
    link.download = name;
    link.id = 'zip-link';
    button().after(' ', link);
    link.addEventListener('click', (event) => {
      event.preventDefault();
      startDownload(link.href, name);
    });
    await startDownload(link.href, name);
    zipped.forEach((image) => image.take());
    announce(verdicts.zipSaving(name, zipped.length));
  } catch (error) {
    announce(target !== null ? verdicts.zipNotSaved(error) : verdicts.zipFailed());
  }
}

// What a click on "Download all" starts: null where it says at once why no
// zip is made, else the making of it, to run in its turn. A file to write
// a large zip to is asked for now, while the click lets the page ask.
export async function downloadAll() {
  const zipped = forDownload();
  const changes = offerChanges();
  const size = zipped.reduce((sum, image) => sum + image.blob.size, 0);
  if (size <= kZipInMemory) return () => make(zipped, changes, null);
  if (typeof window.showSaveFilePicker !== 'function') {
    announce(verdicts.zipTooLarge(zipped.length, Math.ceil(size / kMiB)));
    return null;
  }
  try {
    const target = await window.showSaveFilePicker({ suggestedName: plain(['zipName']) });
    return () => make(zipped, changes, target);
  } catch (error) {
    announce(error.name === 'AbortError' ? verdicts.zipNotPicked() : verdicts.zipNotSaved(error));
    return null;
  }
}
