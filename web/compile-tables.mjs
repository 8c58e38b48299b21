// The languages' tables as the page holds them. Each message of a table is
// written in ICU MessageFormat, as translators' tools read it: {name} for a
// param, {name, plural, one {…} other {…}} and {name, select, …} to choose
// by a param's value, # for the plural's number. The build parses each
// with the pinned parser and keeps the compact form that wording.js fills,
// so that the page carries no parser:
// - a message is a string, or a list of parts, each a string, a choice or
//   { text }, words that hold a brace of their own (written quoted, '{');
// - in a string, {name} stands for a param and {#} for the number of the
//   plural it stands in; a name is any the format allows (`имя` as well as
//   `count`), and the build fails on one it does not, as on a brace of a
//   message's own that is not quoted;
// - a choice is [name, kind, cases, offset]: kind 'plural',
//   'selectordinal' or 'select', cases an object of messages by their keys
//   ("one", "=0", "other"...), offset left out where it is 0.

// The plural categories a language's rules have.
export const categoriesOf = (tag, type = 'cardinal') =>
  new Intl.PluralRules(tag, { type }).resolvedOptions().pluralCategories;

// How many characters all of `texts` share at their start (or, with
// `fromEnd`, at their end), cut where no {param} is cut, and holding no {#},
// which stands for the choice's own number only inside it.
function sharedLength(texts, fromEnd) {
  const at = (text, n) => (fromEnd ? text[text.length - 1 - n] : text[n]);
  const piece = (text, n) => (fromEnd ? text.slice(text.length - n) : text.slice(0, n));
  let n = 0;
  while (n < Math.min(...texts.map((text) => text.length)) && texts.every((text) => at(text, n) === at(texts[0], n))) ++n;
  const whole = (text) => {
    const cut = piece(text, n);
    return !cut.includes('{#}') && (cut.match(/\{/g) || []).length === (cut.match(/\}/g) || []).length;
  };
  while (n > 0 && !texts.every(whole)) --n;
  return n;
}

// A choice whose cases are all words, with what they all begin and end
// with taken out of it, once: translators write each case whole, and a
// language's table would hold its shared words again in each form.
function shared(choice) {
  const cases = Object.values(choice[2]);
  if (cases.length < 2 || !cases.every((text) => typeof text === 'string')) return [choice];
  const start = sharedLength(cases, false);
  const end = sharedLength(cases.map((text) => text.slice(start)), true);
  const first = cases[0];
  const inner = Object.fromEntries(Object.entries(choice[2]).map(([key, text]) => [key, text.slice(start, text.length - end)]));
  return [first.slice(0, start), [choice[0], choice[1], inner, ...choice.slice(3)], first.slice(first.length - end)]
    .filter((part) => part !== '');
}

// A param's name as the format has it: a number without a leading zero,
// or letters and marks that are none of its syntax.
const kName = /^(?:0|[1-9][0-9]*|(?![0-9]+$)[^\p{Pattern_Syntax}\p{Pattern_White_Space}]+)$/u;
function named(token) {
  if (!kName.test(token.arg)) throw new Error(`"${token.arg}" is not a param's name: ${token.ctx.text}`);
  return token.arg;
}

// What is left of a message's source words once their quoted parts ('{',
// '{…}', and '' for an apostrophe) are taken out.
const unquoted = (source) => source.replace(/''|'[{}#](?:[^']|'')*'(?!')/g, '');

function compact(tokens) {
  const parts = tokens.flatMap((token) => {
    switch (token.type) {
      case 'content':
        // The parser takes some braces that the format refuses ("{#}",
        // "{$x}") for words.
        if (/[{}]/.test(unquoted(token.ctx.text))) throw new Error(`a brace of the message's own words: ${token.ctx.text}`);
        return /[{}]/.test(token.value) ? { text: token.value } : token.value;
      case 'argument': return `{${named(token)}}`;
      case 'octothorpe': return '{#}';
      case 'plural': case 'selectordinal': case 'select': {
        named(token);
        const cases = Object.fromEntries(token.cases.map(({ key, tokens: inCase }) => [key, compact(inCase)]));
        const part = [token.arg, token.type, cases];
        if (token.pluralOffset) part.push(token.pluralOffset);
        return shared(part);
      }
      default: throw new Error(`${token.type} is not a form the page words: ${token.ctx.text}`);
    }
  });
  // Strings side by side are one.
  const joined = parts.reduce((all, part) => {
    if (typeof part === 'string' && typeof all[all.length - 1] === 'string') all[all.length - 1] += part;
    else all.push(part);
    return all;
  }, []);
  if (joined.length === 0) return '';
  return joined.length === 1 && typeof joined[0] === 'string' ? joined[0] : joined;
}

// The message `text` of the language `tag`, parsed by `parse` (the
// parser's), compacted; a plural's key that the language's rules lack
// fails, naming it.
export function compileMessage(parse, text, tag) {
  return compact(parse(text, { cardinal: categoriesOf(tag), ordinal: categoriesOf(tag, 'ordinal') }));
}

// `table`, as a file of web/messages/ holds it, with each message and
// list pattern compiled.
export function compileTable(parse, table, tag) {
  const compile = (text, where) => {
    try {
      return compileMessage(parse, text, tag);
    } catch (error) {
      throw new Error(`${tag}: ${where}: ${error.message}`);
    }
  };
  const messages = Object.fromEntries(Object.entries(table.messages).map(([key, text]) => [key, compile(text, key)]));
  const list = Object.fromEntries(Object.entries(table.list).map(([key, text]) => [key, compile(text, `list.${key}`)]));
  return { ...table, list, messages };
}

const kParam = /\{([^{}]+)\}/g;

// Every param a compiled message uses, as a param or to choose by, sorted.
export function paramsOf(message) {
  const found = new Set();
  const walk = (parts) => {
    for (const part of typeof parts === 'string' ? [parts] : parts) {
      if (typeof part === 'string') {
        for (const match of part.matchAll(kParam)) if (match[1] !== '#') found.add(match[1]);
      } else if (Array.isArray(part)) {
        found.add(part[0]);
        Object.values(part[2]).forEach(walk);
      }
    }
  };
  walk(message);
  return [...found].sort();
}

// Each choice of a compiled message: { name, kind, keys }.
export function choicesOf(message) {
  const found = [];
  const walk = (parts) => {
    if (typeof parts === 'string') return;
    for (const part of parts) {
      if (!Array.isArray(part)) continue;
      found.push({ name: part[0], kind: part[1], keys: Object.keys(part[2]) });
      Object.values(part[2]).forEach(walk);
    }
  };
  walk(message);
  return found;
}
