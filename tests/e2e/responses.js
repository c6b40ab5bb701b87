'use strict';
// Server behaviour written once for both origins: reply() returns
// {h1: steps, h2: steps} for the scripted servers. For HTTP/1.1-only byte
// tricks, h1Only()/raw() give {h1: steps} alone.

const {STATUS_CODES} = require('node:http');
const zlib = require('node:zlib');

const toBuffer = (data) => (Buffer.isBuffer(data) ? data : Buffer.from(String(data), 'utf8'));

function headerPairs(headers) {
  if (!headers) return [];
  return Array.isArray(headers) ? headers : Object.entries(headers);
}

const hasHeader = (pairs, name) => pairs.some(([n]) => n.toLowerCase() === name.toLowerCase());

function pieces(body, size) {
  if (!size || body.length <= size) return [body];
  const out = [];
  for (let i = 0; i < body.length; i += size) out.push(body.subarray(i, i + size));
  return out;
}

const chunk = (data) => Buffer.concat([Buffer.from(`${data.length.toString(16)}\r\n`), data, Buffer.from('\r\n')]);
const LAST_CHUNK = '0\r\n\r\n';

// An HTTP/1.1 response head: statusLine as given (no line end), then headers.
function h1Head(statusLine, headers) {
  return `${statusLine}\r\n${headerPairs(headers).map(([n, v]) => `${n}: ${v}\r\n`).join('')}\r\n`;
}

const NO_BODY = new Set([204, 304]);

// A TCP reset makes the receiving end drop whatever it has not read yet, so
// bytes must have time to be read before one, or a case meant to break the
// body would break the head instead.
const BEFORE_RESET = {delayMs: 100};

// Options:
//   status (200), reason (HTTP/1.1 only; the standard phrase by default),
//   statusLine: the exact HTTP/1.1 status line, overriding status and reason,
//   headers: [[name, value]...] or an object,
//   body: string or Buffer, sent as given (after gzip, if asked),
//   gzip: compress the body; adds Content-Encoding: gzip unless headers name one,
//   framing (HTTP/1.1): 'length' (Content-Length), 'chunked', or 'close'
//     (neither: the body runs to the end of the connection),
//   contentLength: the Content-Length to claim, if not the body's length,
//   pieceSize, pieceDelayMs: send the body in pieces with pauses between,
//   delayMs: wait before the head,
//   after: 'end' (default), 'stall' (body sent, response never finished and
//     nothing closed), 'close' (connection closed), 'reset' (HTTP/1.1: TCP
//     reset; HTTP/2: RST_STREAM), 'goaway' (HTTP/2: GOAWAY then the connection
//     dropped; HTTP/1.1: closed).
function reply(options = {}) {
  const {status = 200, gzip = false} = options;
  let body = toBuffer(options.body ?? '');
  const headers = [...headerPairs(options.headers ?? [['Content-Type', 'application/json; charset=utf-8']])];
  if (gzip) {
    body = zlib.gzipSync(body);
    if (!hasHeader(headers, 'content-encoding')) headers.push(['Content-Encoding', 'gzip']);
  }
  return {h1: h1Steps(options, status, headers, body), h2: h2Steps(options, status, headers, body)};
}

function h1Steps(options, status, headers, body) {
  const {framing = 'length', after = 'end', pieceSize, pieceDelayMs = 0} = options;
  const steps = [];
  if (options.delayMs) steps.push({delayMs: options.delayMs});
  const statusLine = options.statusLine ?? `HTTP/1.1 ${status} ${options.reason ?? STATUS_CODES[status] ?? ''}`;
  const all = [...headers];
  if (framing === 'length' && !(NO_BODY.has(status) && body.length === 0)) {
    all.push(['Content-Length', String(options.contentLength ?? body.length)]);
  } else if (framing === 'chunked') {
    all.push(['Transfer-Encoding', 'chunked']);
  }
  steps.push({write: h1Head(statusLine, all)});
  pieces(body, pieceSize).forEach((piece, i) => {
    if (piece.length === 0) return;
    if (i > 0 && pieceDelayMs) steps.push({delayMs: pieceDelayMs});
    steps.push({write: framing === 'chunked' ? chunk(piece) : piece});
  });
  if (after === 'end' && framing === 'chunked') steps.push({write: LAST_CHUNK});
  if (after === 'end' && framing === 'close') steps.push({close: true});
  if (after === 'stall') steps.push({stall: true});
  if (after === 'close' || after === 'goaway') steps.push({close: true});
  if (after === 'reset') steps.push(BEFORE_RESET, {destroy: true});
  return steps;
}

function h2Steps(options, status, headers, body) {
  const {after = 'end', pieceSize, pieceDelayMs = 0} = options;
  const steps = [];
  if (options.delayMs) steps.push({delayMs: options.delayMs});
  // Connection-level headers are not allowed in HTTP/2.
  const allowed = headers.filter(([n]) => !/^(connection|transfer-encoding|keep-alive)$/i.test(n));
  steps.push({respond: {status, headers: allowed}});
  if (NO_BODY.has(status)) return steps;
  pieces(body, pieceSize).forEach((piece, i) => {
    if (piece.length === 0) return;
    if (i > 0 && pieceDelayMs) steps.push({delayMs: pieceDelayMs});
    steps.push({write: piece});
  });
  if (after === 'end') steps.push({end: true});
  if (after === 'stall') steps.push({stall: true});
  if (after === 'close') steps.push({destroySession: true});
  if (after === 'reset') steps.push({reset: true});
  if (after === 'goaway') steps.push({goaway: true}, {destroySession: true});
  return steps;
}

// A redirect: status with a Location, and a short body as servers often send.
function redirect(status, location, options = {}) {
  const headers = location === undefined ? [] : [['Location', location]];
  return reply({status, headers, body: 'moved\n', ...options});
}

// The server never answers the request.
const stallBeforeHeaders = () => ({h1: [{stall: true}], h2: [{stall: true}]});

const h1Only = (steps) => ({h1: steps});
const h2Only = (steps) => ({h2: steps});

// HTTP/1.1 bytes written as given, then the connection closed unless the last
// argument is a step object (e.g. {stall: true}).
function raw(...parts) {
  const last = parts[parts.length - 1];
  const tail = last && typeof last === 'object' && !Buffer.isBuffer(last) ? [parts.pop()] : [{close: true}];
  return h1Only([...parts.map((p) => ({write: p})), ...tail]);
}

// A gzip member whose header is right but whose compressed data is not.
function corruptGzip(data) {
  const good = zlib.gzipSync(toBuffer(data));
  const bad = Buffer.from(good);
  for (let i = 10; i < bad.length - 8; i++) bad[i] = 0xff;
  return bad;
}

// Feed fixtures.
const event = (type, repo, payload) => ({type, repo: {name: repo}, ...(payload ? {payload} : {})});
const create = (repo, refType) => event('CreateEvent', repo, {ref_type: refType});
const feed = (...events) => JSON.stringify(events);

module.exports = {
  reply, redirect, stallBeforeHeaders, h1Only, h2Only, raw, h1Head, chunk, corruptGzip, BEFORE_RESET,
  gzip: (data) => zlib.gzipSync(toBuffer(data)), event, create, feed, STATUS_CODES,
};
