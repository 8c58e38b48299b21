// X servers for the browsers that need a display: an Xvfb of a test's own
// on a display that the server picks itself, so that any number of test
// files, each in its process, start theirs side by side without two taking
// one number.
import { spawn } from 'node:child_process';

// An X server on a free display; `stop` ends it. It does not keep the
// process alive: it ends with it, if not before.
export async function startDisplay({ width = 1600, height = 1200 } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let errors = '';
  server.stderr.on('data', (chunk) => { errors += chunk; });
  const number = await new Promise((resolve, reject) => {
    let said = '';
    server.stdio[3].on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) resolve(said.trim());
    });
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
  });
  const display = `:${number}`;
  // Not left behind when the tests end early (Puppeteer ends its browser on
  // SIGINT and SIGTERM and then exits).
  const orphan = () => server.kill('SIGTERM');
  process.once('exit', orphan);
  server.unref();
  for (const stream of [server.stderr, server.stdio[3]]) stream.unref();
  return {
    display,
    env: { ...process.env, DISPLAY: display },
    stop: async () => {
      process.off('exit', orphan);
      if (server.exitCode !== null) return;
      const ended = new Promise((resolve) => server.on('exit', resolve));
      server.ref();
      server.kill('SIGTERM');
      await ended;
    },
  };
}

// The display of the session the tests run in, or else one X server of
// this process's own, started at the first ask and ended with the process.
let ownDisplay = null;
export async function aDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  ownDisplay ??= startDisplay({ width: 1920, height: 1080 });
  return (await ownDisplay).display;
}
