// Starts the local service as a child process and talks to it: commands in, events out (README.md).
'use strict';
const path = require('path');
const { spawnJsonLines } = require('./json_lines');

const kServiceScript = path.join(__dirname, '..', 'service.js');

// Resolves once the service listens: {port, origin, caFile, events, send, wait, command, close}.
function startService(args = []) {
  const service = spawnJsonLines(process.execPath, [kServiceScript, ...args], 'BRISVEL_SERVICE_LOG');
  const { proc } = service;
  let nextTag = 1;
  // Sends a command and resolves with its "done" event; rejects when the command failed.
  service.command = async (c, ms) => {
    const tag = nextTag++;
    const reply = service.wait((e) => e.ev === 'done' && e.tag === tag, ms, service.events.length);
    service.send({ ...c, tag });
    const done = await reply;
    if (!done.ok) throw new Error(`${c.cmd}: ${done.error}`);
    return done;
  };
  service.close = () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.stdin.end();
    return service.exited;
  };
  return service.wait((e) => e.ev === 'listening', 30000).then((ev) => Object.assign(service, ev), (e) => {
    proc.kill('SIGKILL');
    throw e;
  });
}

module.exports = { startService, kServiceScript };
