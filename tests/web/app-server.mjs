// The app's folder served as a static web server serves it, by the tests'
// own server on 127.0.0.1 and a free port: the folder under /app/ (the app
// works from any folder of a server), with the types a server gives its
// files, the folder's index.html for /app/, and 404 for anything else. It
// notes every request it gets, with the size of its body; its folder can
// be changed for another (a new release copied over); `pages` are extra
// pages of the same origin, outside the app's folder. `stop` ends it.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';

export const kAppPath = '/app/';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json', '.png': 'image/png', '.svg': 'image/svg+xml',
};

export async function serveApp(folder, { pages = {} } = {}) {
  const served = { folder, requests: [] };
  const server = createServer((request, response) => {
    let body = 0;
    request.on('data', (chunk) => { body += chunk.length; });
    request.on('end', () => {
      const path = new URL(request.url, 'http://server').pathname;
      served.requests.push({ method: request.method, path, body });
      const file = path.startsWith(kAppPath) ? join(served.folder, path.slice(kAppPath.length) || 'index.html') : null;
      if (path in pages) {
        response.setHeader('Content-Type', kTypes['.html']);
        response.end(pages[path]);
      } else if (request.method === 'GET' && file !== null && existsSync(file) && statSync(file).isFile()) {
        response.setHeader('Content-Type', kTypes[extname(file)] || 'application/octet-stream');
        response.end(readFileSync(file));
      } else {
        response.statusCode = 404;
        response.end();
      }
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  // A case that fails before it stops the server must not keep its test
  // file from ending.
  server.unref();
  served.origin = `http://127.0.0.1:${server.address().port}`;
  served.url = `${served.origin}${kAppPath}`;
  // The requests since `from` (an index into `requests`), as "METHOD PATH".
  served.since = (from = 0) => served.requests.slice(from).map(({ method, path }) => `${method} ${path}`);
  served.stop = async () => {
    server.closeAllConnections();
    await new Promise((done) => server.close(done));
  };
  return served;
}

// What an app folder's worker names as its files, with the SHA-256 of each.
export function workerFiles(folder) {
  const worker = readFileSync(join(folder, 'service-worker.js'), 'utf8');
  return JSON.parse(worker.match(/^const kFiles = (\{[^}]*\});$/m)[1]);
}
