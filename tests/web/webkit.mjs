// WebKit for the page's tests: Debian's WebKitWebDriver driving MiniBrowser
// (on the session's X display, or else on an Xvfb of the process's own), behind
// objects that answer the part of puppeteer's Browser and Page that the
// tests use, so that one test file runs in every engine.
//
// A page lives in a frame of a wrapper document of its own: MiniBrowser's
// window does not shrink below about 447 px, so the frame is the viewport
// (setViewport sizes it, screenshots are of it). Classic WebDriver cannot
// run a script before the page's own, so evaluateOnNewDocument runs its
// functions right after the page has loaded. The page's errors and the
// resources it fetched are gathered from the page itself on every command,
// so an error thrown while the page's own script first runs is not seen,
// an error from a script the driver ran reads "Script error.", and a file:
// resource is not listed (WebKit's resource timing leaves those out; an
// http: one is).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import webdriver from 'selenium-webdriver';

import { aDisplay } from './display.mjs';

const { Builder, By, Key } = webdriver;

const kMultiarch = { x64: 'x86_64-linux-gnu', arm64: 'aarch64-linux-gnu' }[process.arch];
const kMiniBrowser = `/usr/lib/${kMultiarch}/webkit2gtk-4.1/MiniBrowser`;
const kDriver = 'WebKitWebDriver';
const kDefaultViewport = { width: 800, height: 600 };
// The window around the frame: wider than the frame, so that it is never
// clipped, and never narrower than kNarrowestWindow (MiniBrowser's own
// window does not go below about 447 px).
const kNarrowestWindow = 1024;
const kWindowMargin = 200;
// How much longer than a wait in the page the session lets its script run.
const kScriptSlack = 10000;

// Run in the wrapper: sizes the frame, waits until the window has taken
// its new size (it does so a little later) and the frame's content has been
// painted anew (two frames), and gives the window's viewport.
function settle(width, height, guard, exact) {
  const frame = document.getElementById('page');
  frame.style.width = `${width}px`;
  frame.style.height = `${height}px`;
  const deadline = performance.now() + guard;
  const done = () => window.innerWidth >= width &&
    (exact ? window.innerHeight === height : window.innerHeight >= height);
  return (async () => {
    while (!done() && performance.now() < deadline) await new Promise((next) => setTimeout(next, 20));
    await new Promise((next) => requestAnimationFrame(() => requestAnimationFrame(next)));
    return { width: window.innerWidth, height: window.innerHeight };
  })();
}

// puppeteer's key names for keyboard.press, as WebDriver's key codes.
const kKeys = {
  Tab: Key.TAB, Enter: Key.ENTER, Escape: Key.ESCAPE, Space: ' ', Backspace: Key.BACK_SPACE,
  ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN, ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT,
  Home: Key.HOME, End: Key.END, PageUp: Key.PAGE_UP, PageDown: Key.PAGE_DOWN,
};

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

async function waitForDriver(url, driver, hangGuard) {
  const deadline = Date.now() + hangGuard;
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`${kDriver} exited with status ${driver.exitCode}`);
    try {
      const response = await fetch(`${url}/status`);
      if ((await response.json()).value?.ready) return;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`${kDriver} did not answer on ${url}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// A home of its own is removed as far as it can be: where MiniBrowser was
// the first to ask for the desktop's session bus, the document portal that
// bus starts mounts its file system in that home's .cache/doc, and keeps it
// mounted, busy, for as long as the bus lasts. That mount, and the folders
// it lies in, stay behind, in the temporary folder.
function removeHome(home) {
  try {
    rmSync(home, { recursive: true, force: true });
  } catch (error) {
    if (error.code !== 'EBUSY') throw error;
  }
}

// A home of its own whose XDG download folder is `downloads`, where
// MiniBrowser saves what it downloads.
function homeDownloadingTo(downloads) {
  const home = mkdtempSync(join(tmpdir(), 'pelmora-webkit-home-'));
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${resolve(downloads)}"\n`);
  return home;
}

// MiniBrowser under WebKitWebDriver. `colorScheme` 'dark' starts it in its
// dark mode; `javaScript` false turns the page's scripts off (the driver's
// own still run); `webAssembly` false takes WebAssembly out of its
// JavaScript engine, which reads its options from the environment;
// `downloads`, a folder, is where it saves downloads.
export async function launchWebKit({ colorScheme = 'light', javaScript = true, webAssembly = true, downloads = null,
  hangGuard }) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const home = downloads === null ? null : homeDownloadingTo(downloads);
  const env = { ...process.env, DISPLAY: await aDisplay(), ...(webAssembly ? {} : { JSC_useWasm: '0' }),
    ...(home === null ? {} : { HOME: home, XDG_CONFIG_HOME: join(home, '.config') }) };
  const driverProcess = spawn(kDriver, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'], env });
  const args = ['--automation'];
  if (colorScheme === 'dark') args.push('--dark-mode');
  if (!javaScript) args.push('--enable-javascript=false');
  let driver;
  try {
    await waitForDriver(url, driverProcess, hangGuard);
    driver = await new Builder().usingServer(url).withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: kMiniBrowser, args },
    }).build();
    await driver.manage().setTimeouts({ script: hangGuard, pageLoad: hangGuard, implicit: 0 });
  } catch (error) {
    driverProcess.kill();
    if (home !== null) removeHome(home);
    throw error;
  }
  return new WebKitBrowser(driver, driverProcess, hangGuard, home);
}

class WebKitBrowser {
  #driver;
  #process;
  #home;
  #wrappers = mkdtempSync(join(tmpdir(), 'pelmora-webkit-'));
  #count = 0;
  #scriptTimeout;
  // The height of MiniBrowser's window above and below the web view.
  chrome = undefined;

  #ownHome;

  constructor(driver, driverProcess, hangGuard, ownHome) {
    this.#driver = driver;
    this.#process = driverProcess;
    this.hangGuard = hangGuard;
    this.#scriptTimeout = hangGuard;
    this.#ownHome = ownHome;
  }

  async version() {
    return `WebKitGTK ${(await this.#driver.getCapabilities()).get('browserVersion')}`;
  }

  // The driver's process, which MiniBrowser and its web processes run under.
  get pid() {
    return this.#process.pid;
  }

  // A page in a window of its own; the session's first window stays open
  // and empty, so that closing a page never ends the session.
  async newPage() {
    this.#home ??= await this.#driver.getWindowHandle();
    await this.#driver.switchTo().newWindow('window');
    const wrapper = join(this.#wrappers, `frame-${++this.#count}.html`);
    return new WebKitPage(this.#driver, await this.#driver.getWindowHandle(), wrapper, this);
  }

  async allowScripts(milliseconds) {
    if (milliseconds <= this.#scriptTimeout) return;
    await this.#driver.manage().setTimeouts({ script: milliseconds });
    this.#scriptTimeout = milliseconds;
  }

  async switchHome() {
    await this.#driver.switchTo().window(this.#home);
  }

  async close() {
    try {
      await this.#driver.quit();
    } finally {
      this.#process.kill();
      rmSync(this.#wrappers, { recursive: true, force: true });
      if (this.#ownHome !== null) removeHome(this.#ownHome);
    }
  }
}

// The script that WebDriver runs for evaluate, $eval and waitForFunction:
// `fn` (a function's source) applied to the arguments, and what the page
// did since the last command: the errors it threw and the resources it
// fetched. Built as text, since the page's policy allows no eval.
function command(fn, { element = false, poll = false } = {}) {
  return `
    const [selector, timeout, ...args] = arguments;
    const fn = (${fn});
    const drain = () => {
      const seen = window.pelmoraSeen;
      if (!seen) return { errors: [], requests: [] };
      const requests = performance.getEntriesByType('resource').slice(seen.resources).map((entry) => entry.name);
      seen.resources += requests.length;
      return { errors: seen.errors.splice(0), requests };
    };
    const call = () => {
      if (!${element}) return fn(...args);
      const target = document.querySelector(selector);
      if (!target) throw new Error('no element matches ' + selector);
      return fn(target, ...args);
    };
    const poll = async () => {
      const deadline = performance.now() + timeout;
      for (;;) {
        const value = await call();
        if (value) return value;
        if (performance.now() > deadline) throw new Error('waitForFunction: timed out after ' + timeout + ' ms');
        await new Promise((done) => setTimeout(done, 20));
      }
    };
    return Promise.resolve().then(${poll} ? poll : call).then(
      (value) => ({ value: value === undefined ? null : value, events: drain() }),
      (error) => ({ error: String(error && error.message || error), events: drain() }));`;
}

class WebKitPage {
  #driver;
  #window;
  #wrapper;
  #browser;
  #onNewDocument = [];
  #handlers = { request: [], pageerror: [] };
  #viewport = { ...kDefaultViewport };

  constructor(driver, window, wrapper, browser) {
    this.#driver = driver;
    this.#window = window;
    this.#wrapper = wrapper;
    this.#browser = browser;
    this.keyboard = {
      press: async (key) => {
        await this.#driver.actions().sendKeys(kKeys[key] ?? key).perform();
      },
    };
  }

  on(event, handler) {
    if (!this.#handlers[event]) throw new Error(`WebKit pages report only ${Object.keys(this.#handlers).join(' and ')}`);
    this.#handlers[event].push(handler);
    return this;
  }

  async evaluateOnNewDocument(fn, ...args) {
    this.#onNewDocument.push([fn, args]);
  }

  async goto(url) {
    writeFileSync(this.#wrapper, `<!doctype html><html><head><meta charset="utf-8"><title>frame</title>
<style>html, body { margin: 0; } iframe { border: 0; display: block; }</style></head>
<body><iframe id="page" src="${url.replaceAll('&', '&amp;').replaceAll('"', '&quot;')}"></iframe></body></html>`);
    await this.#driver.get(pathToFileURL(this.#wrapper).href);
    await this.#applyViewport(this.#viewport);
    await this.#driver.switchTo().frame(await this.#driver.findElement(By.css('#page')));
    await this.#driver.executeScript(() => {
      window.pelmoraSeen = { errors: [], resources: 0 };
      window.addEventListener('error', (event) => window.pelmoraSeen.errors.push(event.error?.message ?? event.message));
      window.addEventListener('unhandledrejection', (event) =>
        window.pelmoraSeen.errors.push(event.reason?.message ?? String(event.reason)));
    });
    for (const handler of this.#handlers.request) handler({ url: () => url });
    for (const [fn, args] of this.#onNewDocument) await this.evaluate(fn, ...args);
    return null;
  }

  async #run(fn, { selector = null, timeout = 0, poll = false, args = [] } = {}) {
    const source = typeof fn === 'function' ? fn.toString() : `() => { ${fn}\n}`;
    const outcome = await this.#driver.executeScript(command(source, { element: selector !== null, poll }),
      selector, timeout, ...args);
    for (const address of outcome.events.requests) {
      for (const handler of this.#handlers.request) handler({ url: () => address });
    }
    for (const message of outcome.events.errors) {
      for (const handler of this.#handlers.pageerror) handler(new Error(message));
    }
    if ('error' in outcome) throw new Error(outcome.error);
    return outcome.value;
  }

  // A string runs as a script, as puppeteer runs one; its value is not
  // returned.
  evaluate(fn, ...args) {
    return this.#run(fn, { args });
  }

  $eval(selector, fn, ...args) {
    return this.#run(fn, { selector, args });
  }

  // Polls in the page; the session's own limit on a script is set beyond
  // the wait's, so that a wait that ends says so.
  async waitForFunction(fn, { timeout = this.#browser.hangGuard } = {}, ...args) {
    await this.#browser.allowScripts(timeout + kScriptSlack);
    return this.#run(fn, { poll: true, timeout, args });
  }

  async $(selector) {
    const [element] = await this.#driver.findElements(By.css(selector));
    if (!element) return null;
    const driver = this.#driver;
    return {
      // As a person choosing again: the new files replace the ones chosen
      // before (WebDriver would add them to an input that takes several).
      // Each path a key sequence of its own: the client spreads each
      // sequence into its keys at once, which for thousands of paths joined
      // into one overflows its stack.
      async uploadFile(...paths) {
        await driver.executeScript((input) => { input.value = ''; }, element);
        await element.sendKeys(...paths.flatMap((path, i) => (i === 0 ? [resolve(path)] : ['\n', resolve(path)])));
      },
      click: () => element.click(),
    };
  }

  async click(selector) {
    await (await this.#driver.findElement(By.css(selector))).click();
  }

  // The frame takes the viewport's size, and the window's own viewport the
  // frame's height exactly: WebKitGTK's screenshot of an element lower than
  // the window's viewport comes out with black rows on top, as many as the
  // viewport is taller.
  async #applyViewport({ width, height }) {
    const window = this.#driver.manage().window();
    await this.#driver.switchTo().defaultContent();
    const windowWidth = Math.max(kNarrowestWindow, width + kWindowMargin);
    if (this.#browser.chrome === undefined) {
      const rect = await window.setRect({ width: windowWidth, height: height + kWindowMargin });
      const inner = await this.#driver.executeScript(settle, width, height, this.#browser.hangGuard, false);
      this.#browser.chrome = rect.height - inner.height;
    }
    await window.setRect({ width: windowWidth, height: height + this.#browser.chrome });
    const fits = await this.#driver.executeScript(settle, width, height, this.#browser.hangGuard, true);
    if (fits.height !== height) {
      throw new Error(`a viewport of ${width}×${height} px: the window shows ${fits.width}×${fits.height}`);
    }
  }

  async #enterFrame() {
    await this.#driver.switchTo().frame(await this.#driver.findElement(By.css('#page')));
  }

  async setViewport({ width, height, deviceScaleFactor = 1, isMobile = false, hasTouch = false }) {
    if (deviceScaleFactor !== 1 || isMobile || hasTouch) {
      throw new Error('WebKit pages take a width and a height only');
    }
    this.#viewport = { width, height };
    await this.#applyViewport(this.#viewport);
    await this.#enterFrame();
  }

  // The frame as it shows; with fullPage, the frame grown to the whole
  // page first and given back its size after.
  async screenshot({ path, fullPage = false } = {}) {
    let size = this.#viewport;
    if (fullPage) {
      const whole = await this.evaluate(() => ({
        width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight,
      }));
      size = { width: Math.max(size.width, whole.width), height: Math.max(size.height, whole.height) };
    }
    await this.#applyViewport(size);
    const png = Buffer.from(await (await this.#driver.findElement(By.css('#page'))).takeScreenshot(), 'base64');
    if (size !== this.#viewport) await this.#applyViewport(this.#viewport);
    await this.#enterFrame();
    if (path) writeFileSync(path, png);
    return png;
  }

  async close() {
    await this.#driver.switchTo().window(this.#window);
    await this.#driver.close();
    await this.#browser.switchHome();
  }
}
