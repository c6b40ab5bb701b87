'use strict';
// The one 10-second deadline, and stopping as soon as the answer is known.
// All cases run at once so the suite waits for the deadline only once.

const {describe} = require('node:test');
const {defineCases, statusFailure, panicGet, logged} = require('./stage');
const {FETCH_DEADLINE_MS} = require('./run');
const R = require('./responses');

const BOTH = ['h1', 'h2'];
const ONE_TAG = R.feed(R.create('a/b', 'tag'));
const START = '/users/octocat/events';

// The deadline, give or take: a run may end a little early by the clock
// of this process, and later on a loaded machine.
const DEADLINE = {min: FETCH_DEADLINE_MS - 500, max: FETCH_DEADLINE_MS + 5000};
// Well inside the deadline, with room for a loaded machine.
const PROMPT = {max: 5000};

const AWAITING_HEADERS = /.*\(time limit exceeded while awaiting headers\)/;
const BODY_DEADLINE = /.*\(time limit ran out or the exchange was cancelled while the body was being read\)/;

const headersDeadline = {status: 2, stderr: ({url}) => panicGet(url, AWAITING_HEADERS), elapsedMs: DEADLINE};
const bodyDeadline = {status: 1, stderr: logged(BODY_DEADLINE), elapsedMs: DEADLINE};
const promptReport = {status: 0, stdout: 'Created tag 1 times in a/b\n', elapsedMs: PROMPT};

describe('deadline and prompt stop', {concurrency: true}, () => defineCases([
  {name: 'no headers ever', protocols: BOTH, serve: R.stallBeforeHeaders(), expect: headersDeadline},
  {name: 'headers, then part of the body, then nothing', protocols: BOTH,
    serve: R.reply({body: '[{"type":"CreateEvent",', contentLength: 500, after: 'stall'}), expect: bodyDeadline},
  // Bytes keep coming, so only an overall deadline ends this.
  {name: 'body trickling past the deadline', protocols: BOTH,
    serve: R.reply({body: `[${' '.repeat(80)}]`, pieceSize: 1, pieceDelayMs: 200}), expect: bodyDeadline},
  {name: 'slow redirect hops add up past the deadline',
    routes: {
      [START]: R.redirect(302, '/slow/1', {delayMs: 4000}),
      '/slow/1': R.redirect(302, '/slow/2', {delayMs: 4000}),
      '/slow/2': R.reply({body: ONE_TAG, delayMs: 4000}),
    },
    expect: {status: 2, stderr: /^panic: Get "[^"]*": .*\(time limit exceeded while awaiting headers\)\n$/, elapsedMs: DEADLINE}},
  {name: 'proxy never answers the CONNECT', proxyMode: 'stall', serve: R.reply({body: ONE_TAG}),
    expect: {status: 2, stderr: ({url}) => panicGet(url), elapsedMs: DEADLINE}},

  // The body is complete JSON but the response never ends.
  {name: 'full feed, longer Content-Length, no close', serve: R.reply({body: ONE_TAG, contentLength: 1000, after: 'stall'}), expect: promptReport},
  {name: 'full feed, no last chunk', serve: R.reply({body: ONE_TAG, framing: 'chunked', after: 'stall'}), expect: promptReport},
  {name: 'full feed, read-to-close body, no close', serve: R.reply({body: ONE_TAG, framing: 'close', after: 'stall'}), expect: promptReport},
  {name: 'full feed, stream not ended', protocols: ['h2'], serve: R.reply({body: ONE_TAG, after: 'stall'}), expect: promptReport},
  {name: 'full gzip feed, response not ended', protocols: BOTH,
    serve: R.reply({body: ONE_TAG, gzip: true, contentLength: 1000, after: 'stall'}), expect: promptReport},
  {name: 'syntax error, then nothing', protocols: BOTH, serve: R.reply({body: '[1,]', contentLength: 1000, after: 'stall'}),
    expect: {status: 1, stderr: logged("invalid character ']' at the start of a value"), elapsedMs: PROMPT}},
  {name: 'failure status, body never finished', protocols: BOTH,
    serve: R.reply({status: 503, reason: 'Busy', body: '{"mess', contentLength: 1000, after: 'stall'}),
    expect: {status: 2, stderr: ({protocol}) => statusFailure(protocol === 'h1' ? '503 Busy' : '503 Service Unavailable'), elapsedMs: PROMPT}},
]));
