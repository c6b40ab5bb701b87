'use strict';
// A run that runs out of memory while it decodes the body ends as any other
// decode failure does: the logged line and status 1, never an abort. The
// body is small on the wire and becomes millions of empty events, far more
// records than the address-space limit of the run can hold.

const {describe} = require('node:test');
const fs = require('node:fs');
const {defineCases, logged} = require('./stage');
const {feedsumPath} = require('./run');
const R = require('./responses');

// The run's address space, in KiB: room for the libraries, the TLS exchange
// and a few hundred thousand events, not for the 6.7 million of the body.
const ADDRESS_SPACE_KIB = 400000;

// About 20 MB of `{},` in one array, which gzip makes about 19 KB.
const EMPTY_EVENTS = 6700000;
const MANY_EMPTY_EVENTS = `[${'{},'.repeat(EMPTY_EVENTS)}{}]`;

// The shell sets the limit on itself and then becomes the binary, so only the
// run is limited, and a kill still reaches it.
const LIMITED = ['/bin/sh', '-c', `ulimit -v ${ADDRESS_SPACE_KIB} && exec "$@"`, 'sh'];

// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so its builds cannot start under any useful limit.
function sanitizerBuild() {
  try {
    return fs.readFileSync(feedsumPath()).includes('__asan_init');
  } catch {
    return false; // no binary: the run itself says so
  }
}

const SKIP = sanitizerBuild() && 'the binary is built with AddressSanitizer, which cannot run under an address-space limit';

describe('out of memory', {concurrency: true}, () => defineCases([
  {name: 'while the records are filled', protocols: ['h1', 'h2'], skip: SKIP, wrapper: LIMITED,
    serve: R.reply({body: MANY_EMPTY_EVENTS, gzip: true}),
    expect: {status: 1, stderr: logged(/out of memory after \d+ events/)}},
]));
