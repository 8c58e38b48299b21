// The results as the page shows them: a box for each image, in the order
// the images came, with its verdict, its slot table and the tool's text,
// beside which downloads.js and save-over.js put what they offer; and the
// status line, which speaks for a whole choice of images at once. Every
// word is a message (wording.js) that the page's language words; the
// tool's text, the checksum bytes and the names are shown as they are,
// left to right in any page.
import { say, sayAttribute, saySentences } from './language.js';
import { shownName } from './wording.js';

const byId = (id) => document.getElementById(id);

export function element(tag, className, message) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (message !== undefined) say(made, message);
  return made;
}

// An element that shows `text` as it is: a name, the tool's text, bytes.
function verbatim(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  made.translate = false;
  made.dir = 'ltr';
  made.textContent = text;
  return made;
}

// The status line says `sentences`, messages one after another.
export function announce(sentences) {
  saySentences(byId('status'), sentences);
}

// A box narrower than the tool's 80 columns scrolls sideways; the line
// above it says so only then, as its width changes with the window. Every
// box is as wide as the list allows and holds the same 80 columns, so one
// watch on the list tells for all of them: its class `narrow` shows every
// cue (watching each box would cost each frame a look at all of them).
const kColumns = 80;
let watcher;
function watchWidth() {
  if (watcher !== undefined) return;
  const list = byId('results');
  const update = () => {
    const frame = list.querySelector('.console-frame');
    if (frame !== null) list.classList.toggle('narrow', frame.scrollWidth > frame.clientWidth);
  };
  watcher = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
  if (watcher === null) list.classList.add('narrow');
  else watcher.observe(list);
}

// A box for `name`, waiting for its turn; a name the page gives is a
// message.
export function add(name) {
  const item = element('li', 'result working');
  item.dataset.state = 'working';
  const heading = document.createElement('h3');
  if (Array.isArray(name)) {
    say(heading, name);
  } else {
    heading.append(verbatim('bdi', '', shownName(name)));
    heading.firstChild.dir = 'auto';
  }
  item.append(heading, element('p', 'verdict', ['waiting']));
  byId('no-results').hidden = true;
  byId('result-actions').hidden = false;
  byId('results').append(item);
  return item;
}

export function started(item) {
  say(item.querySelector('.verdict'), ['repairing']);
}

// The box of an image whose repair begins anew: waiting, as it was added.
export function restart(item) {
  item.className = 'result working';
  item.dataset.state = 'working';
  const verdict = item.querySelector('.verdict');
  while (verdict.nextSibling) verdict.nextSibling.remove();
  say(verdict, ['waiting']);
}

// `verdict`: { state, sentences }, as verdicts.js makes it.
export function finish(item, { state, sentences }) {
  item.className = `result ${state}`;
  item.dataset.state = state;
  saySentences(item.querySelector('.verdict'), sentences);
}

export function showText(item, name, text) {
  const cue = element('p', 'scroll-cue', ['scrollCue', { columns: kColumns }]);
  const frame = element('div', 'console-frame');
  frame.tabIndex = 0;
  frame.dir = 'ltr';
  frame.setAttribute('role', 'region');
  sayAttribute(frame, 'aria-label', ['consoleLabel', { name }]);
  // The tool's words are English, whatever the page's language, and a
  // screen reader reads them so.
  const printed = verbatim('pre', 'console', text);
  printed.lang = 'en';
  frame.append(printed);
  item.append(cue, frame);
  watchWidth();
  byId('reading').hidden = false;
}

const kHeads = ['headSlot', 'headCarried', 'headOught', 'headStatus'];

// `rows`: each slot's number, the bytes it carried and ought to carry,
// and 'right' or 'wrong'. The table scrolls sideways in a box of its own
// where a narrow screen or large text leaves it no room.
export function showSlots(item, name, rows) {
  const frame = element('div', 'table-frame');
  frame.tabIndex = 0;
  frame.setAttribute('role', 'region');
  sayAttribute(frame, 'aria-label', ['slotsLabel', { name }]);
  const table = element('table', 'slots');
  // The caption names the image, as a screen reader jumping between
  // tables reads it.
  table.append(element('caption', '', ['tableCaption', { name }]));
  const head = table.createTHead().insertRow();
  for (const title of kHeads) head.append(element('th', '', [title]));
  const body = table.createTBody();
  for (const [slot, carried, ought, state] of rows) {
    const row = body.insertRow();
    row.append(element('th', '', ['number', { value: slot }]));
    row.append(verbatim('td', 'bytes', carried), verbatim('td', 'bytes', ought));
    row.append(element('td', '', [state === 'right' ? 'slotRight' : 'slotWrong']));
    row.className = state === 'right' ? 'right' : 'changed';
    row.cells[0].scope = 'row';
  }
  frame.append(table);
  item.append(frame);
}

// Empties the list; returns how many images were still waiting for, or
// in, their repair.
export function clear() {
  const results = byId('results');
  const dropped = results.querySelectorAll('li[data-state="working"]').length;
  results.textContent = '';
  byId('no-results').hidden = false;
  byId('reading').hidden = true;
  byId('result-actions').hidden = true;
  return dropped;
}
