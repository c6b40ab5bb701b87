'use strict';
// A look at feedsum without internet: starts the test suite's loopback TLS
// origin (HTTP/2) and CONNECT proxy, serves a realistic 30-event feed for the
// host api.github.com, runs feedsum through the proxy the way a user behind
// one would, and stops the servers.
//
// Usage: node tools/demo.js [FEEDSUM] [USER]
//   FEEDSUM defaults to the installed feedsum, the first on PATH (where
//   `cmake --install` and the Debian package put it), else build/feedsum.

const {spawn, execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {openStage} = require('../tests/e2e/stage');
const {reply} = require('../tests/e2e/responses');
const {findOnPath} = require('../tests/e2e/run');

const ROOT = path.resolve(__dirname, '..');
const SAMPLE_SEED = '20240514';

function defaultBinary() {
  return findOnPath('feedsum') ?? path.join(ROOT, 'build', 'feedsum');
}

function sampleFeed() {
  const generator = path.join(ROOT, 'build', 'bench', 'generate_feed');
  if (!fs.existsSync(generator)) {
    throw new Error(`no ${generator}: build with the README's test command first (the run command leaves it out)`);
  }
  return execFileSync(generator, ['--events', '30', SAMPLE_SEED]);
}

function run(binary, user, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [user], {env: {PATH: process.env.PATH, ...env}, stdio: 'inherit'});
    child.on('error', reject);
    child.on('close', resolve);
  });
}

async function main() {
  const binary = path.resolve(process.argv[2] ?? defaultBinary());
  const user = process.argv[3] ?? 'octocat';
  const feed = sampleFeed();
  const stage = await openStage({protocol: 'h2', serve: reply({body: feed, gzip: true})});
  try {
    console.log(`serving a ${feed.length}-byte feed of 30 events for api.github.com on 127.0.0.1:${stage.origin.port}` +
      ` (HTTP/2, gzip), behind a CONNECT proxy on ${stage.proxy.url}`);
    console.log(`$ HTTPS_PROXY=${stage.env.HTTPS_PROXY} SSL_CERT_FILE=${stage.env.SSL_CERT_FILE} ${binary} ${user}`);
    const status = await run(binary, user, stage.env);
    console.log(`(exit status ${status})`);
    process.exitCode = status;
  } finally {
    await stage.close();
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exitCode = 1;
});
