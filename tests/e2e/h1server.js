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
// and, over TLS on a server started with `underTls`, steps beneath the TLS
// layer:
//   {closeNotify: true}     end the TLS session (close_notify) but leave the
//                           TCP connection open
//   {fin: true}             close the TCP connection without close_notify
//   {alert: true}           make the server's TLS layer fail and send a fatal
//                           alert, by handing it a record it cannot decrypt as
//                           if the client had sent it
//   {wire: Buffer}          send bytes on the TCP connection, outside TLS
// When the steps run out the connection stays open for the next request.

const net = require('node:net');
const {Duplex} = require('node:stream');
const tls = require('node:tls');
const {setTimeout: sleep} = require('node:timers/promises');
const {HeadReader, parseRequestHead, targetPath, listenOnLoopback} = require('./wire');
const {reset} = require('./proxy');

// A TLS record of application data that no key decrypts: 32 zero bytes.
const UNDECRYPTABLE_RECORD = Buffer.concat([Buffer.from([0x17, 0x03, 0x03, 0x00, 0x20]), Buffer.alloc(32)]);

// Carries the TLS layer's bytes to and from the TCP socket, so that steps can
// act beneath TLS: hold back the FIN after close_notify, or slip bytes into
// either direction. Node writes TLS straight onto a TCP socket in native code,
// which leaves no such opening but is much faster, so only servers that ask
// for it use this.
class Underlay extends Duplex {
  constructor(raw) {
    super();
    this.raw = raw;
    this.holdFin = false;
    raw.on('data', (data) => {
      if (!this.push(data)) raw.pause();
    });
    raw.on('end', () => this.push(null));
    raw.on('close', () => this.destroy());
  }

  _read() {
    this.raw.resume();
  }

  _write(chunk, encoding, callback) {
    this.raw.write(chunk, () => callback());
  }

  _final(callback) {
    if (!this.holdFin) this.raw.end();
    callback();
  }

  _destroy(err, callback) {
    // An alert the TLS layer has just written must still reach the client.
    if (this.raw.writableLength > 0) this.raw.end();
    else this.raw.destroy();
    callback(err);
  }
}

class H1Server {
  // script(request) returns the steps for one request.
  // onRequest(record) sees each request as it arrives.
  // underTls allows the steps that act beneath the TLS layer.
  constructor({key, cert, script, onRequest, name, underTls = false} = {}) {
    this.secureContext = key ? tls.createSecureContext({key, cert}) : null;
    this.underTls = underTls && this.secureContext !== null;
    this.name = name ?? (this.secureContext ? 'h1' : 'plain');
    this.script = script;
    this.onRequest = onRequest;
    this.requests = [];
    this.sockets = new Set();
    this.stopping = new AbortController();
    this.server = net.createServer({noDelay: true}, (raw) => this.accept(raw));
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
    let underlay = null;
    if (this.secureContext) {
      if (this.underTls) underlay = new Underlay(raw);
      socket = new tls.TLSSocket(underlay ?? raw, {isServer: true, secureContext: this.secureContext, ALPNProtocols: ['http/1.1']});
      socket.on('error', () => {});
      // A TLS socket left with a pending write or shutdown over a dead TCP
      // socket keeps Node from ever finishing its exit, so the outer socket
      // is the one that gets destroyed.
      raw.on('close', () => socket.destroy());
    }
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    this.serve({socket, raw, underlay}).catch(() => socket.destroy());
  }

  async serve(connection) {
    const {socket} = connection;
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
      if (!(await this.play(steps, connection, closed))) return;
    }
  }

  // False when the connection is finished with.
  async play(steps, {socket, raw, underlay}, closed) {
    const beneath = (step) => {
      if (!underlay) throw new Error(`${JSON.stringify(step)} needs a TLS server started with underTls`);
      return underlay;
    };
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
      } else if (step.closeNotify) {
        beneath(step).holdFin = true;
        socket.end();
        await closed;
        return false;
      } else if (step.fin) {
        beneath(step);
        raw.end();
        return false;
      } else if (step.alert) {
        beneath(step).push(UNDECRYPTABLE_RECORD);
        await closed;
        return false;
      } else if (step.wire !== undefined) {
        beneath(step);
        await new Promise((resolve) => raw.write(step.wire, () => resolve()));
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

module.exports = {H1Server, startH1Server, UNDECRYPTABLE_RECORD};
