// The entry of the page as an app, served from a folder of its own with its
// manifest and service worker (assemble-page.mjs makes both pages; the
// single file's entry is page.js alone): the page itself, the worker that
// keeps it for offline use registered, and the images that the browser
// opens the installed app with (from the file manager, as handles) or that
// are shared to it (by the worker, as files) repaired as a choice of them
// is.
import * as language from './language.js';
import { canRepair } from './page.js';
import * as repairs from './repairs.js';
import * as verdicts from './verdicts.js';

const kWorker = 'service-worker.js';

// The files of a share, from the worker, which holds them under the name
// that the page's address carries: the page's address is then its own
// again, so that a reload asks for nothing.
async function sharedFiles(name) {
  history.replaceState(null, '', location.pathname);
  const worker = (await navigator.serviceWorker.ready).active;
  const channel = new MessageChannel();
  const answer = new Promise((resolve) => { channel.port1.onmessage = (event) => resolve(event.data.files); });
  worker.postMessage({ shared: name }, [channel.port2]);
  return answer;
}

if ('serviceWorker' in navigator) {
  // Without it the page still works, as the single file does, online.
  navigator.serviceWorker.register(kWorker).catch(() => {});
}
if (canRepair && 'launchQueue' in window) {
  // Handles, which the page may ask to write: as those picked for saving over.
  window.launchQueue.setConsumer(({ files }) => {
    if (files.length > 0) repairs.forSaving(files);
  });
}
const shared = new URLSearchParams(location.search).get('shared');
if (canRepair && shared !== null && 'serviceWorker' in navigator) {
  sharedFiles(shared).then((files) => {
    if (files.length === 0) return;
    language.say(document.getElementById('chosen'), verdicts.chosenFiles(files));
    repairs.chosen(files);
  });
}
