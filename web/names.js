// The names the page saves under: a download's name that every system
// saves, and that every engine saves as it is, unique among those on
// offer, and the members of "Download all", each a name of its own as a
// file system that ignores case sees it.

// The longest name a download gets, in UTF-8 bytes of its decomposed
// form. A name holds 255 bytes on Linux, 255 UTF-8 bytes on macOS (255
// UTF-16 units of the decomposed form on its older disks) and 255 UTF-16
// units on Windows, and a UTF-8 byte count is never below a UTF-16 one.
// Browsers first save under a longer name: Chromium adds ".crdownload"
// (11 bytes), Safari ".download", Firefox ".part", and each adds " (1)"
// when the name is taken; Windows also bounds the whole path to about
// 260 units, of which a download folder takes some 30 to 50.
export const kLongestName = 200;
// A longer ending after the last dot is part of the name, not its type.
const kLongestExtension = 16;

const encoder = new TextEncoder();
export const utf8Length = (text) => encoder.encode(text.normalize('NFD')).length;

// How the characters of a text are told apart, as a person sees them: a
// letter with its accents, an emoji sequence, never half of a surrogate
// pair. `intl` and `RegExpType` are the browser's own: one without
// Intl.Segmenter (Safari before 14.1, Firefox before 125) gets code points
// with their marks and what a zero-width joiner joins to them, and one that
// knows no Unicode property escapes either (Firefox before 78, which could
// not even parse the page's script if they stood in it as a literal) gets
// code points alone.
export function characterSplitter(intl = globalThis.Intl, RegExpType = RegExp) {
  if (typeof intl === 'object' && typeof intl.Segmenter === 'function') {
    const segmenter = new intl.Segmenter('en', { granularity: 'grapheme' });
    return (text) => Array.from(segmenter.segment(text), (part) => part.segment);
  }
  let marked;
  try {
    marked = new RegExpType('\\P{M}\\p{M}*(?:\\u200d\\P{M}\\p{M}*)*|\\p{M}+', 'gu');
  } catch (error) {
    return (text) => Array.from(text);
  }
  return (text) => text.match(marked) || [];
}

function split(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || utf8Length(name.slice(dot)) > kLongestExtension) return { stem: name, extension: '' };
  return { stem: name.slice(0, dot), extension: name.slice(dot) };
}

// The name a download gets when the chosen one is only dots and blanks.
export const kStandInName = 'image.sram';
const stripEnd = (name) => name.replace(/[. ]+$/, '');

// The marks that turn the direction of the text after them: a name that
// holds one can show as another ("a\u202Eexe.sram" as "amars.exe").
export const kDirectionMarks = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
// What every engine saves otherwise than as it is, each its own way or
// all alike: control characters and what Windows forbids in a name become
// "_"; so does a "~" that begins a name, in Chromium and WebKit; and every
// engine drops the dots that begin one.
const kNotSaved = /[\u0000-\u001F\u007F\\/:*?"<>|]/g;
const kNotSavedFirst = /^~/;
const kLeadingDots = /^\.+/;

// A name as a file system that ignores case and the form of accents sees
// it, also Windows, which drops a name's trailing dots and blanks. It
// folds more than any of them ("ß" as "ss"): a needless " (2)" costs
// nothing, two members under one name cost an image.
export const folded = (name) => stripEnd(name.normalize('NFC').toUpperCase().toLowerCase());

// The names made with `characters`, a splitter of characterSplitter's.
export function namesBy(characters) {
  // The longest start of `stem` that takes at most `room` bytes; a cut
  // leaves no blank or dot at its end, which Windows would drop.
  function cut(stem, room) {
    let kept = '';
    for (const character of characters(stem)) {
      if (utf8Length(kept + character) > room) break;
      kept += character;
    }
    return stripEnd(kept) || kept;
  }

  // `name` with ` (number)` before its extension, if given, its stem cut
  // so that the whole fits kLongestName.
  function fitted(name, number) {
    const { stem, extension } = split(name);
    const tail = (number === undefined ? '' : ` (${number})`) + extension;
    if (utf8Length(stem + tail) <= kLongestName) return stem + tail;
    return cut(stem, kLongestName - utf8Length(tail)) + tail;
  }

  // The name a download of `name` gets, the name every engine saves it
  // under, and what became of the name: { name, shortened, trimmed (its end
  // taken off), marks (its direction marks dropped), replaced (characters
  // that engines save otherwise)}. A name that ends in a dot or a blank is
  // saved differently by each engine (Chromium ends it in "_", Firefox
  // drops them, WebKit saves nothing for one that is only dots or blanks),
  // and Windows drops them: the page takes them off itself, and a name with
  // nothing else gets kStandInName.
  function downloadName(name) {
    const unmarked = name.replace(kDirectionMarks, '');
    const stripped = stripEnd(unmarked);
    const replaced = stripped.replace(kNotSaved, '_').replace(kNotSavedFirst, '_').replace(kLeadingDots, '');
    const fit = fitted(replaced === '' ? kStandInName : replaced);
    return { name: fit, shortened: utf8Length(replaced) > kLongestName, trimmed: stripped !== unmarked,
      marks: unmarked !== name, replaced: replaced !== stripped };
  }

  // `name`, or a name made of it as uniqueNames makes one, that none of
  // `taken` (names as folded gives them) holds.
  function uniqueAmong(name, taken) {
    let unique = name;
    for (let number = 2; taken.has(folded(unique)); ++number) unique = fitted(name, number);
    return unique;
  }

  // One name per member of the zip, in order: a name already taken, by a
  // name chosen or by one made here, becomes "a (2).sram", "a (3).sram"...
  function uniqueNames(names) {
    const taken = new Set();
    return names.map((name) => {
      const unique = uniqueAmong(name, taken);
      taken.add(folded(unique));
      return unique;
    });
  }

  return { downloadName, uniqueAmong, uniqueNames };
}

// The browser's characters are told apart at the first name, not while
// the page opens.
let browsersNames = null;
const names = () => browsersNames || (browsersNames = namesBy(characterSplitter()));
export const downloadName = (name) => names().downloadName(name);
export const uniqueAmong = (name, taken) => names().uniqueAmong(name, taken);
export const uniqueNames = (list) => names().uniqueNames(list);
