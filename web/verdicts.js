// What the page says of a run: the values of the slot table, the verdict
// of each image in words, and one sentence for a whole choice of images.

const hexByte = (value) => value.toString(16).padStart(2, '0');
// A checksum as its two bytes lie in the file, low byte first: "d0 06".
export const fileBytes = (checksum) => `${hexByte(checksum & 0xff)} ${hexByte(checksum >> 8)}`;

// The table's rows: the slot's number, the bytes it carried, those it
// ought to carry, and whether they were right.
export function slotRows(slots) {
  return slots.map(({ carried, ought }, slot) =>
    [String(slot + 1), fileBytes(carried), fileBytes(ought), carried === ought ? 'right' : 'wrong']);
}

export const wrongSlots = (slots) =>
  slots.flatMap(({ carried, ought }, slot) => (carried === ought ? [] : [slot + 1]));

// "slot 2", "slots 1 and 3", "slots 1, 2 and 3".
export function slotNames(numbers) {
  const last = numbers[numbers.length - 1];
  const rest = numbers.slice(0, -1);
  return rest.length === 0 ? `slot ${last}` : `slots ${rest.join(', ')} and ${last}`;
}

const bytes = (count) => count.toLocaleString('en');

// Each verdict is { state, text }: the state names the result's kind,
// the text is what the page shows and a screen reader reads.
const verdict = (state, text) => ({ state, text });

export const unreadable = (reason) => verdict('unreadable', `✗ Not read: ${reason}. Nothing was changed.`);
export const folder = () =>
  verdict('unreadable', '✗ Not an image: this is a folder. Drop the image files themselves.');
export const failed = (error) => (error && error.name === 'WebAssemblyRefused'
  ? verdict('failed', '✗ Not repaired: this browser does not let the page run its WebAssembly, ' +
    'which the repair needs (browsers that predate the page\'s security policy refuse it, ' +
    'Chromium-based ones before version 97 among them). Nothing was changed. Open the page in ' +
    'a newer browser, or use the Pelmora console tool.')
  : verdict('failed', `✗ Not repaired: the page failed unexpectedly (${error}). Nothing was changed.`));

// The reason of a refusal, in words that fit the verdict; the tool's own
// message stands in its text below.
export function refused(size, headSize, savingOver) {
  const reason = size < headSize
    ? `this file is too short for three slots (${bytes(size)} bytes; ${bytes(headSize)} needed)`
    : 'the tool could not repair it: its message is below';
  const nothing = savingOver ? 'nothing to save' : 'nothing to download';
  return verdict('refused', `✗ Refused: ${reason}. Nothing was changed, and there is ${nothing}.`);
}

export const right = () =>
  verdict('right', '✓ Already right: nothing needed changing. The file you chose is fine as it is.');

const found = (wrong) => `✓ Repaired: ${slotNames(wrong)} carried the wrong checksum.`;

// `notKept`: { largest, inAll }, the page's bounds in MiB, when it keeps
// no copy of the image; `download`: downloadName's { name, shortened,
// trimmed }, where the name it is saved under is not the image's.
export function repaired(wrong, { notKept = null, download = null } = {}) {
  const kept = notKept === null ? '' :
    ` The page keeps no copy of it (none over ${notKept.largest} MiB, nor more than ${notKept.inAll} MiB ` +
    'in all): each download reads the rest of the image from the file you chose, so leave that file ' +
    'in place, as it is, until the download has finished.';
  let named = '';
  if (download !== null && download.shortened) {
    named = ` Its name is shortened for the download, to “${download.name}”, as some systems save no name this long.`;
  } else if (download !== null && download.trimmed) {
    named = ` It downloads as “${download.name}”, without the dots and blanks at the end of its name, ` +
      'which each browser and system saves its own way.';
  }
  return verdict('repaired', `${found(wrong)} Download the repaired image below; the file you ` +
    `chose is unchanged.${kept}${named}`);
}

// Why a download was not given, `reason` as changedSince words it.
export const notDownloaded = (reason) => `✗ Not downloaded: ${reason}.`;

export const toSave = (wrong) =>
  verdict('repaired', `${found(wrong)} Save it over the original below; until then the file is unchanged.`);

export const saved = (wrong) => verdict('repaired', `✓ Repaired and saved: ${slotNames(wrong)} carried ` +
  `the wrong checksum, and the original now carries the right ${wrong.length === 1 ? 'one' : 'ones'}.`);

const counted = (count, one, many) => `${count} ${count === 1 ? one : many}`;

// The names of `names`, a few of them where there are many.
const kNamedAtMost = 5;
function someNames(names) {
  const more = names.length - kNamedAtMost;
  return more > 0 ? `${names.slice(0, kNamedAtMost).join(', ')} and ${more} more` : names.join(', ');
}

// One sentence for the results of one choice or drop, `outcomes` in
// their order, each { name, state, text }: a lone image by its verdict,
// more by how many came to each end, and then by name those that were
// refused, not read or not repaired, each of which says why in its result.
export function batchSentence(outcomes, savingOver = false) {
  if (outcomes.length === 1) return `${outcomes[0].name}: ${outcomes[0].text}`;
  const words = {
    repaired: savingOver ? 'repaired (not saved yet)' : 'repaired',
    right: 'already right', refused: 'refused', unreadable: 'not read', failed: 'not repaired',
  };
  const named = { refused: 'Refused', unreadable: 'Not read', failed: 'Not repaired' };
  const byState = {};
  for (const { name, state } of outcomes) (byState[state] = byState[state] || []).push(name);
  const parts = Object.keys(words).filter((state) => byState[state])
    .map((state) => `${byState[state].length} ${words[state]}`);
  const names = Object.keys(named).filter((state) => byState[state])
    .map((state) => ` ${named[state]}: ${someNames(byState[state])}.`);
  return `${counted(outcomes.length, 'image', 'images')}: ${parts.join(', ')}.${names.join('')}`;
}

// What "Clear results" says: how many images of a running choice it
// dropped before their turn came.
export function clearedSentence(dropped) {
  if (dropped === 0) return 'Results cleared.';
  const [image, them] = dropped === 1 ? ['image not yet repaired was', 'it'] : ['images not yet repaired were', 'them'];
  return `Results cleared. ${dropped} ${image} dropped: choose ${them} again to repair ${them}.`;
}

// What saving several over their originals came to, in one sentence.
export function savedSentence(savedCount, notSaved) {
  const parts = [`${counted(savedCount, 'image', 'images')} saved over ` +
    `${savedCount === 1 ? 'its original' : 'their originals'}`];
  if (notSaved > 0) parts.push(`${notSaved} not saved: see ${notSaved === 1 ? 'its' : 'their'} result`);
  return `${parts.join('; ')}.`;
}

// What "Download all" came to, for the status line.
export const zipSaving = (name, count) => `${name}, of the ${count} repaired images, is being saved.`;
export const zipSavedToFile = (name, count) => `${name}, of the ${count} repaired images, is saved.`;
export const zipTooLarge = (count, mebibytes) => `Not zipped: the ${count} repaired images come to ` +
  `${bytes(mebibytes)} MiB, more than this browser can hold for one zip. Download them one at a time, ` +
  'each from its result.';
export const zipNotMade = (reason) => `Not zipped: ${reason}. Download the images one at a time, each from its result.`;
export const zipChanged = (names) => `Not zipped: ${someNames(names)} changed, or cannot be read, since ` +
  'it was repaired. Choose it again, or download the others one at a time.';
