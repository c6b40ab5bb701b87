'use strict';
// The origin's certificate must chain to SSL_CERT_FILE, name the host and be
// current; nothing is sent to an origin that fails.

const assert = require('node:assert/strict');
const {describe} = require('node:test');
const {defineCases, panicGet} = require('./stage');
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
