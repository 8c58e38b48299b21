// An image on offer: the bytes of a chosen file that the page reads, the
// copy of it that the page keeps, or not, under one budget for all images,
// charged as the copy is made and freed as it goes, the tool's run on it,
// the repaired image's bytes, and the check, before a download of an image
// the page did not keep, that the file still is what was repaired. An image is on offer from
// its repair until it is saved over its original, cleared, or withdrawn;
// it counts as taken once downloaded or saved.
import { downloadName, folded, uniqueAmong } from './names.js';
import { kKeptInAll, kLargestKept } from './limits.js';
import { runTool, toolLayout } from './run.js';
import { pause, withinTime } from './waits.js';

// A read that failed is tried once more after this long: WebKit fails a
// few reads at once as the page comes back from its cache.
const kRetryAfter = 250;
const kType = { type: 'application/octet-stream' };

let keptInAll = 0;
// The images on offer, in the order they were offered.
const onOffer = new Set();
// Counts the changes of what is on offer for download, so that what was
// made of it (a zip) can tell it is stale.
let changes = 0;
// The names that the images on offer for download download as, folded as
// a file system that ignores case sees them: no two are the same, so that
// no download overwrites another.
const namesOnOffer = new Set();

// What each engine's error of a read says of its cause. Chromium and
// WebKit tell a file no longer there (NotFoundError) from one the system
// would not let them read (NotReadableError); Firefox says AbortError for
// both; SecurityError is the browser's own refusal.
const kReadCauses = { NotFoundError: 'gone', NotReadableError: 'denied', AbortError: 'unsure', SecurityError: 'blocked' };

// Why the browser gave no bytes: { late: seconds } when it did not give
// them in time, else { cause }: 'gone', 'denied', 'unsure' (either),
// 'blocked' or 'other'.
export const readFailure = (error) => (error.name === 'ReadLate'
  ? { late: error.seconds } : { cause: kReadCauses[error.name] || 'other' });

// The bytes of `blob`, tried twice; or why they could not be read.
async function bytesOf(blob) {
  let failure = null;
  for (let attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) await pause(kRetryAfter);
    try {
      return { bytes: new Uint8Array(await withinTime(blob.arrayBuffer(), 'ReadLate')) };
    } catch (error) {
      failure = error;
    }
  }
  return { failure: readFailure(failure) };
}

const sameBytes = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);

// Every image the page holds, on offer or still in its repair: "Clear
// results" lets go of them all.
const held = new Set();

class ImageOnOffer {
  // `kept`: whether the page keeps a copy, which is charged to the budget
  // now, before it is read.
  constructor(file, size, kept) {
    this.file = file;
    this.size = size;
    this.kept = kept;
    this.charged = kept ? size : 0;
    keptInAll += this.charged;
    held.add(this);
    // The head as it was read, before the tool repaired it, until the page
    // has no more use for it, and the whole image where it is kept, until
    // it is offered.
    this.head = null;
    this.whole = null;
    this.blob = null;
    this.name = null;
    this.way = null;
    this.taken = false;
  }

  // The image repaired with `repairedHead`, the head as the tool left it,
  // on offer from now on, `way` 'download' or 'saving' (over its
  // original), under the name it downloads as, which it returns with what
  // became of the name: downloadName's, and `renamed` where another image
  // on offer had it.
  offer(repairedHead, way) {
    this.way = way;
    if (this.kept) {
      // The copy is not needed as it was: the repaired head goes into it,
      // and the browser's Blob holds it from then on.
      this.whole.set(repairedHead);
      this.blob = new Blob([this.whole], kType);
      this.whole = null;
      this.head = null;
    } else {
      // The rest of the chosen file, which the browser reads only when the
      // image is saved.
      this.blob = new Blob([repairedHead, this.file.slice(repairedHead.length)], kType);
    }
    const download = downloadName(this.file.name);
    this.name = way === 'download' ? uniqueAmong(download.name, namesOnOffer) : download.name;
    if (way === 'download') namesOnOffer.add(folded(this.name));
    onOffer.add(this);
    this.noteChange();
    return { ...download, name: this.name, renamed: this.name !== download.name };
  }

  // Whether the repaired image no longer stands for the chosen file: never
  // for a kept one; for another, once the file changed, shrank or could not
  // be read since it was repaired. Chromium and WebKit refuse to read a
  // file changed since it was chosen; Firefox gives its new bytes, so its
  // head is read again and compared, with its last byte, which a shorter
  // file lacks.
  async changed() {
    if (this.kept) return false;
    const head = await bytesOf(this.file.slice(0, this.head.length));
    const last = head.failure ? head : await bytesOf(this.file.slice(this.size - 1, this.size));
    return Boolean(head.failure || last.failure || !sameBytes(head.bytes, this.head) || last.bytes.length !== 1);
  }

  take() {
    this.taken = true;
  }

  // Off offer, or never offered: its copy is let go, and the budget freed.
  release() {
    keptInAll -= this.charged;
    this.charged = 0;
    this.whole = null;
    this.blob = null;
    held.delete(this);
    if (!onOffer.delete(this)) return;
    if (this.way === 'download') namesOnOffer.delete(folded(this.name));
    this.noteChange();
  }

  // A change of what is on offer for download.
  noteChange() {
    if (this.way === 'download') ++changes;
  }
}

// The image `file`, read as it was when chosen: all of it where the budget
// lets the page keep a copy, else its head. { image }, or { failure } with
// why, when the browser did not give the bytes as they were when the file
// was chosen (some read a removed file as empty): a short read is { got,
// count }.
export async function readImage(file, sizeWhenChosen, headSize) {
  const kept = sizeWhenChosen <= kLargestKept && keptInAll + sizeWhenChosen <= kKeptInAll;
  const image = new ImageOnOffer(file, sizeWhenChosen, kept);
  const wanted = kept ? sizeWhenChosen : Math.min(sizeWhenChosen, headSize);
  const read = await bytesOf(kept ? file : file.slice(0, headSize));
  let failure = read.failure;
  if (!failure && (file.size !== sizeWhenChosen || read.bytes.length !== wanted)) {
    failure = { got: read.bytes.length, count: wanted };
  }
  if (failure) {
    image.release();
    return { failure };
  }
  image.head = read.bytes.slice(0, headSize);
  // Cleared meanwhile: nothing more is held of it.
  if (kept && held.has(image)) image.whole = read.bytes;
  return { image };
}

// The image `file` read as readImage reads it and the tool run on its head:
// { image, run }, the image to offer once repaired and what the tool did
// (runTool's); or { failure }, as readImage gives it; null where `live()`
// says, once the image is read, that it is no longer wanted.
export async function readAndRun(file, sizeWhenChosen, live) {
  const read = await readImage(file, sizeWhenChosen, (await toolLayout()).headSize);
  if (read.failure) return read;
  const { image } = read;
  if (!live()) {
    image.release();
    return null;
  }
  try {
    return { image, run: await runTool(file.name, image.head, sizeWhenChosen) };
  } catch (error) {
    image.release();
    throw error;
  }
}

// The images on offer, in their order.
export const offered = () => [...onOffer];
// How many images are on offer for download.
export const offeredForDownload = () => namesOnOffer.size;
// How many times what is on offer for download has changed.
export const offerChanges = () => changes;
export const anyUntaken = () => offered().some((image) => !image.taken);
// How much of the budget the copies take now.
export const keptBytes = () => keptInAll;

// Every image off offer and its copy let go, as "Clear results" drops them.
export function releaseAll() {
  for (const image of [...held]) image.release();
}
