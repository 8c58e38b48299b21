// The languages' tables of web/messages/, as written (ICU MessageFormat)
// and as the build compiles them for the page, with the same pinned parser.
import { readdirSync, readFileSync } from 'node:fs';

import { parse } from '@messageformat/parser';

import { compileTable } from '../../web/compile-tables.mjs';

const messagesDir = new URL('../../web/messages/', import.meta.url);

// The tags of the tables, by their files' names.
export const tags = readdirSync(messagesDir).filter((name) => name.endsWith('.json')).map((name) => name.slice(0, -5)).sort();

export const sources = Object.fromEntries(tags.map((tag) =>
  [tag, JSON.parse(readFileSync(new URL(`${tag}.json`, messagesDir), 'utf8'))]));

export const compile = (table, tag) => compileTable(parse, table, tag);

export const tables = Object.fromEntries(tags.map((tag) => [tag, compile(sources[tag], tag)]));
