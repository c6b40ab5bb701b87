'use strict';
// Certificates for the loopback servers, made fresh for every test process so
// nothing secret or expiring is kept in the repository.

const {execFile} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {promisify} = require('node:util');

const run = promisify(execFile);

// The names the good certificate answers for: the feed host (reached through
// the proxy tunnel) and the loopback names (reached directly).
const GOOD_NAMES = 'DNS:api.github.com,DNS:localhost,IP:127.0.0.1';

// A common name that would clear a terminal's screen if it were written
// out as it is.
const CONTROL_NAME = 'evil\x1b[2J.example';

async function openssl(dir, args) {
  try {
    await run('openssl', args, {cwd: dir});
  } catch (err) {
    throw new Error(`openssl ${args.join(' ')} failed: ${err.stderr || err.message}`);
  }
}

// EC keys: generating them is instant, unlike RSA.
const NEW_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-noenc'];

async function makeCa(dir, name, commonName) {
  await openssl(dir, [
    'req', '-x509', ...NEW_KEY, '-keyout', `${name}.key`, '-out', `${name}.pem`,
    '-subj', `/CN=${commonName}`, '-days', '30',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  return {keyFile: path.join(dir, `${name}.key`), certFile: path.join(dir, `${name}.pem`)};
}

// altNames null leaves the names out, so the common name is what a client
// checks the host against.
function writeExtensions(dir, name, altNames) {
  const file = path.join(dir, `${name}.ext`);
  fs.writeFileSync(file, [
    'basicConstraints=critical,CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    ...(altNames === null ? [] : [`subjectAltName=${altNames}`]),
    '',
  ].join('\n'));
  return file;
}

async function makeRequest(dir, name, commonName) {
  await openssl(dir, ['req', '-new', ...NEW_KEY, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${commonName}`]);
}

function loadPair(dir, name) {
  const keyFile = path.join(dir, `${name}.key`);
  const certFile = path.join(dir, `${name}.pem`);
  return {keyFile, certFile, key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile)};
}

async function makeLeaf(dir, name, ca, {commonName, altNames, serial}) {
  await makeRequest(dir, name, commonName);
  const ext = writeExtensions(dir, name, altNames);
  await openssl(dir, [
    'x509', '-req', '-in', `${name}.csr`, '-CA', ca.certFile, '-CAkey', ca.keyFile,
    '-set_serial', String(serial), '-days', '30', '-extfile', ext, '-out', `${name}.pem`,
  ]);
  return loadPair(dir, name);
}

// `openssl x509 -req` in OpenSSL 3.0 can only start validity now, so the
// expired certificate goes through `openssl ca`, which takes explicit dates.
async function makeExpiredLeaf(dir, name, ca) {
  await makeRequest(dir, name, 'api.github.com');
  const ext = writeExtensions(dir, name, GOOD_NAMES);
  const caDir = path.join(dir, `${name}-ca`);
  fs.mkdirSync(caDir);
  fs.writeFileSync(path.join(caDir, 'index.txt'), '');
  fs.writeFileSync(path.join(caDir, 'serial'), '1000\n');
  const config = path.join(caDir, 'ca.cnf');
  fs.writeFileSync(config, [
    '[ca]', 'default_ca = expired_ca',
    '[expired_ca]',
    `database = ${path.join(caDir, 'index.txt')}`,
    `new_certs_dir = ${caDir}`,
    `serial = ${path.join(caDir, 'serial')}`,
    'default_md = sha256', 'policy = any_name', 'copy_extensions = none', 'unique_subject = no',
    '[any_name]', 'commonName = supplied', '',
  ].join('\n'));
  await openssl(dir, [
    'ca', '-batch', '-notext', '-config', config, '-cert', ca.certFile, '-keyfile', ca.keyFile,
    '-in', `${name}.csr`, '-out', `${name}.pem`, '-extfile', ext,
    '-startdate', '20200101000000Z', '-enddate', '20200201000000Z',
  ]);
  return loadPair(dir, name);
}

// Makes, in a new temporary directory that is removed when the process exits:
// - caFile: the test CA, the only one a run should trust (SSL_CERT_FILE);
// - good: for api.github.com, localhost and 127.0.0.1, signed by the test CA;
// - otherCaFile: a second CA, for trust stores that lack the test CA;
// - unknownCa: the good names, signed by that second CA;
// - wrongHost: signed by the test CA, but only for wrong.example;
// - expired: the good names and CA, valid only in January 2020;
// - controlName: signed by the test CA, with no alternative names and a
//   common name that holds terminal control bytes (CONTROL_NAME).
// Each of the five has {key, cert} buffers and their file paths.
async function makeCertificates() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'feedsum-e2e-certs-'));
  process.once('exit', () => fs.rmSync(dir, {recursive: true, force: true}));
  const ca = await makeCa(dir, 'ca', 'feedsum e2e test CA');
  const otherCa = await makeCa(dir, 'other-ca', 'feedsum e2e untrusted CA');
  const [good, unknownCa, wrongHost, expired, controlName] = await Promise.all([
    makeLeaf(dir, 'good', ca, {commonName: 'api.github.com', altNames: GOOD_NAMES, serial: 1}),
    makeLeaf(dir, 'unknown-ca', otherCa, {commonName: 'api.github.com', altNames: GOOD_NAMES, serial: 2}),
    makeLeaf(dir, 'wrong-host', ca, {commonName: 'wrong.example', altNames: 'DNS:wrong.example', serial: 3}),
    makeExpiredLeaf(dir, 'expired', ca),
    makeLeaf(dir, 'control-name', ca, {commonName: CONTROL_NAME, altNames: null, serial: 4}),
  ]);
  return {dir, caFile: ca.certFile, otherCaFile: otherCa.certFile, good, unknownCa, wrongHost, expired, controlName};
}

let cached;

// One set per process, made on first use.
function certificates() {
  cached ??= makeCertificates();
  return cached;
}

module.exports = {certificates, makeCertificates, CONTROL_NAME};
