'use strict';
// Which proxy the feed request takes, from the environment, and what happens
// when the proxy refuses.

const assert = require('node:assert/strict');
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
