// What the page holds in memory at most, in one place: the copies it keeps
// of the images on offer, the zip "Download all" makes, and the images it
// saves over their originals. The build reads kLargestSavedOver too, for
// the note beside the buttons that save over, which states it.

export const kMiB = 2 ** 20;

// Real images are a few KiB; a phone's browser holds this much at ease.
export const kLargestKept = 64 * kMiB;
// The most the page keeps copies of, all images together, whichever way
// each is offered. The browser holds a page's copies behind it, and
// Chromium gives them up, as out of memory, past some 450 MiB in flight:
// with a zip of kZipInMemory beside them, what the page has the browser
// hold stays under 400 MiB.
export const kKeptInAll = 128 * kMiB;
// The largest zip the page makes in memory; a larger one is written to a
// file the user picks.
export const kZipInMemory = 192 * kMiB;
// Saving over makes the browser copy the whole file first.
export const kLargestSavedOver = 64 * kMiB;
