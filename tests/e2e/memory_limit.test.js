'use strict';
// A run that runs out of memory ends through one of the two documented ends,
// never an abort: while it decodes the body, with the logged decode failure;
// afterwards, with a logged line of its own. Each body is small on the wire
// and holds far more than the address-space limit of the run allows.

const {describe} = require('node:test');
const {defineCases, logged} = require('./stage');
const {builtWithAddressSanitizer} = require('./run');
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
