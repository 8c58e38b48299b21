// The page's language: the tables of messages the page holds (one data
// block each, parsed only once its language is wanted), the one chosen,
// from the browser's languages or the picker, kept for the next visit where
// the browser lets the page keep it, and every element the page has worded
// worded anew when it changes. Names, and the tool's words, are given as
// they are, isolated from the text around them and never translated.
import { chosenLanguage, kFallback, wordsOf } from './words.js';

const kKept = 'pelmora.language';
const kBlocks = 'script[type="application/json"][data-language]';
// Each worded element's messages: { text, sentences, attributes }.
const worded = new WeakMap();
const tables = {};
let words = null;

const block = (tag) => document.querySelector(`script[data-language="${tag}"]`);
const available = () => [...document.querySelectorAll(kBlocks)].map((found) => found.dataset.language);

// A table other than English's holds its messages in the order of
// English's keys, without them.
function tableOf(tag) {
  if (!(tag in tables)) {
    const table = JSON.parse(block(tag).textContent);
    if (Array.isArray(table.messages)) {
      const keys = Object.keys(tableOf(kFallback).messages);
      table.messages = Object.fromEntries(keys.map((key, i) => [key, table.messages[i]]));
    }
    tables[tag] = table;
  }
  return tables[tag];
}

function wordsFor(tag) {
  const loaded = { [kFallback]: tableOf(kFallback) };
  loaded[tag] = tableOf(tag);
  return wordsOf(loaded, tag);
}

// The current language's words, English until the page has chosen.
const current = () => words || (words = wordsFor(kFallback));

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

function render(element) {
  const said = worded.get(element);
  const now = current();
  if (said.text) partsInto(element, now.message(said.text));
  if (said.sentences) partsInto(element, now.sentences(said.sentences));
  for (const [name, message] of Object.entries(said.attributes)) element.setAttribute(name, now.plain(message));
}

function remember(element, change) {
  const said = worded.get(element) || { attributes: {} };
  Object.assign(said, change);
  worded.set(element, said);
  element.dataset.worded = '';
  render(element);
}

// `element` says `message` (or the sentences of `list`) in the page's
// language, now and whenever it changes.
export const say = (element, message) => remember(element, { text: message, sentences: null });
export const saySentences = (element, list) => remember(element, { text: null, sentences: list });
export function sayAttribute(element, name, message) {
  const said = worded.get(element) || { attributes: {} };
  remember(element, { attributes: { ...said.attributes, [name]: message } });
}

// `element` says nothing any more, in any language.
export function unsay(element) {
  worded.delete(element);
  delete element.dataset.worded;
  element.textContent = '';
}

// The window's title, which holds text alone.
let title = null;

function use(tag) {
  words = wordsFor(tag);
  document.documentElement.lang = tag;
  document.documentElement.dir = words.dir;
  for (const element of document.querySelectorAll('[data-worded]')) if (worded.has(element)) render(element);
  if (title !== null) document.title = words.plain(title);
}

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

// The worded elements of the page as it came (data-words, with their
// params in data-params), the language chosen, and the picker.
export function start(picker) {
  for (const element of document.querySelectorAll('[data-words]')) {
    const message = [element.dataset.words, element.dataset.params ? JSON.parse(element.dataset.params) : {}];
    if (element === document.querySelector('title')) {
      title = message;
    } else {
      worded.set(element, { text: message, sentences: null, attributes: {} });
      element.dataset.worded = '';
    }
  }
  const tags = available();
  const keptTag = kept();
  const tag = tags.includes(keptTag) ? keptTag : chosenLanguage(tags, navigator.languages || [navigator.language]);
  // The page comes in English: another language is worded in at once.
  if (tag !== kFallback) use(tag);
  for (const found of document.querySelectorAll(kBlocks)) {
    const option = document.createElement('option');
    option.value = found.dataset.language;
    option.lang = found.dataset.language;
    option.dir = found.dataset.dir;
    option.textContent = found.dataset.name;
    picker.append(option);
  }
  picker.value = tag;
  picker.addEventListener('change', () => {
    use(picker.value);
    keep(picker.value);
  });
}
