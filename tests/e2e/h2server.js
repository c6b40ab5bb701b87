'use strict';
// A scripted HTTP/2 origin over TLS, chosen by ALPN ("h2" only, no HTTP/1.1
// fallback), so a run that does not negotiate h2 fails visibly.
//
// A script is a list of steps for one stream:
//   {respond: {status, headers}}  send the response headers
//   {write: Buffer|string}        send DATA
//   {end: true}                   end the stream
//   {delayMs: n}                  wait
//   {stall: true}                 never do anything more on this stream
//   {reset: code}                 RST_STREAM (default CANCEL)
//   {goaway: {code, lastStreamID}} send GOAWAY (default NO_ERROR, this stream)
//   {destroySession: true}        drop the whole connection
// Headers may be [[name, value]...] pairs or an object.
//
// With `goawayFirst` the server sends GOAWAY as each session starts, before
// it has processed any stream (last stream 0): every request on that
// connection is then refused unprocessed, and none reaches the script.

const {listenOnLoopback} = require('./wire');
const http2 = require('node:http2');
const {setTimeout: sleep} = require('node:timers/promises');

const {NGHTTP2_CANCEL, NGHTTP2_NO_ERROR} = http2.constants;

function headerObject(headers = []) {
  const pairs = Array.isArray(headers) ? headers : Object.entries(headers);
  const out = {};
  for (const [name, value] of pairs) {
    const key = name.toLowerCase();
    if (key in out) out[key] = [].concat(out[key], value);
    else out[key] = value;
  }
  return out;
}

class H2Server {
  constructor({key, cert, script, onRequest, name = 'h2', goawayFirst = false}) {
    this.name = name;
    this.script = script;
    this.onRequest = onRequest;
    this.requests = [];
    this.sessions = new Set();
    this.sockets = new Set();
    this.stopping = new AbortController();
    this.server = http2.createSecureServer({key, cert, allowHTTP1: false, ALPNProtocols: ['h2']});
    // Connections that never become sessions (failed handshakes, no h2) are
    // closed by close() too.
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
    this.server.on('session', (session) => {
      this.sessions.add(session);
      session.on('close', () => this.sessions.delete(session));
      session.on('error', () => {});
      if (goawayFirst) session.goaway(NGHTTP2_NO_ERROR, 0);
    });
    this.server.on('stream', (stream, headers, flags, rawHeaders) => this.accept(stream, headers, rawHeaders));
  }

  async listen() {
    this.port = await listenOnLoopback(this.server);
    return this;
  }

  accept(stream, headers, rawHeaders) {
    stream.on('error', () => {});
    const pairs = [];
    for (let i = 0; i < rawHeaders.length; i += 2) pairs.push([rawHeaders[i], rawHeaders[i + 1]]);
    const request = {
      origin: this.name,
      method: headers[':method'],
      target: headers[':path'],
      path: headers[':path'],
      authority: headers[':authority'],
      scheme: headers[':scheme'],
      version: '2',
      headers: pairs,
    };
    this.requests.push(request);
    this.onRequest?.(request);
    Promise.resolve(this.script(request))
      .then((steps) => this.play(steps, stream))
      .catch(() => stream.destroyed || stream.close(NGHTTP2_CANCEL));
  }

  async play(steps, stream) {
    const closed = new Promise((resolve) => stream.once('close', resolve));
    for (const step of steps) {
      if (stream.destroyed) return;
      if (step.respond) {
        stream.respond({':status': step.respond.status, ...headerObject(step.respond.headers)});
      } else if (step.write !== undefined) {
        // 204 and 304 end the stream at the headers.
        if (!stream.writableEnded) await new Promise((resolve) => stream.write(step.write, () => resolve()));
      } else if (step.end) {
        if (!stream.writableEnded) stream.end();
      } else if (step.delayMs !== undefined) {
        await sleep(step.delayMs, undefined, {signal: this.stopping.signal});
      } else if (step.stall) {
        await closed;
        return;
      } else if (step.reset !== undefined) {
        stream.close(step.reset === true ? NGHTTP2_CANCEL : step.reset);
        return;
      } else if (step.goaway) {
        const {code = NGHTTP2_NO_ERROR, lastStreamID = stream.id} = step.goaway === true ? {} : step.goaway;
        stream.session.goaway(code, lastStreamID);
      } else if (step.destroySession) {
        stream.session.destroy();
        return;
      } else {
        throw new Error(`unknown step ${JSON.stringify(step)}`);
      }
    }
  }

  async close() {
    this.stopping.abort();
    for (const session of this.sessions) session.destroy();
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }
}

async function startH2Server(options) {
  return new H2Server(options).listen();
}

module.exports = {H2Server, startH2Server, headerObject};
