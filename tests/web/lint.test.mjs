// The page's modules as a linter reads them, without a browser: a name
// used but defined nowhere, or imported and never used, fails; so does
// syntax beyond ES2020, which the page asks no more of a browser than.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { ESLint } from 'eslint';
import globals from 'globals';

const webDir = fileURLToPath(new URL('../../web/', import.meta.url));
const kRules = { 'no-undef': 'error', 'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }] };

async function problems(files, languageOptions) {
  const eslint = new ESLint({
    cwd: webDir,
    overrideConfigFile: true,
    overrideConfig: [{ files: ['**/*.js', '**/*.mjs'], languageOptions, rules: kRules }],
  });
  const results = await eslint.lintFiles(files);
  return results.flatMap(({ filePath, messages }) =>
    messages.map(({ line, ruleId, message }) => `${filePath.slice(webDir.length)}:${line}: ${ruleId ?? 'syntax'}: ${message}`));
}

test('the page\'s modules use no name that nothing defines, and ask no more than ES2020', async () => {
  assert.deepEqual(await problems(['*.js'], { ecmaVersion: 2020, sourceType: 'module', globals: globals.browser }), []);
});

test('the build scripts use no name that nothing defines', async () => {
  assert.deepEqual(await problems(['assemble-page.mjs', 'compile-tables.mjs', 'app/assemble-app.mjs'],
    { ecmaVersion: 2022, sourceType: 'module', globals: globals.node }), []);
});

test('the app\'s service worker uses no name that nothing defines, and asks no more than ES2020', async () => {
  assert.deepEqual(await problems(['app/service-worker.js'],
    { ecmaVersion: 2020, sourceType: 'script', globals: globals.serviceworker }), []);
});
