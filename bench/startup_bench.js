'use strict';
// Breaks a run of feedsum on the 30-event feed down into its steps, by
// timing whole processes that stop after each step, in interleaved rounds
// (a shuffled order, so drift in the machine's load hits all alike), and
// taking differences of the medians:
// - process start: startup_bare, which links only the C library;
// - library loading: startup_probe loaded (libcurl and the libraries it
//   needs are loaded and their constructors run) less startup_bare; the
//   dynamic loader's own share is from LD_DEBUG=statistics;
// - TLS library initialisation: startup_probe init (curl_global_init) less
//   loaded;
// - the rest of a feedsum run with the test CA alone: the trust store,
//   handshake, exchange and decode, and the end;
// - the trust store with the system's CAs: feedsum with the system's folder
//   (a hashed copy plus the test CA, by SSL_CERT_DIR, as the default trust
//   reads it), and with the system's bundle (a copy plus the test CA, by
//   SSL_CERT_FILE), each less the run with the test CA alone;
// - handshake and exchange: libcurl's own timers, from curl -w on the same
//   stage (the same library, proxy and origin).
//
// Usage: node bench/startup_bench.js BUILD_DIR [--rounds N]
//   BUILD_DIR holds feedsum and bench/{startup_probe,startup_bare,generate_feed}.

const {spawn, spawnSync, execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {openStage} = require('../tests/e2e/stage');
const {reply} = require('../tests/e2e/responses');
const {certificates} = require('../tests/e2e/certs');
const {systemSizedStores} = require('../tests/e2e/trust_stores');
const {roundOrders, median} = require('./interleave');

const SEED = '20240514';
const URL = 'https://api.github.com/users/octocat/events';
const CURL_TIMERS = '%{time_connect} %{time_appconnect} %{time_starttransfer} %{time_total}';

// Resolves to the wall time of one run and what it wrote to stdout.
function timed(command, args, env) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(command, args, {env: {PATH: process.env.PATH, ...env}, stdio: ['ignore', 'pipe', 'pipe']});
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('close', (status) => {
      const ms = performance.now() - started;
      if (status !== 0) reject(new Error(`${command} exited with ${status}: ${stderr}`));
      else resolve({ms, stdout});
    });
  });
}

function parseArguments(argv) {
  const positional = [];
  let rounds = 41;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--rounds') rounds = Number(argv[++i]);
    else positional.push(argv[i]);
  }
  if (positional.length !== 1 || !(rounds > 0)) throw new Error('usage: node bench/startup_bench.js BUILD_DIR [--rounds N]');
  return {build: path.resolve(positional[0]), rounds};
}

// The dynamic loader's start-up time in ms, from its own statistics.
function loaderMs(probe) {
  const {stderr} = spawnSync(probe, ['loaded'], {env: {LD_DEBUG: 'statistics'}, encoding: 'utf8'});
  const cycles = /total startup time in dynamic loader: (\d+) cycles/.exec(stderr ?? '');
  const mhz = /cpu MHz\s*:\s*([\d.]+)/.exec(fs.readFileSync('/proc/cpuinfo', 'utf8'));
  return cycles && mhz ? Number(cycles[1]) / (Number(mhz[1]) * 1e3) : NaN;
}

async function main() {
  const {build, rounds} = parseArguments(process.argv.slice(2));
  const feedsum = path.join(build, 'feedsum');
  const probe = path.join(build, 'bench', 'startup_probe');
  const bare = path.join(build, 'bench', 'startup_bare');
  const body = execFileSync(path.join(build, 'bench', 'generate_feed'), ['--events', '30', SEED]);
  const certs = await certificates();
  const {folder, bundle: systemBundle} = await systemSizedStores(certs.caFile);
  const stage = await openStage({protocol: 'h1', serve: reply({body, gzip: true})});
  try {
    const proxy = {HTTPS_PROXY: stage.proxy.url};
    const steps = {
      bare: [bare, [], {}],
      loaded: [probe, ['loaded'], {}],
      init: [probe, ['init'], {}],
      testCa: [feedsum, ['octocat'], {...proxy, SSL_CERT_FILE: certs.caFile}],
      systemFolder: [feedsum, ['octocat'], {...proxy, SSL_CERT_DIR: folder}],
      systemBundle: [feedsum, ['octocat'], {...proxy, SSL_CERT_FILE: systemBundle}],
      curl: ['curl', ['--compressed', '-sS', '-o', '/dev/null', '-w', CURL_TIMERS, '--proxy', stage.proxy.url,
        '--cacert', certs.caFile, URL], {}],
    };
    const names = Object.keys(steps);
    const runs = Object.fromEntries(names.map((name) => [name, []]));
    const order = roundOrders(names);
    for (let round = 0; round < rounds; round++) {
      for (const name of order()) runs[name].push(await timed(...steps[name]));
    }
    const ms = Object.fromEntries(names.map((name) => [name, median(runs[name].map((r) => r.ms))]));
    const timers = runs.curl.map((r) => r.stdout.trim().split(' ').map((s) => Number(s) * 1000));
    const handshake = median(timers.map(([connect, tls]) => tls - connect));
    const exchange = median(timers.map(([, tls, , total]) => total - tls));

    const rows = [
      ['process start (spawned by node, exec, C library, exit)', ms.bare, 'startup_bare'],
      ['loading libcurl and the libraries it needs', ms.loaded - ms.bare, 'startup_probe loaded - startup_bare'],
      ['  of which the dynamic loader itself', loaderMs(probe), 'LD_DEBUG=statistics'],
      ['TLS library initialisation', ms.init - ms.loaded, 'startup_probe init - loaded'],
      ['rest of the run: trust store, handshake, exchange, decode', ms.testCa - ms.init, 'feedsum (test CA) - startup_probe init'],
      ['  tunnel and TLS handshake (curl -w, same stage)', handshake, 'time_appconnect - time_connect'],
      ['  request and gzip body (curl -w, same stage)', exchange, 'time_total - time_appconnect'],
      ['whole run, test CA alone', ms.testCa, 'feedsum, SSL_CERT_FILE'],
      ['trust store: system folder, looked up by hash', ms.systemFolder - ms.testCa, 'feedsum, SSL_CERT_DIR - test CA'],
      ['trust store: system bundle, parsed whole', ms.systemBundle - ms.testCa, 'feedsum, SSL_CERT_FILE - test CA'],
    ];
    console.log(`step${' '.repeat(57)}ms  measured as (medians of ${rounds} interleaved rounds)`);
    for (const [label, value, how] of rows) console.log(`${label.padEnd(58)} ${value.toFixed(2).padStart(6)}  ${how}`);
  } finally {
    await stage.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
