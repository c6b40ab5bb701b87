'use strict';
// Trust stores made at test time: folders of CA certificates, with or without
// the links by subject hash that `openssl rehash` makes, and bundles of
// several certificates in one file. Each lives in a temporary directory that
// is removed when the process exits.

const {execFile} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {promisify} = require('node:util');

const run = promisify(execFile);

// Debian's trust store: the folder of CA certificates and the bundle made
// from it.
const SYSTEM_FOLDER = '/etc/ssl/certs';
const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

// The name OpenSSL looks a certificate up by: eight hex digits of its subject
// hash, a dot and a number.
const HASHED_NAME = /^[0-9a-f]{8}\.\d+$/;

let root;
function newDirectory(prefix) {
  if (!root) {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'feedsum-trust-'));
    process.once('exit', () => fs.rmSync(root, {recursive: true, force: true}));
  }
  return fs.mkdtempSync(path.join(root, prefix));
}

// A folder holding a copy of each file in `files` under its own name, and,
// when `hashed`, the links by subject hash to them.
async function certificateFolder(files, {hashed}) {
  const dir = newDirectory(hashed ? 'hashed-' : 'unhashed-');
  for (const file of files) fs.copyFileSync(file, path.join(dir, path.basename(file)));
  if (hashed) await run('openssl', ['rehash', dir]);
  return dir;
}

// A copy of the `.pem` certificates of the folder `from` (as files, where
// they are links) with `extra` certificates added, hashed anew.
async function extendedFolder(from, extra) {
  const dir = newDirectory('extended-');
  for (const name of fs.readdirSync(from)) {
    const source = path.join(from, name);
    if (name.endsWith('.pem') && fs.statSync(source).isFile()) fs.copyFileSync(source, path.join(dir, name));
  }
  for (const file of extra) fs.copyFileSync(file, path.join(dir, path.basename(file)));
  await run('openssl', ['rehash', dir]);
  return dir;
}

// One file holding the certificates of `files`, in order.
function bundle(files) {
  const file = path.join(newDirectory('bundle-'), 'bundle.pem');
  fs.writeFileSync(file, Buffer.concat(files.map((f) => fs.readFileSync(f))));
  return file;
}

// The system's trust store with `caFile` added, both ways a user may hold it:
// a hashed folder and a bundle.
async function systemSizedStores(caFile) {
  for (const need of [SYSTEM_BUNDLE, SYSTEM_FOLDER]) {
    if (!fs.existsSync(need)) throw new Error(`${need} is missing: the system-sized store copies it`);
  }
  return {folder: await extendedFolder(SYSTEM_FOLDER, [caFile]), bundle: bundle([SYSTEM_BUNDLE, caFile])};
}

// The subject hash of a certificate, as OpenSSL names its link.
async function subjectHash(certFile) {
  const {stdout} = await run('openssl', ['x509', '-hash', '-noout', '-in', certFile]);
  return stdout.trim();
}

// True when `dir` holds at least one link by subject hash.
function isHashedFolder(dir) {
  try {
    return fs.readdirSync(dir).some((name) => HASHED_NAME.test(name));
  } catch {
    return false;
  }
}

module.exports = {
  certificateFolder, extendedFolder, bundle, systemSizedStores, subjectHash, isHashedFolder, HASHED_NAME,
  SYSTEM_FOLDER,
};
