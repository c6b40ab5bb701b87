'use strict';
// One loopback world per test case: an origin for api.github.com over TLS
// (HTTP/1.1 or HTTP/2), a plain-HTTP origin for http:// hops, and a proxy that
// leads api.github.com:443 and :80 to them. Cases get their own stage so they
// can run side by side.
//
// A case is plain data:
//   name        test name; the protocol is appended
//   protocols   ['h1'] by default; ['h1', 'h2'] runs the case once per origin
//   args        the command's arguments (default [user])
//   user        default 'octocat'
//   serve       what the origins do for any path not in routes: {h1, h2}
//               from responses.js, or (request, stage) => such
//   routes      {path: same as serve}, by request path exactly as sent
//   cert        'good' (default), 'unknownCa', 'wrongHost', 'expired',
//               'controlName' (certs.js)
//   proxyMode   'relay' (default), 'reject407', 'close', 'stall'
//   underTls    the HTTP/1.1 origin allows steps beneath TLS (h1server.js)
//   goawayFirst the HTTP/2 origin sends GOAWAY as each session starts, so
//               it refuses every request unprocessed (h2server.js)
//   env         extra environment, or async (stage) => it; a value of
//               undefined drops a default (HTTPS_PROXY, SSL_CERT_FILE)
//   expect      {status, signal = null, stdout = '', stderr = '', elapsedMs:
//               {min, max}}; each of stdout and stderr a string (exact), a
//               RegExp, or (ctx) => one of those; see byProtocol(); status a
//               number (null when a signal ends the run) or (ctx) => one;
//               signal the name of the signal that must end the run
//   check       async (ctx) => extra assertions on the recorded traffic
//   wrapper     a command line that runs the binary (see run.js), or async
//               (stage) => one
//   stdout      where the binary's standard output goes: 'pipe' (default,
//               recorded), 'broken', or a file path such as '/dev/full';
//               see run.js
//   closed      standard descriptors the binary starts without, e.g. [1]
//   timeoutMs   how long the test may take, by default the run's limit
//               (run.js: 10 s past the command's deadline) and 10 s for
//               the checks; the run is killed 10 s before that
//   skip        a reason to skip the case
// ctx is {protocol, user, url, stage, result}.

const assert = require('node:assert/strict');
const os = require('node:os');
const {test} = require('node:test');
const {certificates} = require('./certs');
const {startProxy} = require('./proxy');
const {startH1Server} = require('./h1server');
const {startH2Server} = require('./h2server');
const {reply} = require('./responses');
const {runFeedsum, RUN_LIMIT_MS} = require('./run');

// Left between killing a run and the test's own timeout, for the checks.
const TEST_SLACK_MS = 10000;
const TEST_TIMEOUT_MS = RUN_LIMIT_MS + TEST_SLACK_MS;
const DEFAULT_USER = 'octocat';

// Anything not scripted answers so, which makes a wrong path obvious.
const NO_ROUTE = reply({status: 404, reason: 'No Route In This Test', body: 'no route\n'});

async function openStage({
  protocol = 'h1', cert = 'good', serve, routes = {}, proxyMode = 'relay', underTls = false, goawayFirst = false,
} = {}) {
  const certs = await certificates();
  const stage = {protocol, certs, requests: [], errors: [], proxies: [], servers: []};

  const scriptFor = (kind) => async (request) => {
    try {
      let entry = Object.hasOwn(routes, request.path) ? routes[request.path] : serve ?? NO_ROUTE;
      if (typeof entry === 'function') entry = await entry(request, stage);
      if (!entry[kind]) throw new Error(`no ${kind} behaviour scripted for ${request.path}`);
      return entry[kind];
    } catch (err) {
      stage.errors.push(err.message);
      return reply({status: 500, reason: 'Test Script Error'})[kind];
    }
  };
  const onRequest = (request) => stage.requests.push(request);

  stage.close = async () => {
    await Promise.all([...stage.servers, ...stage.proxies].map((s) => s.close()));
  };
  // Further proxies lead to the same origins, so a run that picks the wrong
  // proxy still gets an answer and only the proxies' records tell.
  stage.addProxy = async (options = {}) => {
    const proxy = await startProxy({routes: stage.routes, ...options});
    stage.proxies.push(proxy);
    return proxy;
  };

  try {
    const pair = certs[cert];
    if (!pair) throw new Error(`unknown certificate ${cert}`);
    const start = protocol === 'h2' ? startH2Server : startH1Server;
    stage.origin = await start({key: pair.key, cert: pair.cert, script: scriptFor(protocol), onRequest, underTls, goawayFirst});
    stage.servers.push(stage.origin);
    stage.plain = await startH1Server({script: scriptFor('h1'), onRequest});
    stage.servers.push(stage.plain);
    stage.routes = {'api.github.com:443': stage.origin.port, 'api.github.com:80': stage.plain.port};
    stage.proxy = await stage.addProxy({mode: proxyMode});
  } catch (err) {
    await stage.close();
    throw err;
  }
  stage.env = {HTTPS_PROXY: stage.proxy.url, SSL_CERT_FILE: certs.caFile};
  return stage;
}

// The feed URL for a user, as the command must build it: the name is one
// path segment with every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
function encodeSegment(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

const eventsPath = (user) => `/users/${encodeSegment(user)}/events`;
const eventsUrl = (user) => `https://api.github.com${eventsPath(user)}`;

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const pattern = (p) => (p instanceof RegExp ? p.source : escapeRegExp(p));

// Matchers for what the command writes to standard error.
const statusFailure = (text) => `panic: err: statuscode failure: ${text}\n`;
const panicGet = (url, cause = /.+/) => new RegExp(`^panic: Get "${pattern(url)}": ${pattern(cause)}\\n$`);
const STAMP = '\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}';
const logged = (description = /.+/) => new RegExp(`^${STAMP} Failed to decode json: ${pattern(description)}\\n$`);
const writeFailure = (cause = /.+/) => new RegExp(`^${STAMP} cannot write the report: ${pattern(cause)}\\n$`);
const byProtocol = (expected) => (ctx) => expected[ctx.protocol];
// Any cause but the deadline, for faults that must end a run at once: a
// run that missed one would still fail, only ten seconds later.
const NOT_DEADLINE = /(?!timed out after ).+/;

function matches(actual, expected, what, result) {
  const shown = `${what} differs; the run gave ${JSON.stringify({status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr, elapsedMs: result.elapsedMs, timedOut: result.timedOut})}`;
  if (expected instanceof RegExp) assert.match(actual, expected, shown);
  else assert.equal(actual, expected, shown);
}

function checkResult(result, expect, ctx) {
  const resolve = (value) => (typeof value === 'function' ? value(ctx) : value);
  assert.equal(result.timedOut, false, `the run was killed after ${result.elapsedMs} ms`);
  matches(result.stdout, resolve(expect.stdout ?? ''), 'stdout', result);
  matches(result.stderr, resolve(expect.stderr ?? ''), 'stderr', result);
  matches(result.status, resolve(expect.status), 'exit status', result);
  matches(result.signal, expect.signal ?? null, 'signal', result);
  const {min, max} = expect.elapsedMs ?? {};
  if (min !== undefined) assert.ok(result.elapsedMs >= min, `finished after ${result.elapsedMs} ms, expected at least ${min}`);
  if (max !== undefined) assert.ok(result.elapsedMs <= max, `finished after ${result.elapsedMs} ms, expected at most ${max}`);
}

async function runCase(c, protocol) {
  const stage = await openStage({
    protocol, cert: c.cert, serve: c.serve, routes: c.routes, proxyMode: c.proxyMode, underTls: c.underTls,
    goawayFirst: c.goawayFirst,
  });
  try {
    const args = c.args ?? [c.user ?? DEFAULT_USER];
    const user = args[0] ?? '';
    const extra = typeof c.env === 'function' ? await c.env(stage) : c.env ?? {};
    const wrapper = typeof c.wrapper === 'function' ? await c.wrapper(stage) : c.wrapper;
    const timeoutMs = (c.timeoutMs ?? TEST_TIMEOUT_MS) - TEST_SLACK_MS;
    const result = await runFeedsum({args, env: {...stage.env, ...extra}, wrapper, timeoutMs, stdout: c.stdout, closed: c.closed});
    const ctx = {protocol, user, url: eventsUrl(user), stage, result};
    assert.deepEqual(stage.errors, [], 'the servers met requests their script did not cover');
    checkResult(result, c.expect, ctx);
    // Exit 0 or 1, or a signal from writing the report, means a 200 was
    // read: empty output must not pass for a run that never asked.
    if (result.status === 0 || result.status === 1 || result.signal) assert.ok(stage.requests.length > 0, 'no request reached an origin');
    await c.check?.(ctx);
  } finally {
    await stage.close();
  }
}

// Why a case that makes the command connect to a real host directly, not
// through the stage's proxy, must not run here: undefined when this process
// sees loopback interfaces only (a network namespace such as the one
// loopback-only makes for ctest), so the attempt cannot leave the machine
// and fails at name resolution every time.
function directConnectionSkip() {
  const outside = Object.entries(os.networkInterfaces())
    .filter(([, addresses]) => addresses.some((a) => !a.internal))
    .map(([name]) => name);
  if (outside.length === 0) return undefined;
  return `it would try the real host over ${outside.join(', ')}: this run is not in a network namespace with loopback only (tests/e2e/loopback-only makes one where the system allows; ctest uses it)`;
}

// Declares one test per case and protocol; call inside describe() to group.
function defineCases(cases) {
  for (const c of cases) {
    for (const protocol of c.protocols ?? ['h1']) {
      test(`${c.name} [${protocol}]`, {timeout: c.timeoutMs ?? TEST_TIMEOUT_MS, skip: c.skip}, () => runCase(c, protocol));
    }
  }
}

module.exports = {
  openStage, defineCases, runCase, eventsPath, eventsUrl, encodeSegment, directConnectionSkip,
  statusFailure, panicGet, logged, writeFailure, byProtocol, NOT_DEADLINE, DEFAULT_USER,
};
