'use strict';
// What the command makes of the final response: the report, the status
// failure, the logged decode failure, and a request that gets no answer.

const {describe} = require('node:test');
const {defineCases, statusFailure, panicGet, logged, byProtocol, NOT_DEADLINE} = require('./stage');
const R = require('./responses');

const BOTH = ['h1', 'h2'];
const ONE_TAG = R.feed(R.create('a/b', 'tag'));
const REPORT = 'Created tag 1 times in a/b\n';
const ok = {status: 0, stdout: REPORT};

// x/one's last event is not a creation, y/two's is; y/two's first creation
// made a branch, and it has two of them.
const MIXED = R.feed(
  R.event('PushEvent', 'x/one'),
  R.create('y/two', 'branch'),
  R.create('x/one', 'tag'),
  R.create('z/three', 'repository'),
  R.create('y/two', 'tag'),
  R.event('WatchEvent', 'x/one'),
);

// An event the way the live API writes them, with the fields the report
// does not use.
const REAL_EVENT = JSON.stringify([{
  id: '34567890123',
  type: 'CreateEvent',
  actor: {id: 583231, login: 'octocat', display_login: 'octocat', gravatar_id: '', url: 'https://api.github.com/users/octocat', avatar_url: 'https://avatars.githubusercontent.com/u/583231?'},
  repo: {id: 1296269, name: 'octocat/Hello-World', url: 'https://api.github.com/repos/octocat/Hello-World'},
  payload: {ref: 'v1.0', ref_type: 'tag', master_branch: 'main', description: 'My first repository on GitHub!', pusher_type: 'user'},
  public: true,
  created_at: '2024-01-15T10:00:00Z',
}], null, 2);

// Big enough to need several reads and, under HTTP/2, window updates.
const LARGE = R.feed(
  ...Array.from({length: 3000}, (_, i) => R.event('PushEvent', `busy/r${i % 50}`, {size: i, distinct_size: 1})),
  R.create('big/last', 'branch'),
  R.event('PushEvent', 'big/last'),
  R.create('big/last', 'tag'),
);

describe('a 200 answer is summarised', {concurrency: 8}, () => defineCases([
  {name: 'one creation', protocols: BOTH, serve: R.reply({body: ONE_TAG}), expect: ok},
  {name: 'empty feed prints nothing', protocols: BOTH, serve: R.reply({body: '[]'}), expect: {status: 0}},
  {name: 'no repository ends with a creation', serve: R.reply({body: R.feed(R.create('a/b', 'tag'), R.event('PushEvent', 'a/b'))}), expect: {status: 0}},
  {name: 'report names the first repository whose last event is a creation', protocols: BOTH,
    serve: R.reply({body: MIXED}), expect: {status: 0, stdout: 'Created branch 2 times in y/two\n'}},
  {name: 'event as the live API sends it', serve: R.reply({body: REAL_EVENT}), expect: {status: 0, stdout: 'Created tag 1 times in octocat/Hello-World\n'}},
  {name: 'large feed', protocols: BOTH, serve: R.reply({body: LARGE}), expect: {status: 0, stdout: 'Created branch 2 times in big/last\n'}},
  {name: 'gzip body', protocols: BOTH, serve: R.reply({body: ONE_TAG, gzip: true}), expect: ok},
  {name: 'gzip named in upper case', protocols: BOTH,
    serve: R.reply({body: ONE_TAG, gzip: true, headers: [['Content-Type', 'application/json'], ['Content-Encoding', 'GZIP']]}), expect: ok},
  {name: 'large gzip body in pieces', protocols: BOTH, serve: R.reply({body: LARGE, gzip: true, pieceSize: 1000, pieceDelayMs: 5}),
    expect: {status: 0, stdout: 'Created branch 2 times in big/last\n'}},
  {name: 'chunked body', serve: R.reply({body: ONE_TAG, framing: 'chunked', pieceSize: 7}), expect: ok},
  {name: 'body that ends when the connection closes', serve: R.reply({body: ONE_TAG, framing: 'close'}), expect: ok},
  // The feed is whole before the connection fails, so the report stands.
  {name: 'full feed, then closed short of its Content-Length', protocols: BOTH,
    serve: R.reply({body: ONE_TAG, contentLength: 1000, after: 'close'}), expect: ok},
  {name: 'body sent slowly in small pieces', protocols: BOTH, serve: R.reply({body: ONE_TAG, pieceSize: 4, pieceDelayMs: 40}), expect: ok},
]));

// A gzip body whose trailer is wrong: the check value of the data ('crc')
// or its length ('length') off by one bit.
function gzipWithBadTrailer(data, field) {
  const body = Buffer.from(R.gzip(data));
  body[body.length - (field === 'crc' ? 8 : 1)] ^= 1;
  return body;
}

const GZIP = [['Content-Type', 'application/json'], ['Content-Encoding', 'gzip']];
const BAD_CRC = gzipWithBadTrailer(ONE_TAG, 'crc');
const BAD_LENGTH = gzipWithBadTrailer(ONE_TAG, 'length');

// Once the feed is whole nothing after it is examined, so a wrong trailer
// gives the same verdict whenever it arrives; a feed still open when the
// trailer shows the fault fails.
describe('a wrong gzip trailer after the whole feed is never examined', {concurrency: 8}, () => defineCases([
  {name: 'wrong checksum in the same write as the feed', protocols: BOTH,
    serve: R.reply({body: BAD_CRC, headers: GZIP}), expect: ok},
  {name: 'wrong checksum after a pause', protocols: BOTH,
    serve: R.reply({body: BAD_CRC, headers: GZIP, pieceSize: BAD_CRC.length - 8, pieceDelayMs: 300}), expect: ok},
  {name: 'wrong length split across two writes', protocols: BOTH,
    serve: R.reply({body: BAD_LENGTH, headers: GZIP, pieceSize: BAD_LENGTH.length - 4, pieceDelayMs: 300}), expect: ok},
  {name: 'wrong checksum while the feed is still open', protocols: BOTH,
    serve: R.reply({body: gzipWithBadTrailer(ONE_TAG.slice(0, -1), 'crc'), headers: GZIP}),
    expect: {status: 1, stderr: logged('corrupt gzip body: incorrect data check')}},
]));

// Under HTTP/1.1 the status text is the status line as sent; HTTP/2 carries
// no reason phrase, so the standard one stands in.
const statusCases = [
  [201, 'Created Just Now', '201 Created'],
  [204, 'Nothing Here', '204 No Content'],
  [304, 'Not Modified', '304 Not Modified'],
  [404, 'Not Found Here  ', '404 Not Found'],
  [500, 'Internal Oops', '500 Internal Server Error'],
  [599, 'Custom Failure', '599 '],
].map(([status, reason, h2Text]) => ({
  name: `status ${status}`,
  protocols: BOTH,
  serve: R.reply({status, reason, body: status === 204 || status === 304 ? '' : '{"message":"no"}'}),
  expect: {status: 2, stderr: byProtocol({h1: statusFailure(`${status} ${reason}`), h2: statusFailure(h2Text)})},
}));

describe('any status but 200 is a failure', {concurrency: 8}, () => defineCases([
  ...statusCases,
  {name: 'blanks before the code are dropped', serve: R.reply({statusLine: 'HTTP/1.1   503 Slow Down', body: 'x'}),
    expect: {status: 2, stderr: statusFailure('503 Slow Down')}},
  {name: 'status line without a reason phrase', serve: R.reply({statusLine: 'HTTP/1.1 404', body: 'x'}),
    expect: {status: 2, stderr: statusFailure('404')}},
  {name: 'gzip body of a failure is not decoded', protocols: BOTH, serve: R.reply({status: 500, body: R.corruptGzip('x'), headers: [['Content-Encoding', 'gzip']]}),
    expect: {status: 2, stderr: statusFailure('500 Internal Server Error')}},
]));

// Chunked framing that breaks after the head; the connection then stays open,
// so only reading the framing can end the run before the deadline.
const badChunks = (body) => R.raw(R.h1Head('HTTP/1.1 200 OK', [['Transfer-Encoding', 'chunked']]), body, {stall: true});
const unreadable = {status: 1, stderr: logged(NOT_DEADLINE)};

const chunkCases = [
  ['chunk size that is not hexadecimal', 'zz\r\n[]\r\n0\r\n\r\n'],
  ['chunk size with a sign', '-2\r\n[]\r\n0\r\n\r\n'],
  ['chunk size too large for 64 bits', '1ffffffffffffffff\r\n[]\r\n0\r\n\r\n'],
  ['chunk longer than its size', '1\r\n[]\r\n0\r\n\r\n'],
].map(([name, body]) => ({name, serve: badChunks(body), expect: unreadable}));

const PART = '[{"type":"Cre';

describe('a body that cannot be decoded is logged', {concurrency: 8}, () => defineCases([
  {name: 'truncated array', protocols: BOTH, serve: R.reply({body: '[{"type":"CreateEvent","repo":{"name":"a/b"}'}),
    expect: {status: 1, stderr: logged('unexpected EOF')}},
  {name: 'empty body', protocols: BOTH, serve: R.reply({body: ''}), expect: {status: 1, stderr: logged('EOF')}},
  {name: 'trailing comma', protocols: BOTH, serve: R.reply({body: '[1,]'}),
    expect: {status: 1, stderr: logged("invalid character ']' at the start of a value")}},
  {name: 'object instead of a list', protocols: BOTH, serve: R.reply({body: '{}'}),
    expect: {status: 1, stderr: logged('cannot decode object at the top level into list of Objects')}},
  {name: 'corrupt gzip', protocols: BOTH, serve: R.reply({body: R.corruptGzip(ONE_TAG), headers: [['Content-Encoding', 'gzip']]}),
    expect: {status: 1, stderr: logged()}},
  {name: 'gzip cut short', protocols: BOTH, serve: R.reply({body: R.gzip(ONE_TAG).subarray(0, 30), headers: [['Content-Encoding', 'gzip']]}),
    expect: {status: 1, stderr: logged()}},
  {name: 'connection closed mid-body', protocols: BOTH, serve: R.reply({body: '[{"type":"Cre', contentLength: 200, after: 'close'}),
    expect: {status: 1, stderr: logged()}},
  {name: 'connection reset mid-body', protocols: BOTH, serve: R.reply({body: '[{"type":"Cre', contentLength: 200, after: 'reset'}),
    expect: {status: 1, stderr: logged()}},
  {name: 'GOAWAY and disconnect mid-body', protocols: ['h2'], serve: R.reply({body: '[{"type":"Cre', after: 'goaway'}),
    expect: {status: 1, stderr: logged()}},
  {name: 'connection closed mid-way through a chunked body', serve: R.reply({body: PART, framing: 'chunked', after: 'close'}),
    expect: unreadable},
  {name: 'connection reset mid-way through a chunked body', serve: R.reply({body: PART, framing: 'chunked', after: 'reset'}),
    expect: unreadable},
  ...chunkCases,
]));

const noAnswer = {status: 2, stderr: ({url}) => panicGet(url, NOT_DEADLINE)};

// The head cut off part-way, by a close or a reset.
const HEAD = 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n';
const cutHeads = [
  ['in the status line', 'HTTP/1.'],
  ['in a header line', HEAD.slice(0, -8)],
  ['before the blank line', HEAD],
].flatMap(([where, bytes]) => [
  {name: `connection closed ${where}`, serve: R.raw(bytes), expect: noAnswer},
  {name: `connection reset ${where}`, serve: R.h1Only([{write: bytes}, R.BEFORE_RESET, {destroy: true}]), expect: noAnswer},
]);

describe('no answer at all is a panic', {concurrency: 8}, () => defineCases([
  {name: 'connection closed instead of an answer', serve: R.h1Only([{close: true}]), expect: noAnswer},
  {name: 'connection reset instead of an answer', serve: R.h1Only([{destroy: true}]), expect: noAnswer},
  {name: 'garbage instead of HTTP', serve: R.raw('SSH-2.0-OpenSSH_9.2\r\nthis is not http\r\n\r\n'), expect: noAnswer},
  {name: 'stream reset instead of an answer', protocols: ['h2'], serve: R.h2Only([{reset: true}]), expect: noAnswer},
  {name: 'connection dropped instead of an answer', protocols: ['h2'], serve: R.h2Only([{destroySession: true}]), expect: noAnswer},
  ...cutHeads,
]));
