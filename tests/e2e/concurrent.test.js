'use strict';
// Runs started together must not get in each other's way: no shared files,
// ports or locks, and the output of each is its own.

const assert = require('node:assert/strict');
const {test} = require('node:test');
const {openStage} = require('./stage');
const {runFeedsum} = require('./run');
const R = require('./responses');

const RUNS = 50;
// x/one does not end with a creation; y/two made a branch first, then a tag.
const FEED = R.feed(
  R.create('x/one', 'branch'),
  R.event('PushEvent', 'x/one'),
  R.create('y/two', 'branch'),
  R.create('y/two', 'tag'),
);
const REPORT = 'Created branch 2 times in y/two\n';

test(`${RUNS} runs at once against one stage`, {timeout: 60000}, async () => {
  const stage = await openStage({serve: R.reply({body: FEED, gzip: true})});
  try {
    const results = await Promise.all(Array.from({length: RUNS}, () =>
      runFeedsum({args: ['octocat'], env: stage.env, timeoutMs: 40000})));
    results.forEach((result, i) => {
      const {status, stdout, stderr, timedOut, elapsedMs} = result;
      assert.deepEqual({status, stdout, stderr, timedOut}, {status: 0, stdout: REPORT, stderr: '', timedOut: false},
        `run ${i} of ${RUNS} (after ${elapsedMs} ms)`);
    });
    assert.deepEqual(stage.errors, []);
    assert.equal(stage.requests.length, RUNS);
  } finally {
    await stage.close();
  }
});
