// The size of each chosen file as it was when chosen. Chromium asks the
// disk for a file's size at its first use, in the page's own task (some
// 0.15 ms a file, up to 0.6 ms on a busy machine), which for a choice of a
// thousand would hold the page for as long; so the sizes are taken a slice
// at a time, each in a task of its own, ahead of the repairs, which take
// far longer.
import { nextTask } from './waits.js';

export const kSizesAtOnce = 16;

// The size of each of `files` (null for a dropped item that is no file:
// 0), by its index, as a promise.
export function sizesWhenChosen(files) {
  const sizes = (slice) => slice.map((file) => (file === null ? 0 : file.size));
  const slices = [Promise.resolve(sizes(files.slice(0, kSizesAtOnce)))];
  for (let at = kSizesAtOnce; at < files.length; at += kSizesAtOnce) {
    const slice = files.slice(at, at + kSizesAtOnce);
    slices.push(slices[slices.length - 1].then(nextTask).then(() => sizes(slice)));
  }
  return (index) => slices[Math.floor(index / kSizesAtOnce)].then((taken) => taken[index % kSizesAtOnce]);
}
