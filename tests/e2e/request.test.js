'use strict';
// The request as it arrives: the path built from the argument, unnormalised,
// and the header set; and that it arrives once.

const assert = require('node:assert/strict');
const http2 = require('node:http2');
const {describe} = require('node:test');
const {defineCases, eventsPath, eventsUrl, panicGet, byProtocol, DEFAULT_USER} = require('./stage');
const {headerValues} = require('./wire');
const R = require('./responses');

const BOTH = ['h1', 'h2'];
const serve = R.reply({body: R.feed(R.create('a/b', 'tag'))});
const ok = {status: 0, stdout: 'Created tag 1 times in a/b\n'};

function onlyRequest(stage) {
  assert.equal(stage.requests.length, 1, `expected one request, got ${stage.requests.map((r) => r.target).join(', ')}`);
  return stage.requests[0];
}

// The argument is one path segment, whatever it holds.
const pathCases = [
  ['plain name', ['octocat'], '/users/octocat/events'],
  ['reserved characters', ['a b/c?d#e%f'], '/users/a%20b%2Fc%3Fd%23e%25f/events'],
  ['sub-delimiters and quotes', ["it's(*)!+@:=&,;$"], '/users/it%27s%28%2A%29%21%2B%40%3A%3D%26%2C%3B%24/events'],
  ['unreserved punctuation kept', ['A-z_0.9~'], '/users/A-z_0.9~/events'],
  ['non-ASCII bytes', ['zoë'], '/users/zo%C3%AB/events'],
  ['dot-dot not resolved', ['..'], '/users/../events'],
  ['single dot not resolved', ['.'], '/users/./events'],
  ['no argument', [], '/users//events'],
  ['extra arguments ignored', ['octocat', 'other', '--help'], '/users/octocat/events'],
].map(([name, args, path]) => ({
  name: `path: ${name}`,
  protocols: BOTH,
  args,
  serve,
  expect: ok,
  check: ({stage}) => {
    // The oracle in stage.js must agree with the table, or both are wrong.
    assert.equal(eventsPath(args[0] ?? ''), path);
    assert.equal(onlyRequest(stage).target, path);
    assert.deepEqual(stage.proxy.requests.map((r) => r.requestLine), ['CONNECT api.github.com:443 HTTP/1.1']);
  },
}));

function assertAbsent(request, names) {
  for (const name of names) assert.deepEqual(headerValues(request, name), [], `unexpected ${name} header`);
}

function checkHeaders({stage, protocol}) {
  const request = onlyRequest(stage);
  assert.equal(request.method, 'GET');
  const userAgent = headerValues(request, 'user-agent');
  assert.equal(userAgent.length, 1, 'one User-Agent header');
  assert.match(userAgent[0], /^feedsum\//);
  assert.deepEqual(headerValues(request, 'accept-encoding'), ['gzip']);
  assertAbsent(request, ['accept', 'referer', 'content-length', 'connection', 'transfer-encoding']);
  if (protocol === 'h1') {
    assert.equal(request.version, 'HTTP/1.1');
    assert.deepEqual(headerValues(request, 'host'), ['api.github.com']);
  } else {
    assert.equal(request.authority, 'api.github.com');
    assert.equal(request.scheme, 'https');
    assert.deepEqual(headerValues(request, ':method'), ['GET']);
  }
}

describe('request', {concurrency: 8}, () => defineCases([
  ...pathCases,
  {name: 'headers of the first request', protocols: BOTH, serve, expect: ok, check: checkHeaders},
]));

// Each hop's request goes out once, whatever the server does with it: one it
// refuses unprocessed is not sent again, not even on a new connection, and
// the run ends at once saying so.
const REFUSED = 'the server refused the request without processing it (HTTP/2 REFUSED_STREAM or GOAWAY)';
const START = eventsPath(DEFAULT_USER);
const refusedStream = R.h2Only([{reset: http2.constants.NGHTTP2_REFUSED_STREAM}]);
const tunnels = (stage) => stage.proxy.requests.map((r) => r.requestLine);
const ONE_TUNNEL = ['CONNECT api.github.com:443 HTTP/1.1'];

const sentOnce = (check = () => {}) => ({stage}) => {
  assert.deepEqual(stage.requests.map((r) => r.target), [START]);
  assert.deepEqual(tunnels(stage), ONE_TUNNEL);
  check(stage);
};

describe('each request is made once', {concurrency: 8}, () => defineCases([
  {name: 'stream refused', protocols: ['h2'], serve: refusedStream,
    expect: {status: 2, stderr: ({url}) => panicGet(url, REFUSED)}, check: sentOnce()},
  // The server takes no stream, so the request never reaches it; a second
  // attempt would show as a second tunnel.
  {name: 'GOAWAY before any stream is processed', protocols: ['h2'], goawayFirst: true, serve,
    expect: {status: 2, stderr: ({url}) => panicGet(url, REFUSED)},
    check: ({stage}) => {
      assert.deepEqual(stage.requests, []);
      assert.deepEqual(tunnels(stage), ONE_TUNNEL);
    }},
  {name: 'stream refused at a redirect hop', protocols: ['h2'],
    routes: {[START]: R.redirect(302, '/next'), '/next': refusedStream},
    expect: {status: 2, stderr: panicGet('https://api.github.com/next', REFUSED)},
    check: ({stage}) => {
      assert.deepEqual(stage.requests.map((r) => r.target), [START, '/next']);
      assert.deepEqual(tunnels(stage), [...ONE_TUNNEL, ...ONE_TUNNEL]);
    }},
  {name: 'connection closed right after the request', protocols: ['h1', 'h2'],
    serve: {h1: [{close: true}], h2: [{destroySession: true}]},
    expect: {status: 2, stderr: byProtocol({
      h1: panicGet(eventsUrl(DEFAULT_USER), 'the server closed the connection without answering'),
      h2: panicGet(eventsUrl(DEFAULT_USER), /the connection closed before the response headers were complete: .+/),
    })},
    check: sentOnce()},
  {name: 'connection reset right after the request', serve: R.h1Only([{destroy: true}]),
    expect: {status: 2, stderr: ({url}) => panicGet(url, /connection broken: .+/)}, check: sentOnce()},
  // A header block larger than the server takes is refused before the
  // server sees a request.
  {name: 'user name of 100 kB', protocols: ['h2'], args: ['x'.repeat(100000)], serve,
    expect: {status: 2, stderr: panicGet(/https:\/\/api\.github\.com\/users\/x{100000}\/events/, REFUSED)},
    check: ({stage}) => assert.deepEqual(tunnels(stage), ONE_TUNNEL)},
]));
