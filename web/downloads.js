// Each repaired image as a download from its result: a link under the name
// it downloads as, to the bytes its image on offer gives. An image the page
// keeps no copy of is checked against the chosen file before each
// download, and refused in words once the file has changed. Every download
// is started by the page, one at a time: see startDownload.
import { say, unsay } from './language.js';
import { announce, element } from './results.js';
import { notDownloaded, ofOne } from './verdicts.js';
import { pause } from './waits.js';

// WebKit drops a download that a later one started from the same frame
// overtakes before the browser has taken it, which on a busy machine can
// be hundreds of milliseconds, and Chromium keeps no more than ten started
// at once from one frame; neither says so to the page. So each download is
// started from a frame of its own, which neither engine drops, and at least
// kSpacing after the one before, as a further margin.
const kSpacing = 250;
// A frame goes once its download has long been taken by the browser.
const kFrameKept = 60000;

let objectUrls = [];
let lastStart = -Infinity;
let starts = Promise.resolve();

function objectUrl(blob) {
  const url = URL.createObjectURL(blob);
  objectUrls.push(url);
  return url;
}

// Has the browser download `url` as `name`, in its turn.
export function startDownload(url, name) {
  const start = starts.then(async () => {
    const wait = lastStart + kSpacing - performance.now();
    if (wait > 0) await pause(wait);
    const frame = document.createElement('iframe');
    frame.hidden = true;
    document.body.append(frame);
    const link = frame.contentDocument.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    lastStart = performance.now();
    setTimeout(() => frame.remove(), kFrameKept);
  });
  starts = start.catch(() => {});
  return start;
}

// The download of `image` that a click on its link asks for: refused in
// words where the chosen file changed since the repair, else started; the
// image counts as taken once it is.
async function download(image, url, refusal) {
  if (await image.changed()) {
    const why = notDownloaded();
    say(refusal, why);
    announce(ofOne(image.name, why));
    return;
  }
  unsay(refusal);
  await startDownload(url, image.name);
  image.take();
}

// A link in `item` to download `image`, an image on offer.
export function offer(item, image) {
  const link = element('a', 'download', ['downloadLink', { name: image.name }]);
  const url = objectUrl(image.blob);
  link.href = url;
  link.download = image.name;
  const line = element('p', 'offer');
  const refusal = element('span', 'refusal');
  line.append(link, ' ', refusal);
  item.append(line);
  link.addEventListener('click', (event) => {
    event.preventDefault();
    download(image, url, refusal);
  });
}

// Every link's bytes let go, as "Clear results" empties the list.
export function clear() {
  objectUrls.forEach((url) => URL.revokeObjectURL(url));
  objectUrls = [];
}
