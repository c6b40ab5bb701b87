'use strict';
// The main ends of a run under valgrind's memcheck: no invalid access, no use
// of uninitialised memory, and nothing leaked. libcurl's and OpenSSL's global
// state may stay reachable at exit; only definite and indirect leaks count.
// The four runs go at once, so the suite waits for the deadline only once.

const assert = require('node:assert/strict');
const {describe} = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {defineCases, statusFailure, panicGet, logged} = require('./stage');
const {findOnPath, builtWithAddressSanitizer} = require('./run');
const R = require('./responses');

// Valgrind's own status when it found errors, leaks of the kinds named
// included.
const ERROR_EXIT = 99;


let logDir;
let logCount = 0;
function newLogFile() {
  if (!logDir) {
    logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'feedsum-memcheck-'));
    process.once('exit', () => fs.rmSync(logDir, {recursive: true, force: true}));
  }
  return path.join(logDir, `run-${++logCount}.log`);
}

// leakKinds: the kinds that count as errors, as valgrind names them.
function checkLog(file, leakKinds) {
  const log = fs.readFileSync(file, 'utf8');
  const summary = /ERROR SUMMARY: ([\d,]+) errors/.exec(log);
  assert.ok(summary, `valgrind's log has no error summary:\n${log}`);
  assert.equal(summary[1], '0', `valgrind found errors:\n${log}`);
  assert.match(log, /All heap blocks were freed|LEAK SUMMARY:/, `valgrind did not check for leaks:\n${log}`);
  for (const kind of leakKinds) {
    const lost = new RegExp(`${kind === 'definite' ? 'definitely' : 'indirectly'} lost: ([\\d,]+) bytes`).exec(log);
    if (lost) assert.equal(lost[1], '0', `${kind} leaks:\n${log}`);
  }
}

const VALGRIND = findOnPath('valgrind', process.env.PATH ?? '/usr/bin:/bin');
// Valgrind cannot run a binary built with AddressSanitizer.
const SKIP = builtWithAddressSanitizer() && 'the binary is built with AddressSanitizer, which valgrind cannot run';

function memcheck({leakKinds = ['definite', 'indirect'], expect, ...c}) {
  return {
    ...c,
    timeoutMs: 60000,
    skip: SKIP,
    wrapper: (stage) => {
      if (!VALGRIND) throw new Error('valgrind is not on PATH; it is needed for the memory checks (tools/install-deps --test)');
      stage.memcheckLog = newLogFile();
      return [VALGRIND, '--leak-check=full', `--errors-for-leak-kinds=${leakKinds.join(',')}`,
        `--error-exitcode=${ERROR_EXIT}`, `--log-file=${stage.memcheckLog}`];
    },
    expect: {
      ...expect,
      // With errors valgrind exits 99 instead; the log says why, so it is
      // read before the status is compared.
      status: ({stage}) => {
        checkLog(stage.memcheckLog, leakKinds);
        return expect.status;
      },
    },
  };
}

describe('memcheck', {concurrency: true}, () => defineCases([
  memcheck({name: 'report', serve: R.reply({body: R.feed(R.create('a/b', 'tag')), gzip: true}),
    expect: {status: 0, stdout: 'Created tag 1 times in a/b\n'}}),
  memcheck({name: 'status failure', serve: R.reply({status: 404, body: '{"message":"Not Found"}'}),
    expect: {status: 2, stderr: statusFailure('404 Not Found')}}),
  // The decode failure ends the process at once, releasing nothing: what is
  // left may be reachable or possibly lost, but never definitely lost.
  memcheck({name: 'decode failure', serve: R.reply({body: '[1,]'}), leakKinds: ['definite'],
    expect: {status: 1, stderr: logged("invalid character ']' at the start of a value")}}),
  memcheck({name: 'deadline', serve: R.stallBeforeHeaders(),
    expect: {status: 2, stderr: ({url}) => panicGet(url, /timed out after 10 s \(time limit exceeded while awaiting headers\)/),
      elapsedMs: {min: 9500, max: 40000}}}),
]));
