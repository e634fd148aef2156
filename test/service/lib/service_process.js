// Starts the local service as a child process and talks to it: commands in, events out (README.md).
'use strict';
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');

const kServiceScript = path.join(__dirname, '..', 'service.js');

// Resolves once the service listens: {port, origin, caFile, events, send, wait, command, close}.
function startService(args = [], { stderr = process.env.BRISVEL_SERVICE_LOG ? 'inherit' : 'ignore' } = {}) {
  const proc = spawn(process.execPath, [kServiceScript, ...args], { stdio: ['pipe', 'pipe', stderr] });
  const events = [];
  const waiters = [];
  let nextTag = 1;
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    let ev;
    try { ev = JSON.parse(line); } catch { return; }
    events.push(ev);
    for (const w of [...waiters]) {
      if (w.pred(ev)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(ev); }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const service = {
    proc,
    events,
    exited,
    send: (c) => proc.stdin.write(JSON.stringify(c) + '\n'),
    // The first event that `pred` accepts, among those from index `from` on (earlier or later ones).
    wait(pred, ms = 20000, from = 0) {
      const earlier = events.slice(from).find(pred);
      if (earlier) return Promise.resolve(earlier);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          const i = waiters.findIndex((w) => w.resolve === done);
          if (i >= 0) waiters.splice(i, 1);
          reject(new Error(`timed out; last events: ${JSON.stringify(events.slice(-8))}`));
        }, ms);
        const done = (ev) => { clearTimeout(timer); resolve(ev); };
        waiters.push({ pred, resolve: done });
      });
    },
    // Sends a command and resolves with its "done" event; rejects when the command failed.
    async command(c, ms) {
      const tag = nextTag++;
      const reply = this.wait((e) => e.ev === 'done' && e.tag === tag, ms);
      this.send({ ...c, tag });
      const done = await reply;
      if (!done.ok) throw new Error(`${c.cmd}: ${done.error}`);
      return done;
    },
    close() {
      if (proc.exitCode === null && proc.signalCode === null) proc.stdin.end();
      return exited;
    },
  };
  return service.wait((e) => e.ev === 'listening', 30000).then((ev) => Object.assign(service, ev), (e) => {
    proc.kill('SIGKILL');
    throw e;
  });
}

module.exports = { startService, kServiceScript };
