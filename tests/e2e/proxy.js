'use strict';
// An HTTP proxy on loopback, plain or (with `tls`) over TLS as an https
// proxy: CONNECT tunnels and absolute-form requests
// are sent to local servers picked by `host:port`, so a run that believes it
// talks to api.github.com reaches the scripted servers instead. Every request
// it receives is recorded, so tests can tell whether the proxy was used.

const net = require('node:net');
const tls = require('node:tls');
const {HeadReader, parseRequestHead} = require('./wire');

// What the proxy does with each request it receives.
const MODES = new Set([
  'relay', // tunnel CONNECT, forward absolute-form requests
  'reject407', // answer 407 Proxy Authentication Required and close
  'close', // close the connection right after reading the request
  'stall', // read the request and never answer
]);

// Passes bytes one way; a reset on one side becomes a reset on the other, so
// the client sees what the origin did rather than a tidy close.
function link(from, to) {
  from.on('data', (chunk) => to.write(chunk));
  from.on('end', () => to.end());
  from.on('error', () => reset(to));
}

// Node 20 never completes a pending shutdown or write once the socket is
// reset, and then spins forever at exit; such a socket is only destroyed.
function reset(socket) {
  if (socket.destroyed) return;
  if (socket.writableEnded || socket.writableLength > 0 || typeof socket.resetAndDestroy !== 'function') {
    socket.destroy();
    return;
  }
  try {
    socket.resetAndDestroy();
  } catch {
    socket.destroy();
  }
}

class Proxy {
  // routes: {"api.github.com:443": localPort, ...}; tls: {key, cert} makes
  // it an https proxy.
  constructor({routes = {}, mode = 'relay', name = 'proxy', tls: identity} = {}) {
    this.name = name;
    this.routes = new Map(Object.entries(routes).map(([k, v]) => [k.toLowerCase(), v]));
    this.mode = mode;
    this.requests = [];
    this.sockets = new Set();
    this.scheme = identity ? 'https' : 'http';
    if (identity) {
      this.server = tls.createServer({key: identity.key, cert: identity.cert, noDelay: true}, (socket) => this.accept(socket));
      // Connections whose handshake fails never reach accept(); close() must
      // still end them.
      this.server.on('connection', (raw) => this.track(raw));
    } else {
      this.server = net.createServer({noDelay: true}, (socket) => this.accept(socket));
    }
  }

  setMode(mode) {
    if (!MODES.has(mode)) throw new Error(`unknown proxy mode ${mode}`);
    this.mode = mode;
  }

  // Tests may repoint a host:port between cases.
  route(hostPort, localPort) {
    this.routes.set(hostPort.toLowerCase(), localPort);
  }

  async listen() {
    this.setMode(this.mode);
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    this.url = `${this.scheme}://127.0.0.1:${this.port}`;
    return this;
  }

  track(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('error', () => {});
    return socket;
  }

  accept(socket) {
    this.track(socket);
    this.serve(socket).catch(() => socket.destroy());
  }

  async serve(socket) {
    const reader = new HeadReader(socket);
    const upstreams = new Map();
    socket.on('close', () => upstreams.forEach((u) => u.destroy()));
    for (;;) {
      const head = await reader.nextHead();
      if (!head) return;
      const request = parseRequestHead(head);
      this.requests.push(request);
      switch (this.mode) {
        case 'reject407':
          socket.end('HTTP/1.1 407 Proxy Authentication Required\r\n' +
            'Proxy-Authenticate: Basic realm="e2e"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
          return;
        case 'close':
          socket.end();
          return;
        case 'stall':
          return;
      }
      if (request.method === 'CONNECT') {
        await this.tunnel(socket, reader, request.target);
        return;
      }
      const ok = await this.forward(socket, reader, request, head, upstreams);
      if (!ok) return;
    }
  }

  refuse(socket, status) {
    socket.end(`HTTP/1.1 ${status}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  }

  async connectTo(hostPort) {
    const port = this.routes.get(hostPort.toLowerCase());
    if (!port) return null;
    const upstream = this.track(net.connect({port, host: '127.0.0.1', noDelay: true}));
    try {
      await new Promise((resolve, reject) => {
        upstream.once('connect', resolve);
        upstream.once('error', reject);
      });
    } catch {
      return null;
    }
    return upstream;
  }

  async tunnel(socket, reader, target) {
    const upstream = await this.connectTo(target);
    if (!upstream) return this.refuse(socket, '502 Bad Gateway');
    socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
    const rest = reader.detach();
    if (rest.length) upstream.write(rest);
    link(socket, upstream);
    link(upstream, socket);
  }

  // Relays the head unchanged (still absolute-form) so the origin sees exactly
  // what the client sent; the origin's answers flow back untouched.
  async forward(socket, reader, request, head, upstreams) {
    const match = /^http:\/\/([^/?#:]+)(?::(\d+))?/i.exec(request.target);
    if (!match) {
      this.refuse(socket, '400 Bad Request');
      return false;
    }
    const key = `${match[1]}:${match[2] || '80'}`.toLowerCase();
    let upstream = upstreams.get(key);
    if (!upstream || upstream.destroyed) {
      upstream = await this.connectTo(key);
      if (!upstream) {
        this.refuse(socket, '502 Bad Gateway');
        return false;
      }
      upstreams.set(key, upstream);
      link(upstream, socket);
    }
    upstream.write(head);
    const lengthHeader = request.headers.find(([n]) => n.toLowerCase() === 'content-length');
    const length = lengthHeader ? Number(lengthHeader[1]) : 0;
    if (length > 0) upstream.write(await reader.take(length));
    return true;
  }

  async close() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }
}

async function startProxy(options) {
  return new Proxy(options).listen();
}

module.exports = {Proxy, startProxy, reset};
