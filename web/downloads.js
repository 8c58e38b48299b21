// Each repaired image as a download from its result: a link under the name
// it downloads as, to the bytes its image on offer gives. An image the page
// keeps no copy of is checked against the chosen file before each
// download, and refused in words once the file has changed.
import { say, unsay } from './language.js';
import { announce, element } from './results.js';
import { notDownloaded, ofOne } from './verdicts.js';

let objectUrls = [];

function objectUrl(blob) {
  const url = URL.createObjectURL(blob);
  objectUrls.push(url);
  return url;
}

// A link in `item` to download `image`, an image on offer.
export function offer(item, image) {
  const { name } = image;
  const link = element('a', 'download', ['downloadLink', { name }]);
  link.href = objectUrl(image.blob);
  link.download = name;
  const line = element('p', 'offer');
  const refusal = element('span', 'refusal');
  line.append(link, ' ', refusal);
  item.append(line);
  let checked = false;
  link.addEventListener('click', (event) => {
    if (image.kept || checked) {
      checked = false;
      unsay(refusal);
      image.take();
      return;
    }
    event.preventDefault();
    image.changed().then((changed) => {
      if (changed) {
        const why = notDownloaded();
        say(refusal, why);
        announce(ofOne(name, why));
        return;
      }
      checked = true;
      link.click();
    });
  });
}

// Every link's bytes let go, as "Clear results" empties the list.
export function clear() {
  objectUrls.forEach((url) => URL.revokeObjectURL(url));
  objectUrls = [];
}
