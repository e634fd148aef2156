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
  // The end of its input asks the service to stop; one that has not exited within `ms` is killed and the
  // close fails, so a stuck service shows as an error rather than a hung suite.
  service.close = async (ms = 10000) => {
    if (proc.exitCode !== null || proc.signalCode !== null) return service.exited;
    proc.stdin.end();
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), ms); });
    const exit = await Promise.race([service.exited, late]);
    clearTimeout(timer);
    if (exit) return exit;
    proc.kill('SIGKILL');
    await service.exited;
    throw new Error(`the service did not exit within ${ms} ms of its input's end`);
  };
  return service.wait((e) => e.ev === 'listening', 30000).then((ev) => Object.assign(service, ev), (e) => {
    proc.kill('SIGKILL');
    throw e;
  });
}

module.exports = { startService, kServiceScript };
