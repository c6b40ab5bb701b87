'use strict';
// A run that runs out of memory ends through one of the two documented ends,
// never an abort: while it decodes the body, with the logged decode failure;
// afterwards, with a logged line of its own. Each body of the first cases is
// small on the wire and holds far more than the address-space limit of the
// run allows. Then every limit across the narrow window where the run can
// start but not finish, and descriptor limits that leave a run too few.

const assert = require('node:assert/strict');
const {describe, test} = require('node:test');
const {defineCases, openStage, logged, eventsUrl, DEFAULT_USER} = require('./stage');
const {builtWithAddressSanitizer, runFeedsum} = require('./run');
const R = require('./responses');

// The run's address space, in KiB: room for the libraries, the TLS exchange
// and a few hundred thousand events, not for the 6.7 million of the body.
const ADDRESS_SPACE_KIB = 400000;

// About 20 MB of `{},` in one array, which gzip makes about 19 KB.
const EMPTY_EVENTS = 6700000;
const MANY_EMPTY_EVENTS = `[${'{},'.repeat(EMPTY_EVENTS)}{}]`;

// Each event's repository and type are names of 2000 bytes, all different:
// the 25000 events take about 110 MB once decoded, and a summary of them,
// which copies both names for every repository, as much again. The run
// starts in about 25 MB, so a limit of 175 MB lets the records be filled and
// not summarised.
const SUMMARY_ADDRESS_SPACE_KIB = 175000;
const LONG_NAME = 'n'.repeat(2000);
const UNIQUE_EVENTS = 25000;
function uniqueEvents() {
  const events = [];
  for (let i = 0; i < UNIQUE_EVENTS; i++) {
    const name = `${LONG_NAME}${String(i).padStart(6, '0')}`;
    events.push(`{"type":"${name}","repo":{"name":"${name}"}}`);
  }
  return `[${events.join(',')}]`;
}

// The shell sets the limit on itself and then becomes the binary, so only the
// run is limited, and a kill still reaches it.
const limitedTo = (kib) => ['/bin/sh', '-c', `ulimit -v ${kib} && exec "$@"`, 'sh'];

// AddressSanitizer's shadow memory cannot fit under any useful limit.
const SKIP = builtWithAddressSanitizer() && 'the binary is built with AddressSanitizer, which cannot run under an address-space limit';

describe('out of memory', {concurrency: true}, () => defineCases([
  {name: 'while the records are filled', protocols: ['h1', 'h2'], skip: SKIP, wrapper: limitedTo(ADDRESS_SPACE_KIB),
    serve: R.reply({body: MANY_EMPTY_EVENTS, gzip: true}),
    expect: {status: 1, stderr: logged(/out of memory after \d+ events/)}},
  {name: 'while the summary is made', protocols: ['h1', 'h2'], skip: SKIP, wrapper: limitedTo(SUMMARY_ADDRESS_SPACE_KIB),
    serve: R.reply({body: uniqueEvents(), gzip: true}),
    expect: {status: 1, stderr: /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} out of memory\n$/}},
]));

// The ways a run may end under a limit. The loader's failure to start the
// program (status 127) comes before any of its code runs. libcurl's
// dependencies load GnuTLS, whose constructor reports on standard error a
// failure to initialise, before the program's own start; the program's own
// ending follows it.
const URL = eventsUrl(DEFAULT_USER);
const REPORT = 'Created tag 1 times in a/b\n';
const STAMP = '\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}';
const GNUTLS_LINE = '(?:Error in GnuTLS initialization: .*\\n)?';
const OUT_OF_MEMORY = [
  new RegExp(`^${GNUTLS_LINE}${STAMP} out of memory\\n$`),
  new RegExp(`^${GNUTLS_LINE}${STAMP} Failed to decode json: out of memory( after \\d+ events)?\\n$`),
  new RegExp(`^${GNUTLS_LINE}panic: Get "${URL.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}": out of memory\\n$`),
];
const LOADER_FAILURE = /^(?:.*: error while loading shared libraries: .*|cannot allocate TLS data structures for initial thread)\n$/;

// What a run under a limit ended with, in a word, or why it ended in no
// documented form.
function endingOf(result) {
  const shown = JSON.stringify({status: result.status, signal: result.signal, stdout: result.stdout, stderr: result.stderr});
  if (result.timedOut || result.signal) return `killed: ${shown}`;
  if (result.status === 127 && LOADER_FAILURE.test(result.stderr)) return 'not started';
  if (result.status === 0 && result.stdout === REPORT && result.stderr === '') return 'report';
  if (result.stdout === '' && OUT_OF_MEMORY.some((form) => form.test(result.stderr)) && [1, 2].includes(result.status)) {
    return 'out of memory';
  }
  return `undocumented: ${shown}`;
}

const runUnder = (stage, limit) => runFeedsum({args: [DEFAULT_USER], env: stage.env, wrapper: limitedTo(limit)});

// The run's start needs some 20 MB of address space here; the lowest limit
// at which the loader starts it is found by halving, from one that cannot
// and one that can.
async function lowestStartingLimit(stage) {
  let low = 4096;
  let high = 131072;
  assert.equal(endingOf(await runUnder(stage, low)), 'not started');
  assert.notEqual(endingOf(await runUnder(stage, high)), 'not started');
  while (high - low > 16) {
    const middle = Math.floor((low + high) / 2);
    if (endingOf(await runUnder(stage, middle)) === 'not started') low = middle;
    else high = middle;
  }
  return high;
}

// Steps of 8 KiB, from just below the lowest limit that starts the run up
// to where three runs in a row report, which has been some 1.6 MB; the
// sweep stops at 4 MB whatever happens. Four runs at a time.
const SWEEP_STEP_KIB = 8;
const SWEEP_SPAN_KIB = 4096;
const SWEEP_BATCH = 4;

async function sweep(protocol) {
  const stage = await openStage({protocol, serve: R.reply({body: R.feed(R.create('a/b', 'tag')), gzip: true})});
  try {
    const start = (await lowestStartingLimit(stage)) - 64;
    const endings = new Map();
    let reportsInARow = 0;
    for (let limit = start; limit < start + SWEEP_SPAN_KIB && reportsInARow < 3; limit += SWEEP_STEP_KIB * SWEEP_BATCH) {
      const limits = Array.from({length: SWEEP_BATCH}, (_, i) => limit + i * SWEEP_STEP_KIB);
      const results = await Promise.all(limits.map((each) => runUnder(stage, each)));
      results.forEach((result, i) => {
        const ending = endingOf(result);
        assert.ok(['not started', 'report', 'out of memory'].includes(ending), `under ${limits[i]} KiB: ${ending}`);
        endings.set(ending, (endings.get(ending) ?? 0) + 1);
        reportsInARow = ending === 'report' ? reportsInARow + 1 : 0;
      });
    }
    assert.ok(endings.get('out of memory') > 0, `no run ran out of memory: ${JSON.stringify([...endings])}`);
    assert.ok(reportsInARow >= 3, `runs did not report by ${start + SWEEP_SPAN_KIB} KiB: ${JSON.stringify([...endings])}`);
  } finally {
    await stage.close();
  }
}

describe('every address-space limit across the start', {concurrency: true}, () => {
  for (const protocol of ['h1', 'h2']) test(`sweep [${protocol}]`, {skip: SKIP, timeout: 240000}, () => sweep(protocol));
});

// A run needs a handful of descriptors: the standard three, the loader's,
// libcurl's, a socket and the trust store's file. Every limit below what it
// needs ends with the cause named, never blamed on the trust store or a
// connection.
const descriptorLimited = (count) => ['/bin/sh', '-c', `ulimit -n ${count} && exec "$@"`, 'sh'];
// The sanitizers' runtime opens descriptors of its own to check memory, and
// takes one it cannot open for a fault of the program.
const SANITIZED = builtWithAddressSanitizer() && 'the binary is built with the sanitizers, whose runtime needs descriptors of its own';

describe('too few descriptors', {concurrency: true}, () => {
  for (const protocol of ['h1', 'h2']) {
    test(`every limit from 3 to 12 [${protocol}]`, {skip: SANITIZED, timeout: 60000}, async () => {
      const stage = await openStage({protocol, serve: R.reply({body: R.feed(R.create('a/b', 'tag'))})});
      try {
        const named = [];
        for (let count = 3; count <= 12; count++) {
          const result = await runFeedsum({args: [DEFAULT_USER], env: stage.env, wrapper: descriptorLimited(count)});
          const shown = `with ${count} descriptors: ${JSON.stringify({status: result.status, stderr: result.stderr})}`;
          if (result.status === 127 && LOADER_FAILURE.test(result.stderr)) continue;
          if (result.status === 0) {
            assert.equal(result.stdout, REPORT, shown);
            continue;
          }
          assert.equal(result.stderr, `panic: Get "${URL}": too many open files\n`, shown);
          assert.equal(result.status, 2, shown);
          named.push(count);
        }
        assert.ok(named.length > 0, 'no limit left the run too few descriptors');
      } finally {
        await stage.close();
      }
    });
  }
});
