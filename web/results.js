// The results as the page shows them: a box for each image, in the order
// the images came, with its verdict, its slot table and the tool's text,
// beside which downloads.js and save-over.js put what they offer; and the
// status line, which speaks for a whole choice of images at once. Every
// word is a message (wording.js) that the page's language words; the
// tool's text, the checksum bytes and the names are shown as they are,
// left to right in any page.
import { afterLanguageChange, say, sayAttribute, sayOnce, saySentences, unsayAttribute } from './language.js';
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

// The status line says `sentences`, messages one after another, in the
// page's language now and after a change of it; the live region that a
// screen reader speaks takes them once, as news, and is never worded anew,
// which it would speak as news again. One of the two is there for a screen
// reader to read at any time: the live region, until the language
// changes; then, the live region emptied (which it does not speak), the
// line shown, in the new language.
export function announce(sentences) {
  const shown = byId('status-shown');
  saySentences(shown, sentences);
  shown.setAttribute('aria-hidden', 'true');
  sayOnce(byId('status'), sentences);
}

afterLanguageChange(() => {
  const live = byId('status');
  if (live.textContent === '') return;
  live.textContent = '';
  byId('status-shown').removeAttribute('aria-hidden');
});

// The boxes that scroll sideways: the tool's text, 80 columns wide, in a
// box narrower than that, and the slot table where large text, a narrow
// screen or a language's longer words leave it no room. A box that scrolls
// is a named region and a tab stop, so that a keyboard can scroll it, and
// the line above it says that it scrolls; one that does not scroll is
// neither, and says nothing. Every box of a kind is as wide as the list and
// holds the same (80 columns; the same four columns), so the first of each
// kind tells for all of them, and the list's class (`narrow`,
// `table-narrow`) shows every cue. They are looked at again only when the
// results' width or the text's size changes, which a watch on the results'
// heading sees, or the page's language: never as a result is added.
const kColumns = 80;
const kinds = {
  console: { frame: '.console-frame', narrow: 'narrow', label: 'consoleLabel', scrolls: null },
  table: { frame: '.table-frame', narrow: 'table-narrow', label: 'slotsLabel', scrolls: null },
};
let watcher;

// `frame`, a box of `kind`, as a box that scrolls or not.
function asScrolling(frame, kind) {
  if (kind.scrolls) {
    frame.tabIndex = 0;
    frame.setAttribute('role', 'region');
    sayAttribute(frame, 'aria-label', [kind.label, { name: frame.dataset.name }]);
  } else {
    frame.removeAttribute('tabindex');
    frame.removeAttribute('role');
    unsayAttribute(frame, 'aria-label');
  }
}

// Whether the boxes of `kind` scroll, as the first of them tells; every box
// of the kind made again what it now is.
function measure(kind) {
  const list = byId('results');
  const first = list.querySelector(kind.frame);
  if (first === null) return;
  const scrolls = first.scrollWidth > first.clientWidth;
  if (scrolls === kind.scrolls) return;
  kind.scrolls = scrolls;
  list.classList.toggle(kind.narrow, scrolls);
  for (const frame of list.querySelectorAll(kind.frame)) asScrolling(frame, kind);
}

const measureAll = () => Object.values(kinds).forEach(measure);

function watchWidth() {
  if (watcher !== undefined) return;
  watcher = typeof ResizeObserver === 'function' ? new ResizeObserver(measureAll) : null;
  if (watcher !== null) watcher.observe(byId('results-heading'));
  afterLanguageChange(measureAll);
}

// Puts `frame`, a new box of `kind` for `name`, in `item`, after `before`:
// as the boxes of its kind are; the first is looked at as it comes.
function addBox(item, frame, kind, name, ...before) {
  frame.dataset.name = name;
  item.append(...before, frame);
  watchWidth();
  if (kind.scrolls === null) {
    // Without a watch, a box is taken to scroll, so that it can be reached.
    if (watcher === null) kind.scrolls = true;
    else measure(kind);
  }
  asScrolling(frame, kind);
}

// The boxes lie in parts of kPerPart, each of which the browser skips as
// one box while it is off the screen (page.css). The browser's work in each
// frame grows with the boxes the list holds side by side, whether drawn or
// not: its layout, its paint and the hit test of the pointer walk them all,
// and it watches each box that it may skip for when it comes near the
// screen. With one box a result, each result would cost a walk over all of
// them (some 40 ms a frame in Chromium with 3,000 boxes in the list, a
// frame at each result); parts of 50 hold it to some 200 boxes for 10,000
// results. A result inside a part is not skipped on its own: Firefox, too,
// watches every box it may skip, at each frame.
const kPerPart = 50;
// A box's height until it has been drawn (20rem and its 1rem below, an
// estimate), which a part not yet drawn takes for each.
const kGuessedRem = 21;
function partFor() {
  const list = byId('results');
  let part = list.lastElementChild;
  if (part === null || part.childElementCount >= kPerPart) {
    part = document.createElement('div');
    part.className = 'results-part';
    list.append(part);
  }
  return part;
}

// A box for `name`, waiting for its turn; a name the page gives is a
// message.
export function add(name) {
  const item = element('div', 'result working');
  item.setAttribute('role', 'listitem');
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
  const part = partFor();
  part.append(item);
  part.style.containIntrinsicSize = `auto ${part.childElementCount * kGuessedRem}rem`;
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
  const cue = element('p', 'scroll-cue console-cue', ['scrollCue', { columns: kColumns }]);
  const frame = element('div', 'console-frame');
  frame.dir = 'ltr';
  // The tool's words are English, whatever the page's language, and a
  // screen reader reads them so.
  const printed = verbatim('pre', 'console', text);
  printed.lang = 'en';
  frame.append(printed);
  addBox(item, frame, kinds.console, name, cue);
  byId('reading').hidden = false;
}

const kHeads = ['headSlot', 'headCarried', 'headOught', 'headStatus'];

// `rows`: each slot's number, the bytes it carried and ought to carry,
// and 'right' or 'wrong'. The table scrolls sideways in a box of its own
// where a narrow screen or large text leaves it no room.
export function showSlots(item, name, rows) {
  const frame = element('div', 'table-frame');
  const table = element('table', 'slots');
  // The caption names the image, as a screen reader jumping between tables
  // reads it; the line above the box shows it as wide as the box, where
  // the caption would be no wider than the table.
  const shown = element('p', 'table-caption', ['tableCaption', { name }]);
  shown.setAttribute('aria-hidden', 'true');
  table.append(element('caption', 'unseen', ['tableCaption', { name }]));
  // Rows made and appended rather than inserted: insertRow and cells
  // leave a live collection on each table part and row for as long as the
  // result is shown, which each collection of the garbage walks.
  const head = document.createElement('tr');
  table.createTHead().append(head);
  for (const title of kHeads) head.append(element('th', '', [title]));
  const body = table.createTBody();
  for (const [slot, carried, ought, state] of rows) {
    const row = document.createElement('tr');
    const number = element('th', '', ['number', { value: slot }]);
    number.scope = 'row';
    row.append(number, verbatim('td', 'bytes', carried), verbatim('td', 'bytes', ought));
    row.append(element('td', '', [state === 'right' ? 'slotRight' : 'slotWrong']));
    row.className = state === 'right' ? 'right' : 'changed';
    body.append(row);
  }
  frame.append(table);
  const cue = element('p', 'scroll-cue table-cue', ['tableScrollCue']);
  addBox(item, frame, kinds.table, name, shown, cue);
}

// Empties the list; returns how many images were still waiting for, or
// in, their repair.
export function clear() {
  // The next box of each kind is looked at anew.
  for (const kind of Object.values(kinds)) kind.scrolls = null;
  const results = byId('results');
  const dropped = results.querySelectorAll('.result[data-state="working"]').length;
  results.textContent = '';
  byId('no-results').hidden = false;
  byId('reading').hidden = true;
  byId('result-actions').hidden = true;
  return dropped;
}
