'use strict';
// Which proxy the feed request takes, from the environment, and what happens
// when the proxy refuses.

const assert = require('node:assert/strict');
const net = require('node:net');
const {describe} = require('node:test');
const {defineCases, directConnectionSkip, panicGet} = require('./stage');
const R = require('./responses');

const serve = R.reply({body: R.feed(R.create('a/b', 'tag'))});
const ok = {status: 0, stdout: 'Created tag 1 times in a/b\n'};
const CONNECT = 'CONNECT api.github.com:443 HTTP/1.1';

const sawConnect = (proxy) => assert.deepEqual(proxy.requests.map((r) => r.requestLine), [CONNECT]);
const sawNothing = (proxy) => assert.deepEqual(proxy.requests.map((r) => r.requestLine), []);

// The other proxy leads to the same origin: only the records tell which one
// was used.
const withOther = (vars) => async (stage) => {
  stage.other = await stage.addProxy();
  return vars(stage);
};

// Bypassing the proxy means a direct connection to the real host. These
// cases run only with loopback alone in sight, where resolving the host
// fails and the run ends before any answer; elsewhere they skip rather than
// reach out.
const bypassed = {
  skip: directConnectionSkip(),
  expect: {status: 2, stderr: /^panic: Get "/},
  check: ({stage}) => {
    sawNothing(stage.proxy);
    assert.deepEqual(stage.requests, []);
  },
};

describe('proxy choice', {concurrency: 8}, () => defineCases([
  {name: 'HTTPS_PROXY carries the request', serve, expect: ok, check: ({stage}) => sawConnect(stage.proxy)},
  {name: 'https_proxy when HTTPS_PROXY is unset', serve,
    env: (stage) => ({HTTPS_PROXY: undefined, https_proxy: stage.proxy.url}),
    expect: ok, check: ({stage}) => sawConnect(stage.proxy)},
  {name: 'HTTPS_PROXY wins over https_proxy', serve,
    env: withOther((stage) => ({https_proxy: stage.other.url})),
    expect: ok, check: ({stage}) => {
      sawConnect(stage.proxy);
      sawNothing(stage.other);
    }},
  {name: 'proxy without a scheme is an http proxy', serve,
    env: (stage) => ({HTTPS_PROXY: `127.0.0.1:${stage.proxy.port}`}),
    expect: ok, check: ({stage}) => sawConnect(stage.proxy)},
  {name: 'NO_PROXY naming another host keeps the proxy', serve, env: {NO_PROXY: 'example.com,.example.org'},
    expect: ok, check: ({stage}) => sawConnect(stage.proxy)},
  {name: 'NO_PROXY wins over no_proxy (proxied)', serve, env: {NO_PROXY: 'other.example', no_proxy: 'api.github.com'},
    expect: ok, check: ({stage}) => sawConnect(stage.proxy)},
  {name: 'NO_PROXY naming the host bypasses the proxy', serve, env: {NO_PROXY: 'api.github.com'}, ...bypassed},
  {name: 'NO_PROXY naming the parent domain bypasses the proxy', serve, env: {NO_PROXY: 'example.com, github.com'}, ...bypassed},
  {name: 'NO_PROXY of * bypasses the proxy', serve, env: {NO_PROXY: '*'}, ...bypassed},
  {name: 'no_proxy when NO_PROXY is unset', serve, env: {no_proxy: 'api.github.com'}, ...bypassed},
  {name: 'NO_PROXY wins over no_proxy (bypassed)', serve, env: {NO_PROXY: 'api.github.com', no_proxy: 'other.example'}, ...bypassed},
  {name: 'HTTP_PROXY does not carry https', serve,
    env: (stage) => ({HTTPS_PROXY: undefined, HTTP_PROXY: stage.proxy.url}), ...bypassed},
]));

const refused = {
  serve,
  expect: {status: 2, stderr: ({url}) => panicGet(url)},
  check: ({stage}) => {
    sawConnect(stage.proxy);
    assert.deepEqual(stage.requests, []);
  },
};

describe('proxy refusal', {concurrency: 8}, () => defineCases([
  {name: 'proxy answers 407', proxyMode: 'reject407', ...refused},
  {name: 'proxy closes after the CONNECT', proxyMode: 'close', ...refused},
]));

// A loopback port with nothing listening on it: one just given up.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// No message shows a proxy's password, whatever went wrong with the proxy.
const PASSWORD = 'secret-Pa55';
const noPassword = (check = () => {}) => (ctx) => {
  assert.ok(!ctx.result.stderr.includes(PASSWORD), 'the password was shown');
  check(ctx);
};
const reachedNothing = ({stage}) => {
  sawNothing(stage.proxy);
  assert.deepEqual(stage.requests, []);
};

describe('proxy values and passwords in messages', {concurrency: 8}, () => defineCases([
  // Named as the mistake it is, before any connection.
  {name: 'HTTPS_PROXY without a host', serve, env: {HTTPS_PROXY: 'http://'},
    expect: {status: 2, stderr: ({url}) => panicGet(url, 'invalid proxy address in HTTPS_PROXY "http://": no host')},
    check: reachedNothing},
  // One slash: libcurl would read "http" as the user and ask a host named
  // after the password.
  {name: 'HTTPS_PROXY with a password and one slash after the scheme', serve,
    env: (stage) => ({HTTPS_PROXY: `http:/alice:${PASSWORD}@127.0.0.1:${stage.proxy.port}`}),
    expect: {status: 2, stderr: ({url, stage}) => panicGet(url,
      `invalid proxy address in HTTPS_PROXY "http:***@127.0.0.1:${stage.proxy.port}": the scheme is not followed by "//"`)},
    check: noPassword(reachedNothing)},
  {name: 'https_proxy with a password and no host', serve,
    env: {HTTPS_PROXY: undefined, https_proxy: `http://alice:${PASSWORD}@:3128`},
    expect: {status: 2, stderr: ({url}) => panicGet(url, 'invalid proxy address in https_proxy "http://alice:***@:3128": no host')},
    check: noPassword(reachedNothing)},
  {name: 'proxy with a password refuses connections', serve,
    env: async (stage) => {
      stage.closedPort = await closedPort();
      return {HTTPS_PROXY: `http://alice:${PASSWORD}@127.0.0.1:${stage.closedPort}`};
    },
    expect: {status: 2, stderr: ({url, stage}) =>
      panicGet(url, `cannot connect to proxy http://alice:***@127.0.0.1:${stage.closedPort}: connection refused`)},
    check: noPassword(reachedNothing)},
  {name: 'proxy with a password answers 407', proxyMode: 'reject407', serve,
    env: (stage) => ({HTTPS_PROXY: `http://alice:${PASSWORD}@127.0.0.1:${stage.proxy.port}`}),
    expect: {status: 2, stderr: ({url, stage}) =>
      panicGet(url, `proxy http://alice:***@127.0.0.1:${stage.proxy.port} refused the tunnel with status 407`)},
    check: noPassword(({stage}) => sawConnect(stage.proxy))},
  // Resolving a name asks the system's resolver; with loopback alone in
  // sight that fails at once.
  {name: 'proxy with a password and a host that does not resolve', serve, skip: directConnectionSkip(),
    env: {HTTPS_PROXY: `http://alice:${PASSWORD}@proxy.invalid:3128`},
    expect: {status: 2, stderr: ({url}) =>
      panicGet(url, 'name resolution failed: cannot resolve the host of proxy http://alice:***@proxy.invalid:3128')},
    check: noPassword(reachedNothing)},
]));
