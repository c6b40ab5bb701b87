'use strict';
// A server, or a proxy whose CA the user trusts, that wants the run to lie
// or to write on the user's terminal: header lines dressed as status lines,
// and control bytes in every place a message quotes what the server chose.

const {describe} = require('node:test');
const {defineCases, statusFailure, panicGet, eventsUrl, DEFAULT_USER} = require('./stage');
const {findOnPath} = require('./run');
const {CONTROL_NAME} = require('./certs');
const R = require('./responses');

const BOTH = ['h1', 'h2'];
const START = `/users/${DEFAULT_USER}/events`;
const START_URL = eventsUrl(DEFAULT_USER);
const ONE_TAG = R.feed(R.create('a/b', 'tag'));
const ok = {status: 0, stdout: 'Created tag 1 times in a/b\n'};

// HTTP/2 carries no header whose name holds '/', so these are HTTP/1.1 only.
describe('a header block begins after a blank line, never at a header', {concurrency: 8}, () => defineCases([
  {name: 'a redirect with a header named like a status line is followed',
    routes: {[START]: R.redirect(302, '/next', {headers: [['Location', '/next'], ['HTTP/1.1', 'x']]}), '/next': R.reply({body: ONE_TAG})},
    expect: ok},
  {name: 'a 404 with a header that reads as a 200 status line stays a 404',
    serve: R.reply({status: 404, headers: [['HTTP/1.1 200 OK', 'x']], body: '{}'}),
    expect: {status: 2, stderr: statusFailure('404 Not Found')}},
  {name: 'a gzip body with a header named like an HTTP/2 status line after its encoding is inflated',
    serve: R.reply({body: ONE_TAG, gzip: true, headers: [['Content-Encoding', 'gzip'], ['HTTP/2', 'x']]}),
    expect: ok},
]));

// The report line of a repository whose name would set the window title.
const TITLE = '\x1b]0;owned\x07';
const TITLED_FEED = R.reply({body: R.feed(R.create(`a/${TITLE}b`, 'tag\x1b[31m'))});

// Runs the binary on a terminal of its own (script(1) gives it one), whose
// output, standard error included, is what script writes. script starts the
// binary in a child process: a kill of the run would miss it, but it ends by
// its own deadline.
const SCRIPT = findOnPath('script', process.env.PATH ?? '/usr/bin:/bin');
const onTerminal = ['/bin/sh', '-c', 'exec script -qec "\'$0\' \'$1\'" /dev/null'];

describe('nothing from the server drives the terminal', {concurrency: 8}, () => defineCases([
  {name: 'a reason phrase that sets the title, clears the screen and changes colour',
    serve: R.reply({status: 404, reason: '\x1b]0;owned\x07\x1b[2J\x1b[31mNot Found', body: '{}'}),
    expect: {status: 2, stderr: statusFailure('404 \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mNot Found')}},
  {name: 'a reason phrase that returns to the start of the line',
    serve: R.reply({status: 404, reason: 'fake\rpanic: everything fine', body: '{}'}),
    expect: {status: 2, stderr: statusFailure('404 fake\\x0dpanic: everything fine')}},
  // C1 controls: as UTF-8, and as a lone byte; other UTF-8 is shown as sent.
  {name: 'a reason phrase with C1 controls and other UTF-8',
    serve: R.raw(Buffer.concat([Buffer.from('HTTP/1.1 404 Nicht gefunden \u00fc \u009b2J'), Buffer.from([0x9b]),
      Buffer.from('31m\r\nContent-Length: 0\r\n\r\n')])),
    expect: {status: 2, stderr: statusFailure('404 Nicht gefunden \u00fc \\xc2\\x9b2J\\x9b31m')}},
  {name: 'a Location that cannot be followed, quoted in the message',
    routes: {[START]: R.redirect(302, '/a\x1b[2Jb\rc')},
    expect: {status: 2, stderr: panicGet(START_URL, /cannot follow redirect to "\/a\\x1b\[2Jb\\x0dc": .+/)}},
  {name: 'libcurl quoting a certificate name', protocols: BOTH, cert: 'controlName', serve: R.reply({body: ONE_TAG}),
    expect: {status: 2, stderr: panicGet(START_URL,
      `certificate not trusted: certificate subject name '${CONTROL_NAME.replace('\x1b', '\\x1b')}' does not match target host name 'api.github.com'`)}},
  {name: 'a report line on a terminal shows its control bytes escaped', serve: TITLED_FEED,
    skip: !SCRIPT && 'script(1) is not on PATH', wrapper: onTerminal,
    expect: {status: 0, stdout: 'Created tag\\x1b[31m 1 times in a/\\x1b]0;owned\\x07b\r\n'}},
  {name: 'a report line into a pipe stays byte for byte', serve: TITLED_FEED,
    expect: {status: 0, stdout: `Created tag\x1b[31m 1 times in a/${TITLE}b\n`}},
]));
