'use strict';
// A scripted HTTP/1.1 origin, over TLS (ALPN offers only http/1.1) or plain
// TCP. Responses are written byte by byte as a script says, so tests can send
// what no well-behaved server library would: odd status lines, truncated or
// corrupt bodies, stalls, resets, garbage.
//
// A script is a list of steps, played in order after a request head arrives:
//   {write: Buffer|string}  send bytes (strings as UTF-8)
//   {delayMs: n}            wait
//   {stall: true}           never answer again; keep the connection open
//   {close: true}           close gracefully (TLS close_notify, then FIN)
//   {destroy: true}         reset the TCP connection (RST)
// When the steps run out the connection stays open for the next request.

const net = require('node:net');
const tls = require('node:tls');
const {setTimeout: sleep} = require('node:timers/promises');
const {HeadReader, parseRequestHead, targetPath, listenOnLoopback} = require('./wire');
const {reset} = require('./proxy');

class H1Server {
  // script(request) returns the steps for one request.
  // onRequest(record) sees each request as it arrives.
  constructor({key, cert, script, onRequest, name} = {}) {
    this.secureContext = key ? tls.createSecureContext({key, cert}) : null;
    this.name = name ?? (this.secureContext ? 'h1' : 'plain');
    this.script = script;
    this.onRequest = onRequest;
    this.requests = [];
    this.sockets = new Set();
    this.stopping = new AbortController();
    this.server = net.createServer((raw) => this.accept(raw));
  }

  async listen() {
    this.port = await listenOnLoopback(this.server);
    return this;
  }

  // The TLS layer is put on by hand, not by tls.Server, to keep hold of the
  // TCP socket: only that one can be reset.
  accept(raw) {
    raw.on('error', () => {});
    let socket = raw;
    if (this.secureContext) {
      socket = new tls.TLSSocket(raw, {isServer: true, secureContext: this.secureContext, ALPNProtocols: ['http/1.1']});
      socket.on('error', () => {});
      // A TLS socket left with a pending write or shutdown over a dead TCP
      // socket keeps Node from ever finishing its exit, so the outer socket
      // is the one that gets destroyed.
      raw.on('close', () => socket.destroy());
    }
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    this.serve(socket, raw).catch(() => socket.destroy());
  }

  async serve(socket, raw) {
    const reader = new HeadReader(socket);
    const closed = new Promise((resolve) => socket.once('close', resolve));
    for (;;) {
      const head = await reader.nextHead();
      if (!head) {
        socket.end();
        return;
      }
      const request = parseRequestHead(head);
      request.origin = this.name;
      request.path = targetPath(request.target);
      request.alpn = this.secureContext ? socket.alpnProtocol || null : null;
      const length = request.headers.find(([n]) => n.toLowerCase() === 'content-length');
      if (length && Number(length[1]) > 0) request.body = await reader.take(Number(length[1]));
      this.requests.push(request);
      this.onRequest?.(request);
      const steps = await this.script(request);
      if (!(await this.play(steps, socket, raw, closed))) return;
    }
  }

  // False when the connection is finished with.
  async play(steps, socket, raw, closed) {
    for (const step of steps) {
      if (socket.destroyed) return false;
      if (step.write !== undefined) {
        await new Promise((resolve) => socket.write(step.write, () => resolve()));
      } else if (step.delayMs !== undefined) {
        await sleep(step.delayMs, undefined, {signal: this.stopping.signal});
      } else if (step.stall) {
        await closed;
        return false;
      } else if (step.close) {
        socket.end();
        return false;
      } else if (step.destroy) {
        reset(raw);
        socket.destroy();
        return false;
      } else {
        throw new Error(`unknown step ${JSON.stringify(step)}`);
      }
    }
    return !socket.destroyed;
  }

  async close() {
    this.stopping.abort();
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }
}

async function startH1Server(options) {
  return new H1Server(options).listen();
}

module.exports = {H1Server, startH1Server};
