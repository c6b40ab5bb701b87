'use strict';
// Times feedsum against `curl --compressed -o /dev/null` fetching the same
// gzip-encoded feed from the same loopback TLS origin through the same
// CONNECT proxy, and reports feedsum's peak resident memory.
//
// The 30-event feed is measured with two trust stores, in one run whose
// rounds interleave every command (in a shuffled order, so drift in the
// machine's load hits all alike):
// - the test CA alone: feedsum with SSL_CERT_FILE, curl with --cacert;
// - a store the size of the system's: curl as a user runs it, with the
//   system bundle (a copy with the test CA appended) by --cacert, and
//   feedsum with the same CAs as a hashed folder (a copy of the system's
//   certificates plus the test CA, rehashed) by SSL_CERT_DIR, which is how
//   it reads the system's folder by default.
// curl also runs against itself with the test CA: the spread of that ratio
// around 1 is the noise floor of the run.
//
// Then serves bodies that are small on the wire and huge inflated, or whose
// repository names all hash alike under an unkeyed hash, and reports how
// long feedsum takes over each and the most memory it holds.
//
// Usage: node bench/fetch_bench.js FEEDSUM GENERATE_FEED [--pairs N] [MEGABYTES...]
//   N rounds for the 30-event feed (41 by default); large feeds of 100 MB by
//   default, 0 for none.
// FETCH_BENCH_PROTOCOL=h1 serves HTTP/1.1 instead of HTTP/2; FETCH_BENCH_RUNS
// sets the number of rounds for the large feeds.

const {spawn, execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {openStage} = require('../tests/e2e/stage');
const {reply} = require('../tests/e2e/responses');
const {certificates} = require('../tests/e2e/certs');
const {systemSizedStores} = require('../tests/e2e/trust_stores');
const {roundOrders, median} = require('./interleave');

const SEED = '20240514';
const PROTOCOL = process.env.FETCH_BENCH_PROTOCOL || 'h2';
const URL = 'https://api.github.com/users/octocat/events';

// Runs a command and resolves to its wall time, peak RSS (via GNU time),
// exit status and standard error.
function timed(command, args, env, {mayFail = false} = {}) {
  const report = path.join(os.tmpdir(), `fetch-bench-${process.pid}-${Math.random().toString(36).slice(2)}`);
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn('/usr/bin/time', ['-f', '%M', '-o', report, command, ...args], {
      env: {PATH: process.env.PATH, ...env},
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('close', (status) => {
      const ms = performance.now() - started;
      const peakKb = Number(fs.readFileSync(report, 'utf8').trim().split('\n').pop());
      fs.rmSync(report, {force: true});
      if (status !== 0 && !mayFail) reject(new Error(`${command} exited with ${status}: ${stderr}`));
      else resolve({ms, peakBytes: peakKb * 1024, status, stderr});
    });
  });
}

// The commands of one measurement: {name: {command, args, env}}.
function contenders(feedsum, stage, stores) {
  const curl = (caFile) => ({command: 'curl', args: ['--compressed', '-sS', '-o', '/dev/null', '--proxy', stage.proxy.url,
    '--cacert', caFile, URL], env: {}});
  const ours = (env) => ({command: feedsum, args: ['octocat'], env: {HTTPS_PROXY: stage.proxy.url, ...env}});
  const all = {
    feedsum: ours({SSL_CERT_FILE: stage.certs.caFile}),
    curl: curl(stage.certs.caFile),
    'curl again': curl(stage.certs.caFile),
  };
  if (stores) {
    all['feedsum, system-sized'] = ours({SSL_CERT_DIR: stores.folder});
    all['curl, system-sized'] = curl(stores.bundle);
  }
  return all;
}

// Runs every contender once per round, in an order shuffled anew each
// round, and collects the runs by name.
async function rounds(commands, count) {
  const names = Object.keys(commands);
  const runs = Object.fromEntries(names.map((name) => [name, []]));
  const order = roundOrders(names);
  for (let round = 0; round < count; round++) {
    for (const name of order()) {
      const {command, args, env} = commands[name];
      runs[name].push(await timed(command, args, env));
    }
  }
  return runs;
}

// Median of the ratios a/b of the runs of the same round.
const pairedRatio = (a, b) => median(a.map((run, i) => run.ms / b[i].ms));

async function measure(name, body, count, feedsum, stores) {
  const stage = await openStage({protocol: PROTOCOL, serve: reply({body, gzip: true})});
  try {
    const runs = await rounds(contenders(feedsum, stage, stores), count);
    const row = (label, ours, theirs) => ({
      name: label,
      bodyBytes: body.length,
      rounds: count,
      oursMs: median(runs[ours].map((r) => r.ms)),
      theirsMs: median(runs[theirs].map((r) => r.ms)),
      pairedRatio: pairedRatio(runs[ours], runs[theirs]),
      oursPeak: Math.max(...runs[ours].map((r) => r.peakBytes)),
      theirsPeak: Math.max(...runs[theirs].map((r) => r.peakBytes)),
      ours,
      theirs,
    });
    const rows = [row(`${name}, test CA`, 'feedsum', 'curl'), row(`${name}, noise`, 'curl again', 'curl')];
    if (stores) rows.push(row(`${name}, system-sized store`, 'feedsum, system-sized', 'curl, system-sized'));
    return rows;
  } finally {
    await stage.close();
  }
}

// Bodies that cost little to send and much to inflate, decode or summarise.
function hostileBodies(generateFeed) {
  const repeated = (unit, bytes) => Buffer.from(unit.repeat(Math.floor(bytes / unit.length)));
  return [
    {name: '50,000 names colliding in std::hash', body: execFileSync(generateFeed, ['--colliding', '50000'], {maxBuffer: 1 << 30})},
    {name: '20 MB of {},', body: Buffer.concat([Buffer.from('['), repeated('{},', 20e6), Buffer.from('{}]')])},
    {name: '300 MB of blanks in the array', body: Buffer.concat([Buffer.from('['), repeated(' ', 300e6), Buffer.from(']')])},
    {name: '300 MB string under an unknown key',
      body: Buffer.concat([Buffer.from('[{"bio": "'), repeated('a', 300e6), Buffer.from('", "type": "x"}]')])},
  ];
}

// Runs feedsum alone on a hostile body a few times.
async function measureHostile({name, body}, runs, feedsum) {
  const gzipped = require('node:zlib').gzipSync(body, {level: 9});
  const stage = await openStage({protocol: PROTOCOL, serve: reply({body: gzipped, headers: [['Content-Encoding', 'gzip']]})});
  try {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await timed(feedsum, ['octocat'], stage.env, {mayFail: true}));
    return {
      name,
      bodyBytes: body.length,
      wireBytes: gzipped.length,
      oursMs: median(results.map((r) => r.ms)),
      slowestMs: Math.max(...results.map((r) => r.ms)),
      oursPeak: Math.max(...results.map((r) => r.peakBytes)),
      outcome: `exit ${results[0].status}${results[0].stderr ? ': ' + results[0].stderr.trim().slice(0, 60) : ''}`,
    };
  } finally {
    await stage.close();
  }
}

function parseArguments(argv) {
  const positional = [];
  let pairs = 41;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--pairs') pairs = Number(argv[++i]);
    else positional.push(argv[i]);
  }
  const [feedsum, generateFeed, ...sizes] = positional;
  if (!feedsum || !generateFeed || !(pairs > 0)) {
    throw new Error('usage: node bench/fetch_bench.js FEEDSUM GENERATE_FEED [--pairs N] [MEGABYTES...]');
  }
  return {feedsum: path.resolve(feedsum), generateFeed, pairs, sizes: sizes.length > 0 ? sizes : ['100']};
}

async function main() {
  const {feedsum, generateFeed, pairs, sizes} = parseArguments(process.argv.slice(2));
  const small = execFileSync(generateFeed, ['--events', '30', SEED], {maxBuffer: 1 << 30});
  const results = await measure('30 events', small, pairs, feedsum, await systemSizedStores((await certificates()).caFile));
  for (const megabytes of sizes.filter((m) => Number(m) > 0)) {
    const large = execFileSync(generateFeed, [String(Number(megabytes) * 1e6), SEED], {maxBuffer: 4 << 30});
    const runs = Number(process.env.FETCH_BENCH_RUNS) || (Number(megabytes) > 200 ? 3 : 5);
    results.push(...(await measure(`${megabytes} MB`, large, runs, feedsum)));
  }
  const hostile = [];
  for (const body of hostileBodies(generateFeed)) hostile.push(await measureHostile(body, 3, feedsum));
  const mb = (bytes) => (bytes / 1e6).toFixed(1);
  console.log('measurement                      body MB  rounds   A ms     B ms  A/B (medians)  A/B (paired)  A peak MB  (x body)  B peak MB');
  for (const r of results) {
    console.log(
      `${r.name.padEnd(32)} ${mb(r.bodyBytes).padStart(7)} ${String(r.rounds).padStart(7)} ${r.oursMs.toFixed(1).padStart(6)}` +
        ` ${r.theirsMs.toFixed(1).padStart(8)} ${(r.oursMs / r.theirsMs).toFixed(3).padStart(14)} ${r.pairedRatio.toFixed(3).padStart(13)}` +
        ` ${mb(r.oursPeak).padStart(10)} ${(r.oursPeak / r.bodyBytes).toFixed(2).padStart(9)} ${mb(r.theirsPeak).padStart(10)}`,
    );
  }
  console.log('A is feedsum and B curl, except in the noise rows, where A and B are the same curl command;');
  console.log(`times are medians of whole runs (process start to exit) over ${PROTOCOL}; "paired" is the median of the per-round ratios`);
  console.log('\nhostile body                         body MB   sent KB   feedsum ms (slowest)   peak MB   outcome');
  for (const r of hostile) {
    console.log(
      `${r.name.padEnd(35)} ${mb(r.bodyBytes).padStart(8)} ${(r.wireBytes / 1e3).toFixed(0).padStart(9)}` +
        ` ${r.oursMs.toFixed(0).padStart(10)} (${r.slowestMs.toFixed(0).padStart(6)}) ${mb(r.oursPeak).padStart(12)}   ${r.outcome}`,
    );
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
