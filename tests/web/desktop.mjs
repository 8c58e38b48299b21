// A real desktop for Chromium: an X server of its own, Chromium with a
// window on it (not headless), its own file chooser driven by keys, and its
// permission prompts answered by keys, as a person at the keyboard would.
// Every wait is for a condition, with a generous deadline that only a hang
// reaches.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import puppeteer from 'puppeteer-core';

export { startDisplay } from './display.mjs';

const run = promisify(execFile);

export const kDeadline = 120000;
const kPoll = 50;

// Polls `check` until it gives something truthy, which it returns; throws
// once `deadline` ms have gone by without.
export async function waitFor(what, check, deadline = kDeadline) {
  const end = Date.now() + deadline;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what} after ${deadline} ms`);
    await new Promise((resolve) => setTimeout(resolve, kPoll));
  }
}

// What `fn(...args)` gives in the page, run without a user's gesture.
// Puppeteer's own evaluate runs everything as if the user had just acted,
// which gives the page a fresh activation each time and so would let it
// ask for what only a click may ask for.
const sessions = new WeakMap();
export async function peek(page, fn, ...args) {
  if (!sessions.has(page)) sessions.set(page, await page.createCDPSession());
  const { result, exceptionDetails } = await sessions.get(page).send('Runtime.evaluate', {
    expression: `(${fn})(...${JSON.stringify(args)})`, returnByValue: true, awaitPromise: true, userGesture: false,
  });
  if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
  return result.value;
}

// xdotool on `screen`'s display: its output's lines; none where it found
// nothing (it then exits with 1).
export async function xdotool(screen, ...args) {
  try {
    const { stdout } = await run('xdotool', args, { env: screen.env });
    return stdout.split('\n').filter((line) => line !== '');
  } catch (error) {
    if (error.code === 1 && error.stderr === '') return [];
    throw error;
  }
}

export const windowsNamed = (screen, pattern) => xdotool(screen, 'search', '--onlyvisible', '--name', pattern);

// The whole screen as a PNG at `path`, for a person to look at.
export async function screenshot(screen, path) {
  await run('import', ['-window', 'root', path], { env: screen.env });
}

// Chromium with a window on `screen`, its home being `home`: its file
// chooser opens there. English, so that the chooser's keys are known.
// With `pipe`, DevTools speaks over a pipe rather than a WebSocket: only
// so does it offer installing a web app and launching it (its PWA domain).
export async function launchChromium(screen, home, { pipe = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'pelmora-profile-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.PELMORA_CHROMIUM || '/usr/bin/chromium',
    headless: false,
    pipe,
    dumpio: Boolean(process.env.DUMPIO),
    userDataDir: profile,
    defaultViewport: null,
    timeout: kDeadline,
    protocolTimeout: kDeadline,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--window-position=0,0', '--window-size=1400,1000',
      '--lang=en-US'],
    env: { ...screen.env, HOME: home, LANG: 'C.UTF-8', LANGUAGE: 'en', LC_ALL: 'C.UTF-8' },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Serves `html` at http://127.0.0.1:PORT/, a secure context as the browser's
// file access needs; `stop` ends the server.
export async function serve(html) {
  const server = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(html);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  server.unref();
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    stop: async () => {
      server.closeAllConnections();
      await new Promise((done) => server.close(done));
    },
  };
}

// Logs, in window.writeAccess, each permission call of the page's file
// handles and how it ended: "request a.sram", then "request a.sram:
// granted" (or the error's name); in window.picks, what each file picker
// gave: the names chosen, or the error's name; in window.blurs, how often
// the page lost the focus, as it does to a prompt. It changes nothing of
// what they do. From the page's next document on; watchFileAccessNow
// watches the page's document of now, for a page that opened on its own
// (an app's window).
export const watchFileAccess = (page) => page.evaluateOnNewDocument(fileAccessWatch);
export const watchFileAccessNow = (page) => peek(page, fileAccessWatch);

function fileAccessWatch() {
  window.writeAccess = [];
  window.pendingRequests = 0;
  window.picks = [];
  window.blurs = 0;
  window.addEventListener('blur', () => { window.blurs += 1; });
  const proto = FileSystemHandle.prototype;
  for (const [method, short] of [['queryPermission', 'query'], ['requestPermission', 'request']]) {
    const original = proto[method];
    proto[method] = function watched(...args) {
      const label = `${short} ${this.name}`;
      window.writeAccess.push(label);
      if (short === 'request') window.pendingRequests += 1;
      const settle = (said) => {
        window.writeAccess.push(`${label}: ${said}`);
        if (short === 'request') window.pendingRequests -= 1;
      };
      return original.apply(this, args).then(
        (state) => { settle(state); return state; },
        (error) => { settle(error.name); throw error; });
    };
  }
  for (const name of ['showOpenFilePicker', 'showDirectoryPicker']) {
    const original = window[name];
    if (typeof original !== 'function') continue;
    window[name] = function watched(...args) {
      return original.apply(this, args).then(
        (chosen) => { window.picks.push([].concat(chosen).map((handle) => handle.name)); return chosen; },
        (error) => { window.picks.push(error.name); throw error; });
    };
  }
}

// The browser's window on `screen` (it has one), or the one whose title
// `name` matches.
async function browserWindow(screen, name = ' - Chromium$') {
  const [id] = await waitFor("the browser's window", async () => {
    const ids = await windowsNamed(screen, name);
    return ids.length === 1 && ids;
  });
  return id;
}

const kChooserTitle = '^Select file';

// Clicks `selector`, which opens Chromium's file chooser, and chooses every
// file of the folder it opens in (the browser's home), `count` of them, and
// gives their names: the chooser is the desktop's own window, found by its
// title; ctrl+A selects all, alt+O is its "Open" (Return there gives up the
// choice). Pressed before the chooser has the focus, the keys are lost:
// they are pressed again until the chooser is gone. Should the chooser give
// up all the same (as with keys that came before its list had filled), the
// whole choice is made again, a few times at most. `delay` is for
// exploring by hand; a test never waits for a time.
export async function chooseAllFiles(screen, page, selector, count, { delay = 0 } = {}) {
  for (let attempt = 1; ; ++attempt) {
    const picked = await peek(page, () => window.picks.length);
    await clickReally(screen, page, selector);
    const [chooser] = await waitFor('the file chooser', async () => {
      const ids = await windowsNamed(screen, kChooserTitle);
      return ids.length === 1 && ids;
    });
    await xdotool(screen, 'windowfocus', '--sync', chooser);
    if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
    await waitFor('the file chooser to take the files', async () => {
      if ((await windowsNamed(screen, kChooserTitle)).length === 0) return true;
      await xdotool(screen, 'key', 'ctrl+a', 'alt+o');
      return false;
    });
    const chosen = await waitFor('the page to have the files', async () => {
      const picks = await peek(page, () => window.picks);
      return picks.length > picked && { got: picks.at(-1) };
    });
    if (Array.isArray(chosen.got) && chosen.got.length === count) return chosen.got;
    if (Array.isArray(chosen.got) || attempt === 3) {
      throw new Error(`the file chooser gave ${JSON.stringify(chosen.got)}, not ${count} files`);
    }
  }
}

// Does `act()`, then answers "Save changes" to each permission prompt that
// the page's requests bring up, until `done()` is true, and says how many it
// answered; where `prefix` is given, a screenshot of each is saved as
// PREFIX-N.png; `windowName`, a pattern, finds the window the page is in
// where that is not the browser's (an installed app's).
// A prompt is drawn in the browser's own window over the page (no window
// of its own) and takes the focus from it: a request pending while the page
// has lost the focus once more since the last prompt is a prompt (between
// two prompts, the page has the focus back for some milliseconds). It
// starts on "Cancel": Tab goes to "Save changes", space presses it. For a
// moment after it shows, the prompt ignores a press of its buttons (not
// Tab), and so it does a press within a double-click's time of the one
// before: space is pressed again, a second apart, until the request has
// settled.
// With `slowReader`, each prompt is answered only once the page's
// activation by the click has lapsed (after 5 s in Chromium), as with a
// person who reads the prompt first: what the page asks after that, it
// asks without the click.
export async function answerPrompts(screen, page, act, done,
  { prefix = null, slowReader = false, delay = 0, windowName = undefined } = {}) {
  const browser = await browserWindow(screen, windowName);
  const settled = () => peek(page, () => window.writeAccess.filter((line) => /^request .*: /.test(line)).length);
  let blurs = await peek(page, () => window.blurs);
  await act();
  let answered = 0;
  for (;;) {
    const state = await waitFor('a prompt or the end of saving', async () => {
      if (await done()) return 'done';
      const now = await peek(page, () => ({ pending: window.pendingRequests, focused: document.hasFocus(), blurs: window.blurs }));
      return now.pending > 0 && !now.focused && now.blurs > blurs ? now : null;
    });
    if (state === 'done') return answered;
    blurs = state.blurs;
    const before = await settled();
    if (prefix) await screenshot(screen, `${prefix}-${answered + 1}.png`);
    // `delay` is for exploring by hand; a test never waits for a time.
    if (slowReader) await waitFor('the click\'s activation to lapse', () => peek(page, () => !navigator.userActivation.isActive));
    if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
    await xdotool(screen, 'windowfocus', '--sync', browser);
    await xdotool(screen, 'key', 'Tab');
    await waitFor('the prompt to be answered', async () => {
      await xdotool(screen, 'key', 'space');
      // Pressed again no sooner than a second later: a press that comes
      // within a double-click's time of the last is ignored as well.
      for (let check = 0; check < 20; ++check) {
        if ((await settled()) > before) return true;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return false;
    });
    answered += 1;
  }
}

// Clicks `selector` with the desktop's own mouse, as a person does, not
// through the browser's remote control: the element's middle on the screen.
// The browser's window lies at the screen's origin, its page below the
// toolbars, which take the window's height less the page's.
export async function clickReally(screen, page, selector) {
  const [x, y] = await peek(page, (target) => {
    const element = document.querySelector(target);
    element.scrollIntoView({ block: 'center' });
    const box = element.getBoundingClientRect();
    const left = window.screenX + (window.outerWidth - window.innerWidth) / 2;
    const top = window.screenY + window.outerHeight - window.innerHeight;
    return [Math.round(left + box.x + box.width / 2), Math.round(top + box.y + box.height / 2)];
  }, selector);
  await xdotool(screen, 'mousemove', String(x), String(y));
  await xdotool(screen, 'mousedown', '1');
  await xdotool(screen, 'mouseup', '1');
}
