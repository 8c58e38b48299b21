// "Download all": the repaired images on offer as one zip, each member
// under a name of its own. A zip made earlier is withdrawn as soon as the
// images on offer change, so that the one on offer always holds them all.
import { downloadZip } from './data-blocks.js';
import { uniqueNames } from './names.js';
import { element } from './results.js';

const kZipName = 'repaired-images.zip';
const button = () => document.getElementById('download-all');
// The images on offer, { name, blob }, in the order they came, and the
// link to the zip of them, once made.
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

export function offer(name, blob) {
  offered.push({ name, blob });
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

// Makes the zip of what is on offer and hands it to the browser as a click
// on its link, which stays for saving it again.
export async function downloadAll() {
  const zipped = offered.slice();
  const made = version;
  const names = uniqueNames(zipped.map((entry) => entry.name));
  const zip = await downloadZip(zipped.map((entry, i) => ({ name: names[i], input: entry.blob }))).blob();
  if (made !== version) return;
  withdraw();
  link = element('a', 'download', `Save ${kZipName} (${zipped.length} images)`);
  link.href = URL.createObjectURL(zip);
  link.download = kZipName;
  link.id = 'zip-link';
  button().after(' ', link);
  link.click();
}
