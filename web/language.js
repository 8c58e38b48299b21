// The page's language: the tables of messages the page holds (one data
// block each, parsed only once its language is wanted, and English's,
// whose keys the others' messages follow), the one chosen,
// from the browser's languages or the picker, kept for the next visit where
// the browser lets the page keep it, and every element the page has worded
// worded anew when it changes. Names, and the tool's words, are given as
// they are, isolated from the text around them and never translated.
import { chosenLanguage, kFallbackLanguage, wordingOf } from './wording.js';

// The head of page.html reads it too, before the page's script runs.
export const kKept = 'pelmora.language';
const kBlocks = 'script[type="application/json"][data-language]';
// Each worded element holds its messages in attributes of its own, as the
// page's template does: its text's message in data-words, with its params,
// where it has any, as JSON in data-params; its sentences and its
// attributes' messages as JSON in data-worded. Neither a WeakMap of
// thousands of results nor a property on each element, either of which
// the collection of the garbage walks at each pass (a property keeps each
// element's script object alive, and Firefox's cycle collector then visits
// every one, for some 150 ms at a time with 10,000 results shown); and
// most elements of a result hold a message without params, its key alone.
function saidOf(element) {
  const { words, params, worded } = element.dataset;
  const said = worded ? JSON.parse(worded) : { sentences: null, attributes: {} };
  said.text = words ? [words, params ? JSON.parse(params) : {}] : null;
  return said;
}

function store(element, { text, sentences, attributes }) {
  const { dataset } = element;
  if (text) {
    dataset.words = text[0];
    if (text[1] && Object.keys(text[1]).length > 0) dataset.params = JSON.stringify(text[1]);
    else delete dataset.params;
  } else {
    delete dataset.words;
    delete dataset.params;
  }
  if (sentences || Object.keys(attributes).length > 0) dataset.worded = JSON.stringify({ sentences, attributes });
  else delete dataset.worded;
}
const tables = {};
let wording = null;

const block = (tag) => document.querySelector(`script[data-language="${tag}"]`);
const available = () => [...document.querySelectorAll(kBlocks)].map((found) => found.dataset.language);

// A table other than English's holds its messages in the order of
// English's keys, without them.
function tableOf(tag) {
  if (!(tag in tables)) {
    const table = JSON.parse(block(tag).textContent);
    if (Array.isArray(table.messages)) {
      const keys = Object.keys(tableOf(kFallbackLanguage).messages);
      table.messages = Object.fromEntries(keys.map((key, i) => [key, table.messages[i]]));
    }
    tables[tag] = table;
  }
  return tables[tag];
}

function wordingFor(tag) {
  const loaded = { [kFallbackLanguage]: tableOf(kFallbackLanguage) };
  loaded[tag] = tableOf(tag);
  return wordingOf(loaded, tag);
}

// The current language's wording, English until the page has chosen.
const current = () => wording || (wording = wordingFor(kFallbackLanguage));

// The parts go in at once, so that the status line speaks once.
function partsInto(element, parts) {
  const all = document.createDocumentFragment();
  for (const part of parts) {
    if (typeof part === 'string') {
      all.append(part);
      continue;
    }
    const shown = document.createElement(part.code === undefined ? 'bdi' : 'code');
    shown.translate = false;
    shown.textContent = part.code === undefined ? part.verbatim : part.code;
    all.append(shown);
  }
  all.normalize();
  element.textContent = '';
  element.append(all);
}

function render(element, said = saidOf(element)) {
  const now = current();
  if (said.text) partsInto(element, now.message(said.text));
  if (said.sentences) partsInto(element, now.sentences(said.sentences));
  for (const [name, message] of Object.entries(said.attributes)) element.setAttribute(name, now.plain(message));
}

function remember(element, change) {
  const said = Object.assign(saidOf(element), change);
  store(element, said);
  render(element, said);
}

// `element` says `message` (or the sentences of `list`) in the page's
// language, now and whenever it changes.
export const say = (element, message) => remember(element, { text: message, sentences: null });
export const saySentences = (element, list) => remember(element, { text: null, sentences: list });
export function sayAttribute(element, name, message) {
  remember(element, { attributes: { ...saidOf(element).attributes, [name]: message } });
}

// `element` says the sentences of `list` in the page's language now, and
// keeps them when the language changes; it is marked as being in that
// language.
export function sayOnce(element, list) {
  element.lang = current().language;
  partsInto(element, current().sentences(list));
}

// `message` as plain text in the page's language now: for a name the
// page gives a file, which does not change with the language after.
export const plain = (message) => current().plain(message);

// `element` has no attribute `name` any more, in any language.
export function unsayAttribute(element, name) {
  const said = saidOf(element);
  if (name in said.attributes) {
    delete said.attributes[name];
    store(element, said);
  }
  element.removeAttribute(name);
}

// `element` says nothing any more, in any language.
export function unsay(element) {
  store(element, { text: null, sentences: null, attributes: {} });
  element.textContent = '';
}

// What is to be done once the page is worded in another language.
const changes = [];
export const afterLanguageChange = (done) => changes.push(done);

function use(tag) {
  wording = wordingFor(tag);
  document.documentElement.lang = tag;
  document.documentElement.dir = wording.dir;
  for (const element of document.querySelectorAll('body [data-words], [data-worded]')) render(element);
  const title = document.querySelector('title');
  document.title = wording.plain(saidOf(title).text);
  changes.forEach((done) => done());
}

// The page's head asked for the storage as the page opened, so that the
// browser has it read by now (page.html).
function kept() {
  try {
    return window.localStorage.getItem(kKept);
  } catch (error) {
    return null;
  }
}

function keep(tag) {
  try {
    window.localStorage.setItem(kKept, tag);
  } catch (error) {
    // A browser that forbids the page to keep it asks again next time.
  }
}

// Chooses the language: the one kept from an earlier visit, else the first
// of the browser's languages that the page has, before the browser has
// drawn the page. The picker is filled once the page has loaded, in the
// room its row keeps meanwhile (a select of thirteen languages is not
// nothing to lay out), and changes the language only when the user asks
// with the button beside it: a picker that changed the page at each step
// through it would re-word the whole page at every arrow key.
export function start(picker, apply) {
  const tags = available();
  const keptTag = kept();
  const tag = tags.includes(keptTag) ? keptTag : chosenLanguage(tags, navigator.languages || [navigator.language]);
  try {
    if (tag !== kFallbackLanguage) use(tag);
  } finally {
    // Unseen until worded, where another language than English was kept.
    document.documentElement.classList.remove('wording');
  }
  const fill = () => {
    for (const found of document.querySelectorAll(kBlocks)) {
      const option = document.createElement('option');
      option.value = found.dataset.language;
      option.lang = found.dataset.language;
      option.dir = found.dataset.dir;
      option.textContent = found.dataset.name;
      picker.append(option);
    }
    picker.value = current().language;
    // Back on the picker, a screen reader says its label and its language
    // in the page's new words: the change is heard as it is made.
    apply.addEventListener('click', () => {
      if (picker.value === current().language) return;
      use(picker.value);
      keep(picker.value);
      picker.focus();
    });
    picker.parentElement.hidden = false;
  };
  if (document.readyState === 'complete') fill();
  else window.addEventListener('load', () => setTimeout(fill, 0), { once: true });
}
