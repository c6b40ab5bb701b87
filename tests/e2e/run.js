'use strict';
// Runs the binary the way a user would, but with nothing from this process's
// environment leaking in: only PATH and what the test gives.

const {spawn} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const REPO_ROOT = path.resolve(__dirname, '..', '..');

// The command's deadline, read where the command sets it (kFetchDeadline in
// src/fetch.h), so that the waits of the suite follow it.
function readFetchDeadlineMs() {
  const header = path.join(REPO_ROOT, 'src', 'fetch.h');
  const match = /kFetchDeadline\{(\d+)\}/.exec(fs.readFileSync(header, 'utf8'));
  if (!match) throw new Error(`cannot find kFetchDeadline{<milliseconds>} in ${header}`);
  return Number(match[1]);
}
const FETCH_DEADLINE_MS = readFetchDeadlineMs();
// A run still going this long after its deadline is stuck and is killed:
// the margin covers a loaded machine and a run under valgrind, which end
// within a few seconds of the deadline.
const RUN_LIMIT_MS = FETCH_DEADLINE_MS + 10000;

// FEEDSUM_BIN, relative to the repository root unless absolute.
function feedsumPath() {
  return path.resolve(REPO_ROOT, process.env.FEEDSUM_BIN || 'build/feedsum');
}

// The first executable called `name` in the folders of `searchPath`; null
// when there is none.
function findOnPath(name, searchPath = process.env.PATH ?? '') {
  for (const dir of searchPath.split(path.delimiter)) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

// Whether the binary under test is built with AddressSanitizer, which
// reserves terabytes of address space for its shadow memory and runs under
// no other memory checker.
function builtWithAddressSanitizer() {
  try {
    return fs.readFileSync(feedsumPath()).includes('__asan_init');
  } catch {
    return false; // no binary: the run itself says so
  }
}

const live = new Set();
process.once('exit', () => {
  for (const pid of live) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
});

// Node cannot start a child with a standard descriptor closed, so a shell
// closes them and then becomes the binary.
function closingShell(closed) {
  if (closed.length === 0) return [];
  return ['/bin/sh', '-c', `exec "$@" ${closed.map((fd) => `${fd}>&-`).join(' ')}`, 'sh'];
}

// Resolves to {status, signal, stdout, stderr, elapsedMs, timedOut}. A run
// still going after timeoutMs (RUN_LIMIT_MS by default) is killed (status
// null, timedOut true).
// env entries whose value is undefined are left out. wrapper, a command and
// its arguments (e.g. ['valgrind', '-q']), is run instead, with the binary and
// its arguments appended; it must exec the binary in its own process, or a
// kill would miss it. stdout is 'pipe' (recorded), 'broken' (a pipe whose
// reading end is closed before the binary can write), or the path of a file
// to write to, such as /dev/full (stdout is then recorded as ''). closed lists
// standard descriptors (0, 1, 2) that the binary starts without, as after a
// shell's `>&-`.
function runFeedsum({args = [], env = {}, timeoutMs = RUN_LIMIT_MS, wrapper = [], stdout: stdoutMode = 'pipe', closed = []} = {}) {
  const bin = feedsumPath();
  if (!fs.existsSync(bin)) {
    return Promise.reject(new Error(`no feedsum binary at ${bin}: build it, or set FEEDSUM_BIN`));
  }
  const childEnv = {PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin'};
  for (const [name, value] of Object.entries(env)) {
    if (value !== undefined) childEnv[name] = String(value);
  }
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const [command, ...argv] = [...closingShell(closed), ...wrapper, bin, ...args];
    const outFd = stdoutMode === 'pipe' || stdoutMode === 'broken' ? 'pipe' : fs.openSync(stdoutMode, 'w');
    let child;
    try {
      child = spawn(command, argv, {env: childEnv, stdio: ['ignore', outFd, 'pipe']});
    } finally {
      if (typeof outFd === 'number') fs.closeSync(outFd);
    }
    const stdout = [];
    const stderr = [];
    let timedOut = false;
    if (stdoutMode === 'broken') child.stdout.destroy();
    else child.stdout?.on('data', (d) => stdout.push(d));
    child.stderr.on('data', (d) => stderr.push(d));
    live.add(child.pid);
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(child.pid, 'SIGKILL');
      } catch {}
    }, timeoutMs);
    child.on('error', (err) => {
      clearTimeout(timer);
      live.delete(child.pid);
      reject(err);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      live.delete(child.pid);
      resolve({
        status,
        signal,
        stdout: Buffer.concat(stdout).toString('utf8'),
        stderr: Buffer.concat(stderr).toString('utf8'),
        elapsedMs: Math.round(performance.now() - started),
        timedOut,
      });
    });
  });
}

module.exports = {
  runFeedsum,
  feedsumPath,
  findOnPath,
  builtWithAddressSanitizer,
  REPO_ROOT,
  FETCH_DEADLINE_MS,
  RUN_LIMIT_MS,
};
