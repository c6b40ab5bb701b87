'use strict';
// Reading HTTP/1.x request heads off a raw byte stream, shared by the proxy
// and the scripted server. Nothing is normalised: tests assert on what the
// client actually sent.

const HEAD_END = Buffer.from('\r\n\r\n');

class HeadReader {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.ended = false;
    this.wake = null;
    this.onData = (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.notify();
    };
    this.onEnd = () => {
      this.ended = true;
      this.notify();
    };
    socket.on('data', this.onData);
    socket.on('end', this.onEnd);
    socket.on('close', this.onEnd);
  }

  notify() {
    const wake = this.wake;
    this.wake = null;
    if (wake) wake();
  }

  async wait() {
    await new Promise((resolve) => { this.wake = resolve; });
  }

  // The next head including its blank line, or null once the peer is done.
  async nextHead() {
    for (;;) {
      const end = this.buffer.indexOf(HEAD_END);
      if (end >= 0) {
        const head = this.buffer.subarray(0, end + HEAD_END.length);
        this.buffer = this.buffer.subarray(end + HEAD_END.length);
        return head;
      }
      if (this.ended) return null;
      await this.wait();
    }
  }

  // Exactly n bytes after a head (a request body), or fewer if the peer ends.
  async take(n) {
    while (this.buffer.length < n && !this.ended) await this.wait();
    const bytes = this.buffer.subarray(0, n);
    this.buffer = this.buffer.subarray(bytes.length);
    return bytes;
  }

  // Stops reading and returns what was buffered beyond the last head, so the
  // socket can be piped elsewhere.
  detach() {
    this.socket.off('data', this.onData);
    this.socket.off('end', this.onEnd);
    this.socket.off('close', this.onEnd);
    const rest = this.buffer;
    this.buffer = Buffer.alloc(0);
    return rest;
  }
}

// {method, target, version, requestLine, headers: [[name, value]...], rawHead}
// with the request target exactly as sent and headers in order.
function parseRequestHead(head) {
  const rawHead = head.toString('latin1');
  const lines = rawHead.slice(0, -4).split('\r\n');
  const requestLine = lines[0];
  const first = requestLine.indexOf(' ');
  const last = requestLine.lastIndexOf(' ');
  const method = first < 0 ? requestLine : requestLine.slice(0, first);
  const target = first < 0 || last <= first ? '' : requestLine.slice(first + 1, last);
  const version = last <= first ? '' : requestLine.slice(last + 1);
  const headers = lines.slice(1).map((line) => {
    const colon = line.indexOf(':');
    if (colon < 0) return [line, ''];
    return [line.slice(0, colon), line.slice(colon + 1).trim()];
  });
  return {method, target, version, requestLine, headers, rawHead};
}

// The path of a request target; for the absolute form a proxy receives, the
// part after the authority, still exactly as sent.
function targetPath(target) {
  const match = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/.exec(target);
  if (!match) return target;
  const rest = target.slice(match[0].length);
  return rest === '' ? '/' : rest;
}

// Every value of the header `name` (any letter case) in a record's header list.
function headerValues(record, name) {
  const lower = name.toLowerCase();
  return record.headers.filter(([n]) => n.toLowerCase() === lower).map(([, v]) => v);
}

// Starts `server` on an ephemeral loopback port and resolves to the port.
async function listenOnLoopback(server) {
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return server.address().port;
}

module.exports = {HeadReader, parseRequestHead, targetPath, headerValues, listenOnLoopback};
