// A loopback HTTP server for the wallet page tests: serves the page at "/" and answers
// "/api/..." with replies scripted per test; every API request is recorded.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';

export class PageServer {
  constructor(pagePath) {
    this.pagePath = pagePath;
    this.routes = new Map();  // "METHOD /path" -> () => reply
    this.requests = [];       // { method, path, headers, body }
    this.server = createServer((req, res) => this.handle(req, res));
  }

  async start() {
    this.page = await readFile(this.pagePath);
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}/`;
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  // Scripts the reply of one route: `body` is a JSON value, or a function returning one, sent
  // with `status`; with `raw` the body is sent as plain text instead.
  reply(route, body, { status = 200, raw = false } = {}) {
    this.routes.set(route, { make: typeof body === 'function' ? body : () => body, status, raw });
  }

  // The recorded requests of one route ("METHOD /path").
  requestsTo(route) {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route);
  }

  handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      if (req.method === 'GET' && path === '/') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(this.page);
        return;
      }
      if (!path.startsWith('/api/')) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('Not Found');
        return;
      }
      const route = `${req.method} ${path}`;
      const received = Buffer.concat(chunks);
      this.requests.push({
        method: req.method, path, headers: req.headers, body: received.length ? received.toString('utf8') : null
      });
      // Unscripted routes answer as a server without the API would: 404 and a text body.
      const script = this.routes.get(route) || { make: () => 'Not Found', status: 404, raw: true };
      const body = script.make();
      res.writeHead(script.status, { 'Content-Type': script.raw ? 'text/plain' : 'application/json' });
      res.end(script.raw ? String(body) : JSON.stringify(body));
    });
  }
}
