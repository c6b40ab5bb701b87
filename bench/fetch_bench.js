'use strict';
// Times feedsum against `curl --compressed -o /dev/null` fetching the same
// gzip-encoded feed from the same loopback TLS origin through the same
// CONNECT proxy, and reports feedsum's peak resident memory. Then serves
// bodies that are small on the wire and huge inflated, and reports how long
// feedsum takes over each and the most memory it holds.
//
// Usage: node bench/fetch_bench.js FEEDSUM GENERATE_FEED [MEGABYTES...]
//   (large feeds of 100 MB by default; the 30-event feed is always measured)
// FETCH_BENCH_PROTOCOL=h1 serves HTTP/1.1 instead of HTTP/2; FETCH_BENCH_RUNS
// sets the number of pairs for the large feeds.

const {spawn, execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {openStage} = require('../tests/e2e/stage');
const {reply} = require('../tests/e2e/responses');

const SEED = '20240514';
const PROTOCOL = process.env.FETCH_BENCH_PROTOCOL || 'h2';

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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function measure(name, body, runs, feedsum) {
  const stage = await openStage({protocol: PROTOCOL, serve: reply({body, gzip: true})});
  try {
    const url = 'https://api.github.com/users/octocat/events';
    const curlArgs = ['--compressed', '-sS', '-o', '/dev/null', '--proxy', stage.proxy.url,
      '--cacert', stage.certs.caFile, url];
    const ours = [];
    const curls = [];
    // Alternate the two so that drift in the machine's load hits both alike.
    for (let i = 0; i < runs; i++) {
      ours.push(await timed(feedsum, ['octocat'], stage.env));
      curls.push(await timed('curl', curlArgs, {}));
    }
    return {
      name,
      bodyBytes: body.length,
      oursMs: median(ours.map((r) => r.ms)),
      curlMs: median(curls.map((r) => r.ms)),
      oursPeak: Math.max(...ours.map((r) => r.peakBytes)),
      curlPeak: Math.max(...curls.map((r) => r.peakBytes)),
    };
  } finally {
    await stage.close();
  }
}

// Bodies that cost little to send and much to inflate and decode.
function hostileBodies() {
  const repeated = (unit, bytes) => Buffer.from(unit.repeat(Math.floor(bytes / unit.length)));
  return [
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

async function main() {
  const [feedsum, generateFeed, ...sizes] = process.argv.slice(2);
  if (!feedsum || !generateFeed) throw new Error('usage: node bench/fetch_bench.js FEEDSUM GENERATE_FEED [MEGABYTES...]');
  const binary = path.resolve(feedsum);
  const small = execFileSync(generateFeed, ['--events', '30', SEED], {maxBuffer: 1 << 30});
  const results = [await measure('30 events', small, 31, binary)];
  for (const megabytes of sizes.length > 0 ? sizes : ['100']) {
    const large = execFileSync(generateFeed, [String(Number(megabytes) * 1e6), SEED], {maxBuffer: 4 << 30});
    const runs = Number(process.env.FETCH_BENCH_RUNS) || (Number(megabytes) > 200 ? 3 : 5);
    results.push(await measure(`${megabytes} MB`, large, runs, binary));
  }
  const hostile = [];
  for (const body of hostileBodies()) hostile.push(await measureHostile(body, 3, binary));
  const mb = (bytes) => (bytes / 1e6).toFixed(1);
  console.log('feed        body MB   feedsum ms   curl ms   ratio   feedsum peak MB  (x body)   curl peak MB');
  for (const r of results) {
    console.log(
      `${r.name.padEnd(10)} ${mb(r.bodyBytes).padStart(8)} ${r.oursMs.toFixed(1).padStart(12)} ${r.curlMs.toFixed(1).padStart(9)}` +
        ` ${(r.oursMs / r.curlMs).toFixed(2).padStart(7)} ${mb(r.oursPeak).padStart(16)} ${(r.oursPeak / r.bodyBytes).toFixed(2).padStart(9)}` +
        ` ${mb(r.curlPeak).padStart(14)}`,
    );
  }
  console.log(`times are medians of whole runs (process start to exit) over ${PROTOCOL}; ratio = feedsum / curl`);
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
