// The page's words in its user's language: which of the page's languages a
// browser's list of languages asks for, and the wording of a language: a
// message of the language's table as the text it stands for, with its
// counts in the language's plural forms and its numbers as the language
// writes them.
//
// A message is [key, params]. In a table, a key's message is compiled
// from ICU MessageFormat (compile-tables.mjs says how): it chooses its form
// by any of its params, in the language's plural forms, and writes its
// numbers as the language writes them. A param is a number, a string (a
// name, or a word of the tool's or the browser's own, given as it is; true,
// false and null are taken as the words they are written as), another
// message, { list: [...] } (joined as the language joins a list, by the
// table's `list` patterns, or with `join` by that message alone, as a
// language strings counts together), { sentences: [...] } (messages set
// side by side as sentences) or { code: '...' } (shown as code).
import { kDirectionMarks } from './names.js';

// A name as the page shows it: each mark that would turn the direction of
// the text after it, and so make the name show as another, shown as what it
// is ("[U+202E]").
export const shownName = (name) => name.replace(kDirectionMarks,
  (mark) => `[U+${mark.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}]`);

// The language the page falls back to, whose table holds every message.
export const kFallbackLanguage = 'en';

// Whether `object` holds `key` itself: a param, a case or a message named
// like one of every object's own (`constructor`, `toString`) is not found
// in its prototype.
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

const subtags = (tag) => tag.toLowerCase().split('-');
// Chinese written with traditional characters, by its script or else by
// the regions that write them: a table of simplified ones does not serve it.
const traditional = (tag) => {
  const [language, ...rest] = subtags(tag);
  if (language !== 'zh' || rest.includes('hans')) return false;
  return rest.some((part) => ['hant', 'tw', 'hk', 'mo'].includes(part));
};

// Of `available` tags, the one for the first of `wanted` (the browser's
// languages, in order) that the page has: the same tag, else the same
// language of another region; else kFallbackLanguage.
export function chosenLanguage(available, wanted) {
  for (const tag of wanted) {
    const exact = available.find((one) => one.toLowerCase() === tag.toLowerCase());
    if (exact) return exact;
    const [language] = subtags(tag);
    const near = available.find((one) => subtags(one)[0] === language && traditional(one) === traditional(tag));
    if (near) return near;
  }
  return kFallbackLanguage;
}

// A message of `table` (that of `language`, with `fallback`'s for what it
// lacks) as parts: strings of the language's own words, and { verbatim }
// or { code } for what is given as it is.
export function wordingOf(tables, language) {
  const table = tables[language] || tables[kFallbackLanguage];
  const english = tables[kFallbackLanguage];
  const cardinals = new Intl.PluralRules(language);
  const ordinals = new Intl.PluralRules(language, { type: 'ordinal' });
  const numbers = new Intl.NumberFormat(language);
  const listPatterns = table.list || english.list;

  function compiled(key) {
    const found = has(table.messages, key) ? table.messages[key] : has(english.messages, key) ? english.messages[key]
      : undefined;
    if (found === undefined) throw new Error(`no message ${key}`);
    return found;
  }

  // The case of a choice that `params` pick, and the number a # in it
  // stands for: an exact "=N" first, then the plural category of the number
  // less the offset; for a select, the case of the param's value, as the
  // word it is written as; else, for either, "other".
  function chosen([name, kind, cases, offset = 0], params) {
    if (!has(params, name)) throw new Error(`no param ${name} to choose by`);
    const value = params[name];
    const inCase = (key) => (has(cases, key) ? cases[key] : undefined);
    if (kind === 'select') {
      const parts = inCase(String(value));
      return { parts: parts !== undefined ? parts : cases.other };
    }
    const exact = inCase(`=${value}`);
    const rules = kind === 'plural' ? cardinals : ordinals;
    const category = inCase(rules.select(value - offset));
    const parts = exact !== undefined ? exact : category !== undefined ? category : cases.other;
    return { parts, number: value - offset };
  }

  // The parts of the compiled `message`, its params as given in `params`
  // and as parts in `values`; `number`, that of the plural it stands in.
  function fill(message, params, values, number) {
    const parts = [];
    for (const part of typeof message === 'string' ? [message] : message) {
      if (Array.isArray(part)) {
        const { parts: inCase, number: inPlural = number } = chosen(part, params);
        parts.push(...fill(inCase, params, values, inPlural));
        continue;
      }
      if (typeof part !== 'string') {
        parts.push(part.text);
        continue;
      }
      // Every brace of a string stands for a param, whatever its name, or
      // the plural's number: the message's own braces are { text }.
      let at = 0;
      for (const match of part.matchAll(/\{([^{}]+)\}/g)) {
        if (match.index > at) parts.push(part.slice(at, match.index));
        if (match[1] === '#') parts.push(numbers.format(number));
        else if (has(values, match[1])) parts.push(...values[match[1]]);
        else throw new Error(`no param ${match[1]} for "${part}"`);
        at = match.index + match[0].length;
      }
      if (at < part.length) parts.push(part.slice(at));
    }
    return parts;
  }

  // `pattern`, compiled, with its {0} and {1} the parts `first`, `second`.
  const joinedBy = (pattern, first, second) => fill(pattern, {}, { 0: first, 1: second });

  function joined(items, join) {
    const parts = items.map(value);
    if (parts.length < 2) return parts[0] || [];
    if (join) return parts.reduce((done, part) => joinedBy(compiled(join), done, part));
    const pattern = (name, first, second) => joinedBy(listPatterns[name], first, second);
    if (parts.length === 2) return pattern('two', parts[0], parts[1]);
    let done = pattern('end', parts[parts.length - 2], parts[parts.length - 1]);
    for (let i = parts.length - 3; i >= 0; --i) done = pattern(i === 0 ? 'start' : 'middle', parts[i], done);
    return done;
  }

  function value(param) {
    if (typeof param === 'number') return [numbers.format(param)];
    if (typeof param === 'string') return [{ verbatim: shownName(param) }];
    if (typeof param === 'boolean' || param === null) return [{ verbatim: String(param) }];
    if (Array.isArray(param)) return message(param);
    if (param.list) return joined(param.list, param.join);
    if (param.sentences) return sentences(param.sentences);
    if (param.code !== undefined) return [{ code: param.code }];
    throw new Error(`a param of no kind: ${JSON.stringify(param)}`);
  }

  function message([key, params = {}]) {
    const values = {};
    for (const [name, param] of Object.entries(params)) values[name] = value(param);
    return fill(compiled(key), params, values);
  }

  // Parts as plain text, for an attribute or the window's title.
  const asText = (parts) => parts.map((part) => (typeof part === 'string' ? part : part.verbatim || part.code)).join('');
  const plain = (described) => asText(message(described));

  // Sentences, each a message, as the language sets them side by side.
  function sentences(list) {
    return list.map((described) => message(described))
      .reduce((all, parts, i) => (i === 0 ? parts : [...all, table.sentenceSpace, ...parts]), []);
  }

  const plainSentences = (list) => asText(sentences(list));

  return { language, dir: table.dir, message, plain, sentences, plainSentences };
}
