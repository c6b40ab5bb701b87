'use strict';
// What a run trusts, by SSL_CERT_FILE and SSL_CERT_DIR, for the origin and an
// https proxy alike. Every run here is traced by strace, so each case also
// states which certificate files the run looked at: a folder is searched by
// subject hash, and a bundle nobody asked for is never read.
//
// A run killed by the test's timeout may outlive strace; it still ends by
// its own 10-second deadline.

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {describe} = require('node:test');
const {defineCases, panicGet} = require('./stage');
const {certificates} = require('./certs');
const {certificateFolder, bundle, subjectHash, isHashedFolder, HASHED_NAME, SYSTEM_FOLDER} = require('./trust_stores');
const R = require('./responses');

// The default trust looks in the system folder, by hash links.
const NO_HASHED_SYSTEM_FOLDER = isHashedFolder(SYSTEM_FOLDER) ? undefined : `${SYSTEM_FOLDER} holds no hash links`;

const serve = R.reply({body: R.feed(R.create('a/b', 'tag'))});
const ok = {status: 0, stdout: 'Created tag 1 times in a/b\n'};
const untrusted = {status: 2, stderr: ({url}) => panicGet(url, 'certificate not trusted: unable to get local issuer certificate')};

// The stores the cases use, made once per process.
let made;
function stores() {
  made ??= (async () => {
    const certs = await certificates();
    const [hashedTest, hashedOther, unhashedTest, testHash] = await Promise.all([
      certificateFolder([certs.caFile], {hashed: true}),
      certificateFolder([certs.otherCaFile], {hashed: true}),
      certificateFolder([certs.caFile], {hashed: false}),
      subjectHash(certs.caFile),
    ]);
    return {certs, hashedTest, hashedOther, unhashedTest, testHash, otherBundle: bundle([certs.otherCaFile])};
  })();
  return made;
}

let traceDir;
// Runs the binary under strace, recording every call that names a file.
async function traced(stage) {
  traceDir ??= fs.mkdtempSync(path.join(os.tmpdir(), 'feedsum-trace-'));
  stage.traceFile = path.join(traceDir, `${process.pid}-${Math.random().toString(36).slice(2)}.log`);
  return ['strace', '-f', '-qq', '-e', 'trace=%file', '-o', stage.traceFile];
}
process.once('exit', () => traceDir && fs.rmSync(traceDir, {recursive: true, force: true}));

// The certificate files the traced run opened or looked for: names by
// subject hash, and .pem, .crt files.
function certificatePaths(stage) {
  const paths = [];
  for (const line of fs.readFileSync(stage.traceFile, 'utf8').split('\n')) {
    const named = /^\d+\s+\w+\((?:AT_FDCWD, )?"([^"]*)"/.exec(line);
    if (!named) continue;
    const file = named[1];
    if (HASHED_NAME.test(path.basename(file)) || /\.(pem|crt)$/.test(file)) paths.push(file);
  }
  return paths;
}

// The run looked only inside `folder`, and there only by subject hash.
const onlyHashedIn = (folder) => (stage) => {
  const paths = certificatePaths(stage);
  assert.ok(paths.length > 0, 'no certificate was looked up');
  for (const file of paths) {
    assert.equal(path.dirname(file), folder, `looked outside ${folder}: ${paths.join(', ')}`);
    assert.match(path.basename(file), HASHED_NAME, `read a certificate not by hash: ${paths.join(', ')}`);
  }
};

// The run looked for the test CA by its hash in `folder`.
const lookedUpTestCaIn = (folder) => async (stage) => {
  const {testHash} = await stores();
  const paths = certificatePaths(stage);
  assert.ok(paths.includes(path.join(folder, `${testHash}.0`)), `no lookup of the test CA in ${folder}: ${paths.join(', ')}`);
};

const noneBut = (...files) => (stage) => {
  const paths = certificatePaths(stage);
  const bundles = paths.filter((file) => !HASHED_NAME.test(path.basename(file)));
  assert.deepEqual([...new Set(bundles)], files, `certificate files read: ${paths.join(', ')}`);
};

// A case: env(stores, stage) gives the trust variables; reads(stores) the
// checks on what was looked at.
const trustCase = ({name, env, expect, reads = () => [], skip}) => ({
  name,
  protocols: ['h1', 'h2'],
  serve,
  skip,
  wrapper: traced,
  // LeakSanitizer cannot run under ptrace; the other suites check leaks.
  env: async (stage) => ({SSL_CERT_FILE: undefined, SSL_CERT_DIR: undefined, ASAN_OPTIONS: 'detect_leaks=0',
    ...(await env(await stores(), stage))}),
  expect,
  check: async ({stage}) => {
    if (expect !== ok) assert.deepEqual(stage.requests, [], 'a request reached an origin that should have been refused');
    for (const check of reads(await stores())) await check(stage);
  },
});

describe('trust store from the environment', {concurrency: 8}, () => defineCases([
  trustCase({
    name: 'SSL_CERT_DIR alone: a hashed folder with the test CA verifies, and nothing else is read',
    env: (s) => ({SSL_CERT_DIR: s.hashedTest}), expect: ok,
    reads: (s) => [onlyHashedIn(s.hashedTest)],
  }),
  trustCase({
    name: 'SSL_CERT_DIR alone: a hashed folder without the test CA is not trusted',
    env: (s) => ({SSL_CERT_DIR: s.hashedOther}), expect: untrusted,
    reads: (s) => [onlyHashedIn(s.hashedOther), lookedUpTestCaIn(s.hashedOther)],
  }),
  trustCase({
    name: 'SSL_CERT_DIR alone: the test CA without hash links is not found',
    env: (s) => ({SSL_CERT_DIR: s.unhashedTest}), expect: untrusted,
    reads: (s) => [onlyHashedIn(s.unhashedTest)],
  }),
  trustCase({
    name: 'SSL_CERT_DIR without hash links and SSL_CERT_FILE: the file verifies',
    env: (s) => ({SSL_CERT_DIR: s.unhashedTest, SSL_CERT_FILE: s.certs.caFile}), expect: ok,
    reads: (s) => [noneBut(s.certs.caFile)],
  }),
  trustCase({
    name: 'both: the folder verifies what the file lacks',
    env: (s) => ({SSL_CERT_DIR: s.hashedTest, SSL_CERT_FILE: s.otherBundle}), expect: ok,
    reads: (s) => [noneBut(s.otherBundle), lookedUpTestCaIn(s.hashedTest)],
  }),
  trustCase({
    name: 'SSL_CERT_FILE alone: the built-in folder is searched as well',
    env: (s) => ({SSL_CERT_FILE: s.otherBundle}), expect: untrusted, skip: NO_HASHED_SYSTEM_FOLDER,
    reads: (s) => [noneBut(s.otherBundle), lookedUpTestCaIn(SYSTEM_FOLDER)],
  }),
  trustCase({
    name: 'neither: the built-in folder is searched by hash and no bundle is read',
    env: () => ({}), expect: untrusted, skip: NO_HASHED_SYSTEM_FOLDER,
    reads: () => [onlyHashedIn(SYSTEM_FOLDER), lookedUpTestCaIn(SYSTEM_FOLDER)],
  }),
]));

// Paths a user may get wrong: one that does not exist, a file where a
// folder is wanted, and what is no bundle where a bundle is wanted.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'feedsum-wrong-'));
process.once('exit', () => fs.rmSync(scratch, {recursive: true, force: true}));
const MISSING = path.join(scratch, 'missing');
const A_FILE = path.join(scratch, 'ca.pem');
fs.writeFileSync(A_FILE, '');
// A file with no certificate in it, and a FIFO that nobody ever writes to:
// opening it to read would wait for a writer.
const NO_CERTIFICATE = path.join(scratch, 'key.pem');
fs.writeFileSync(NO_CERTIFICATE, '-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n');
const FIFO = path.join(scratch, 'fifo');
execFileSync('mkfifo', [FIFO]);

// The run ends before it connects anywhere, naming the variable and the path.
const unloadable = (cause) => ({status: 2, stderr: ({url}) => panicGet(url, `cannot load the trust store: ${cause}`)});
const connectedNowhere = (stage) => {
  for (const proxy of stage.proxies) assert.deepEqual(proxy.requests, [], 'a proxy was asked for a tunnel');
};
// No certificate was looked at but the ones the variables name.
const lookedAtNoneBut = (...named) => (stage) => {
  const others = certificatePaths(stage).filter((file) => !named.includes(file));
  assert.deepEqual(others, [], 'looked at certificates');
};

describe('trust-store variables that name what cannot be read', {concurrency: 8}, () => defineCases([
  trustCase({
    name: 'SSL_CERT_DIR naming a missing folder',
    env: () => ({SSL_CERT_DIR: MISSING}),
    expect: unloadable(`SSL_CERT_DIR names ${MISSING}: No such file or directory`),
    reads: () => [connectedNowhere, lookedAtNoneBut()],
  }),
  trustCase({
    name: 'SSL_CERT_FILE naming a missing file',
    env: () => ({SSL_CERT_FILE: `${MISSING}.pem`}),
    expect: unloadable(`SSL_CERT_FILE names ${MISSING}.pem: No such file or directory`),
    reads: () => [connectedNowhere, lookedAtNoneBut(`${MISSING}.pem`)],
  }),
  trustCase({
    name: 'SSL_CERT_DIR naming a file',
    env: () => ({SSL_CERT_DIR: A_FILE}),
    expect: unloadable(`SSL_CERT_DIR names ${A_FILE}: Not a directory`),
    reads: () => [connectedNowhere, lookedAtNoneBut(`${A_FILE}/`)],
  }),
  trustCase({
    name: 'SSL_CERT_DIR listing a missing folder beside one that holds the test CA',
    env: (s) => ({SSL_CERT_DIR: `${s.hashedTest}:${MISSING}`}),
    expect: unloadable(`SSL_CERT_DIR names ${MISSING}: No such file or directory`),
    reads: () => [connectedNowhere],
  }),
  // Named as a file, but not one that holds certificates: found at once,
  // not after the CONNECT, and never waited on.
  trustCase({
    name: 'SSL_CERT_FILE naming a FIFO that nobody writes',
    env: () => ({SSL_CERT_FILE: FIFO}),
    expect: {...unloadable(`SSL_CERT_FILE names ${FIFO}: not a regular file`), elapsedMs: {max: 5000}},
    reads: () => [connectedNowhere],
  }),
  trustCase({
    name: 'SSL_CERT_FILE naming a folder',
    env: () => ({SSL_CERT_FILE: scratch}),
    expect: unloadable(`SSL_CERT_FILE names ${scratch}: Is a directory`),
    reads: () => [connectedNowhere],
  }),
  trustCase({
    name: 'SSL_CERT_FILE naming an empty file',
    env: () => ({SSL_CERT_FILE: A_FILE}),
    expect: unloadable(`SSL_CERT_FILE names ${A_FILE}: no PEM certificate in it`),
    reads: () => [connectedNowhere],
  }),
  trustCase({
    name: 'SSL_CERT_FILE naming a file without a certificate',
    env: () => ({SSL_CERT_FILE: NO_CERTIFICATE}),
    expect: unloadable(`SSL_CERT_FILE names ${NO_CERTIFICATE}: no PEM certificate in it`),
    reads: () => [connectedNowhere],
  }),
  trustCase({
    name: 'SSL_CERT_DIR naming a FIFO',
    env: () => ({SSL_CERT_DIR: FIFO}),
    expect: unloadable(`SSL_CERT_DIR names ${FIFO}: Not a directory`),
    reads: () => [connectedNowhere],
  }),
  trustCase({
    name: 'both set, SSL_CERT_FILE missing: the good folder does not make up for it',
    env: (s) => ({SSL_CERT_DIR: s.hashedTest, SSL_CERT_FILE: `${MISSING}.pem`}),
    expect: unloadable(`SSL_CERT_FILE names ${MISSING}.pem: No such file or directory`),
    reads: () => [connectedNowhere],
  }),
]));

// The proxy's own certificate is for 127.0.0.1 and signed by the test CA.
const httpsProxy = (vars) => async (s, stage) => {
  stage.tlsProxy = await stage.addProxy({tls: s.certs.good});
  return {HTTPS_PROXY: stage.tlsProxy.url, ...vars(s)};
};
const tunnels = (stage) => stage.tlsProxy.requests.map((r) => r.requestLine);

describe('trust store for an https proxy', {concurrency: 8}, () => defineCases([
  trustCase({
    name: 'SSL_CERT_DIR alone verifies the proxy and the origin',
    env: httpsProxy((s) => ({SSL_CERT_DIR: s.hashedTest})), expect: ok,
    reads: (s) => [onlyHashedIn(s.hashedTest), (stage) => assert.deepEqual(tunnels(stage), ['CONNECT api.github.com:443 HTTP/1.1'])],
  }),
  trustCase({
    name: 'SSL_CERT_FILE alone verifies the proxy and the origin',
    env: httpsProxy((s) => ({SSL_CERT_FILE: s.certs.caFile})), expect: ok,
    reads: (s) => [noneBut(s.certs.caFile)],
  }),
  trustCase({
    name: 'SSL_CERT_FILE naming a missing file: the https proxy is not contacted',
    env: httpsProxy(() => ({SSL_CERT_FILE: `${MISSING}.pem`})),
    expect: unloadable(`SSL_CERT_FILE names ${MISSING}.pem: No such file or directory`),
    reads: () => [connectedNowhere],
  }),
  trustCase({
    name: 'a proxy that SSL_CERT_DIR does not vouch for gets no request',
    env: httpsProxy((s) => ({SSL_CERT_DIR: s.hashedOther})),
    expect: untrusted,
    reads: (s) => [onlyHashedIn(s.hashedOther), (stage) => assert.deepEqual(tunnels(stage), [])],
  }),
]));
