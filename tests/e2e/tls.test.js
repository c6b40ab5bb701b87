'use strict';
// The origin's certificate must chain to SSL_CERT_FILE, name the host and be
// current; nothing is sent to an origin that fails. A TLS session that ends
// or fails part-way through the body makes the body unreadable.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {describe} = require('node:test');
const {defineCases, panicGet, logged} = require('./stage');
const {UNDECRYPTABLE_RECORD} = require('./h1server');
const R = require('./responses');

const serve = R.reply({body: R.feed(R.create('a/b', 'tag'))});

const rejected = (name, cert, extra = {}) => ({
  name,
  protocols: ['h1', 'h2'],
  cert,
  serve,
  expect: {status: 2, stderr: ({url}) => panicGet(url)},
  check: ({stage}) => assert.deepEqual(stage.requests, [], 'a request reached an origin that should have been refused'),
  ...extra,
});

describe('certificate checks', {concurrency: 8}, () => defineCases([
  rejected('certificate from an unknown CA', 'unknownCa'),
  rejected('certificate for another host', 'wrongHost'),
  rejected('expired certificate', 'expired'),
  // The test CA is trusted only through SSL_CERT_FILE.
  rejected('good certificate without SSL_CERT_FILE', 'good', {protocols: ['h1'], env: {SSL_CERT_FILE: undefined}}),
]));

// The head and part of a 200 body over HTTP/1.1, then `ending`. The TCP
// connection stays open unless the ending closes it, so a run that misses
// what the TLS layer did waits for the deadline and fails.
const partThen = (...ending) => R.h1Only([
  {write: R.h1Head('HTTP/1.1 200 OK', [['Content-Type', 'application/json'], ['Content-Length', '200']])},
  {write: '[{"type":"Cre'},
  ...ending,
]);

const CLOSED_EARLY = 'the connection closed before the whole body arrived';
const brokenBy = (cause) => ({status: 1, stderr: logged(new RegExp(`connection broken while the body was being read: ${cause}`))});
const closedEarly = {status: 1, stderr: logged(CLOSED_EARLY)};
// TLS libraries differ on whether a bare FIN is an end or an error; either
// way the body is short.
const closedOrBroken = {status: 1, stderr: logged(new RegExp(`(?:${CLOSED_EARLY}|connection broken while the body was being read: .+)`))};

describe('TLS ending or failing mid-body', {concurrency: 8}, () => defineCases([
  {name: 'close_notify with TCP left open', underTls: true, serve: partThen({closeNotify: true}), expect: closedEarly},
  {name: 'TCP closed without close_notify', underTls: true, serve: partThen({fin: true}), expect: closedOrBroken},
  // The server's own TLS layer sends the alert; see the alert step.
  {name: 'fatal alert', underTls: true, serve: partThen({alert: true}), expect: brokenBy('.*alert.*')},
  {name: 'record that does not decrypt', underTls: true, serve: partThen({wire: UNDECRYPTABLE_RECORD}, {stall: true}),
    expect: brokenBy('.+')},
]));

// The command writes no file, whatever the environment asks of the TLS
// library: SSLKEYLOGFILE would have every session's secrets appended to it.
const keyLogs = fs.mkdtempSync(path.join(os.tmpdir(), 'feedsum-keylog-'));
process.once('exit', () => fs.rmSync(keyLogs, {recursive: true, force: true}));

describe('no key log', {concurrency: 8}, () => defineCases([
  {name: 'SSLKEYLOGFILE is not honoured', protocols: ['h1', 'h2'], serve,
    env: (stage) => {
      stage.keyLog = path.join(keyLogs, `${stage.protocol}.log`);
      return {SSLKEYLOGFILE: stage.keyLog};
    },
    expect: {status: 0, stdout: 'Created tag 1 times in a/b\n'},
    check: ({stage}) => assert.equal(fs.existsSync(stage.keyLog), false, 'a key log was written')},
]));
