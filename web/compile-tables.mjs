// The languages' tables as the page holds them. Each message of a table is
// written in ICU MessageFormat, as translators' tools read it: {name} for a
// param, {name, plural, one {…} other {…}} and {name, select, …} to choose
// by a param's value, # for the plural's number. The build parses each
// with the pinned parser and keeps the compact form that wording.js fills,
// so that the page carries no parser:
// - a message is a string, or a list of parts, each a string or a choice;
// - in a string, {name} stands for a param and {#} for the number of the
//   plural it stands in (a message's own words hold no brace: the build
//   fails on one);
// - a choice is [name, kind, cases, offset]: kind 'plural',
//   'selectordinal' or 'select', cases an object of messages by their keys
//   ("one", "=0", "other"...), offset left out where it is 0.

// The plural categories a language's rules have.
export const categoriesOf = (tag, type = 'cardinal') =>
  new Intl.PluralRules(tag, { type }).resolvedOptions().pluralCategories;

function compact(tokens) {
  const parts = tokens.map((token) => {
    switch (token.type) {
      case 'content':
        if (/[{}]/.test(token.value)) throw new Error(`a brace of the message's own words: ${token.ctx.text}`);
        return token.value;
      case 'argument': return `{${token.arg}}`;
      case 'octothorpe': return '{#}';
      case 'plural': case 'selectordinal': case 'select': {
        const cases = Object.fromEntries(token.cases.map(({ key, tokens: inCase }) => [key, compact(inCase)]));
        const part = [token.arg, token.type, cases];
        if (token.pluralOffset) part.push(token.pluralOffset);
        return part;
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

const kParam = /\{(\w+)\}/g;

// Every param a compiled message uses, as a param or to choose by, sorted.
export function paramsOf(message) {
  const found = new Set();
  const walk = (parts) => {
    for (const part of typeof parts === 'string' ? [parts] : parts) {
      if (typeof part === 'string') {
        for (const match of part.matchAll(kParam)) found.add(match[1]);
      } else {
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
      if (typeof part === 'string') continue;
      found.push({ name: part[0], kind: part[1], keys: Object.keys(part[2]) });
      Object.values(part[2]).forEach(walk);
    }
  };
  walk(message);
  return found;
}
