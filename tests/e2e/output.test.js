'use strict';
// Where the report goes: a report line that cannot be written whole ends the
// run as a failure, a broken pipe ends it the way it ends any Unix filter,
// and standard descriptors that start closed stay out of the way.

const {describe} = require('node:test');
const {defineCases, writeFailure, statusFailure} = require('./stage');
const R = require('./responses');

const BOTH = ['h1', 'h2'];
const REPORTED = R.reply({body: R.feed(R.create('a/b', 'tag')), gzip: true});
const REPORT = 'Created tag 1 times in a/b\n';
const NOTHING_TO_REPORT = R.reply({body: R.feed(R.create('a/b', 'tag'), R.event('PushEvent', 'a/b'))});

describe('a report that cannot be written is a failure', {concurrency: 8}, () => defineCases([
  {name: 'standard output on a full device', protocols: BOTH, serve: REPORTED, stdout: '/dev/full',
    expect: {status: 1, stderr: writeFailure('No space left on device')}},
  // The client's sockets and files must not take the place of standard
  // output, or the report would go into one of them.
  {name: 'standard output closed', protocols: BOTH, serve: REPORTED, closed: [1],
    expect: {status: 1, stderr: writeFailure('Bad file descriptor')}},
  {name: 'standard input, output and error closed', protocols: BOTH, serve: REPORTED, closed: [0, 1, 2],
    expect: {status: 1}},
  {name: 'broken pipe ends the run by SIGPIPE', protocols: BOTH, serve: REPORTED, stdout: 'broken',
    expect: {status: null, signal: 'SIGPIPE'}},
]));

describe('nothing to write, or somewhere to write it', {concurrency: 8}, () => defineCases([
  {name: 'nothing to report on a full device', protocols: BOTH, serve: NOTHING_TO_REPORT, stdout: '/dev/full',
    expect: {status: 0}},
  {name: 'nothing to report with standard output closed', serve: NOTHING_TO_REPORT, closed: [1], expect: {status: 0}},
  {name: 'report with standard input and error closed', protocols: BOTH, serve: REPORTED, closed: [0, 2],
    expect: {status: 0, stdout: REPORT}},
  // The message is lost, the status is not.
  {name: 'status failure with standard error closed', protocols: BOTH, serve: R.reply({status: 404, body: '{}'}), closed: [2],
    expect: {status: 2}},
  {name: 'status failure with standard output closed', serve: R.reply({status: 404, body: '{}'}), closed: [1],
    expect: {status: 2, stderr: statusFailure('404 Not Found')}},
]));
