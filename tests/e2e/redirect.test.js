'use strict';
// Redirects: which are followed, how many, and what each hop sends.

const assert = require('node:assert/strict');
const {describe} = require('node:test');
const {defineCases, statusFailure, panicGet, byProtocol, eventsUrl, DEFAULT_USER} = require('./stage');
const {headerValues} = require('./wire');
const R = require('./responses');

const BOTH = ['h1', 'h2'];
const START = `/users/${DEFAULT_USER}/events`;
const START_URL = eventsUrl(DEFAULT_USER);
const FEED = R.reply({body: R.feed(R.create('a/b', 'tag'))});
const ok = {status: 0, stdout: 'Created tag 1 times in a/b\n'};

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const referers = (stage) => stage.requests.map((r) => headerValues(r, 'referer'));
const targets = (stage) => stage.requests.map((r) => r.target);

// START -> /hop/1 -> ... -> /hop/n, each by a relative Location; /hop/n
// answers with `last`.
function chain(n, last) {
  const routes = {[START]: R.redirect(302, '/hop/1')};
  for (let i = 1; i < n; i++) routes[`/hop/${i}`] = R.redirect(302, `/hop/${i + 1}`);
  routes[`/hop/${n}`] = last;
  return routes;
}

const followed = [301, 302, 303, 307, 308].map((status) => ({
  name: `${status} with a relative Location is followed`,
  protocols: BOTH,
  routes: {[START]: R.redirect(status, '/feeds/next'), '/feeds/next': FEED},
  expect: ok,
  check: ({stage}) => {
    assert.deepEqual(targets(stage), [START, '/feeds/next']);
    assert.deepEqual(referers(stage), [[], [START_URL]]);
  },
}));

// Final answers despite a Location: under HTTP/1.1 the reason phrase is the
// one sent, so these show that the answer itself was reported.
const notFollowed = [
  [300, 'Multiple Choices'],
  [304, 'Not Modified'],
  [305, 'Use Proxy'],
  [306, 'Switch Proxy'],
].map(([status, reason]) => ({
  name: `${status} is not followed`,
  routes: {[START]: R.redirect(status, '/feeds/next', {reason, body: status === 304 ? '' : 'x'}), '/feeds/next': FEED},
  expect: {status: 2, stderr: statusFailure(`${status} ${reason}`)},
  check: ({stage}) => assert.deepEqual(targets(stage), [START]),
}));

describe('which redirects are followed', {concurrency: 8}, () => defineCases([
  ...followed,
  ...notFollowed,
  {name: '304 is not followed', protocols: ['h2'], routes: {[START]: R.redirect(304, '/feeds/next', {body: ''}), '/feeds/next': FEED},
    expect: {status: 2, stderr: statusFailure('304 Not Modified')}},
  {name: 'absolute Location', protocols: BOTH,
    routes: {[START]: R.redirect(301, 'https://api.github.com/elsewhere?page=2'), '/elsewhere?page=2': FEED},
    expect: ok, check: ({stage}) => assert.deepEqual(targets(stage), [START, '/elsewhere?page=2'])},
  {name: 'Location relative to the current path', routes: {[START]: R.redirect(302, 'events-2'), [`/users/${DEFAULT_USER}/events-2`]: FEED},
    expect: ok},
  {name: 'redirect status without a Location is final', protocols: BOTH, routes: {[START]: R.redirect(301, undefined)},
    expect: {status: 2, stderr: statusFailure('301 Moved Permanently')}},
]));

// A Location may carry a password; no message shows it.
const WITH_PASSWORD = 'https://alice:secret@api.github.com/users/octocat/events';

// Locations that cannot be followed, each with the password a forgiving URL
// parser would find in it; HTTP/2 carries no control byte in a header value.
const refusedWithPassword = [
  ['an unsupported scheme', BOTH, 'ftp://alice:secret@example.com/feed', 'ftp://alice:***@example.com/feed',
    'unsupported protocol scheme'],
  ['no slash after the scheme', BOTH, 'https:alice:secret@evil.example/', 'https:alice:***@evil.example/', /.+/],
  ['backslashes after the scheme', BOTH, 'https:\\\\alice:secret@evil.example/', 'https:\\\\alice:***@evil.example/', /.+/],
  ['a control byte before the scheme', ['h1'], '\x1bhttps://alice:secret@evil.example/',
    '\\x1bhttps://alice:***@evil.example/', /.+/],
].map(([name, protocols, location, shown, why]) => ({
  name: `redirect that cannot be followed, with a password: ${name}`,
  protocols,
  routes: {[START]: R.redirect(302, location)},
  expect: {status: 2, stderr: panicGet(START_URL, new RegExp(`cannot follow redirect to "${escapeRegExp(shown)}": ${why instanceof RegExp ? why.source : escapeRegExp(why)}`))},
  check: ({result}) => assert.ok(!result.stderr.includes('secret'), 'the password was shown'),
}));

describe('passwords in redirects', {concurrency: 8}, () => defineCases([
  {name: 'redirect to a URL with a password, ten times', routes: {[START]: R.redirect(302, WITH_PASSWORD)},
    expect: {status: 2, stderr: panicGet('https://alice:***@api.github.com/users/octocat/events', 'stopped after 10 redirects')},
    check: ({stage}) => assert.equal(stage.requests.length, 10)},
  ...refusedWithPassword,
]));

describe('how many redirects', {concurrency: 8}, () => defineCases([
  {name: 'nine redirects then the feed', protocols: BOTH, routes: chain(9, FEED), expect: ok,
    check: ({stage}) => assert.equal(stage.requests.length, 10)},
  {name: 'ten redirects are too many', protocols: BOTH, routes: chain(10, FEED),
    expect: {status: 2, stderr: /^panic: Get "[^"]*": .*stopped after 10 redirects\n$/},
    check: ({stage}) => assert.equal(stage.requests.length, 10)},
  {name: 'redirect to itself stops after ten requests', protocols: BOTH, routes: {[START]: R.redirect(302, START)},
    expect: {status: 2, stderr: panicGet(START_URL, 'stopped after 10 redirects')},
    check: ({stage}) => assert.deepEqual(targets(stage), Array(10).fill(START))},
]));

// https -> http (through HTTP_PROXY) -> https: no Referer when leaving https,
// the http URL as Referer when coming back.
const viaHttp = {
  [START]: R.redirect(302, 'http://api.github.com/plain/step'),
  '/plain/step': R.redirect(301, 'https://api.github.com/back'),
  '/back': FEED,
};

function checkViaHttp(httpProxy) {
  return ({stage}) => {
    assert.deepEqual(targets(stage), [START, 'http://api.github.com/plain/step', '/back']);
    assert.deepEqual(stage.requests.map((r) => r.origin), [stage.protocol, 'plain', stage.protocol]);
    assert.deepEqual(referers(stage), [[], [], ['http://api.github.com/plain/step']]);
    const plainHop = stage.requests[1];
    assert.deepEqual(headerValues(plainHop, 'host'), ['api.github.com']);
    assert.deepEqual(headerValues(plainHop, 'accept-encoding'), ['gzip']);
    assert.deepEqual(stage[httpProxy].requests.map((r) => r.requestLine), ['GET http://api.github.com/plain/step HTTP/1.1']);
    // The https hops may share one tunnel or not, but use nothing else.
    assert.ok(stage.proxy.requests.length >= 1);
    for (const r of stage.proxy.requests) assert.equal(r.requestLine, 'CONNECT api.github.com:443 HTTP/1.1');
  };
}

describe('redirects to plain http', {concurrency: 8}, () => defineCases([
  {name: 'http hop goes through HTTP_PROXY', protocols: BOTH, routes: viaHttp,
    env: async (stage) => {
      stage.httpProxy = await stage.addProxy();
      return {HTTP_PROXY: stage.httpProxy.url};
    },
    expect: ok, check: checkViaHttp('httpProxy')},
  {name: 'http_proxy when HTTP_PROXY is unset', routes: viaHttp,
    env: async (stage) => {
      stage.httpProxy = await stage.addProxy();
      return {http_proxy: stage.httpProxy.url};
    },
    expect: ok, check: checkViaHttp('httpProxy')},
  {name: 'HTTP_PROXY wins over http_proxy', routes: viaHttp,
    env: async (stage) => {
      stage.httpProxy = await stage.addProxy();
      stage.otherProxy = await stage.addProxy();
      return {HTTP_PROXY: stage.httpProxy.url, http_proxy: stage.otherProxy.url};
    },
    expect: ok,
    check: (ctx) => {
      checkViaHttp('httpProxy')(ctx);
      assert.deepEqual(ctx.stage.otherProxy.requests, []);
    }},
]));
