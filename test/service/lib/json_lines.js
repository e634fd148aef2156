// JSON lines both ways. A stand-in's driver: one JSON command per line on standard input, one JSON event per
// line on standard output; a line that is not a JSON object with a text "cmd" gets an error event. And the
// other end: a child process spoken to that way, its events queued and waited for.
'use strict';
const readline = require('readline');
const { spawn } = require('child_process');

function say(event, output = process.stdout) {
  output.write(JSON.stringify(event) + '\n');
}

// onCommand(command) may return a promise; its rejection becomes an error event. onEnd runs once the input
// ends.
function driveJsonLines({ onCommand, onEnd, input = process.stdin, output = process.stdout }) {
  const lines = readline.createInterface({ input });
  lines.on('line', (line) => {
    if (!line.trim()) return;
    let command;
    try { command = JSON.parse(line); } catch (e) { command = null; }
    if (!command || typeof command !== 'object' || typeof command.cmd !== 'string') {
      say({ ev: 'error', what: 'not a command', line: line.slice(0, 200) }, output);
      return;
    }
    Promise.resolve()
      .then(() => onCommand(command))
      .catch((e) => say({ ev: 'error', cmd: command.cmd, what: String((e && e.stack) || e) }, output));
  });
  if (onEnd) lines.on('close', onEnd);
  return { say: (event) => say(event, output) };
}

// `command args...` with JSON lines on its standard streams; its standard error is shown when the
// environment variable `logEnv` is set, or handed line by line to `onLogLine` when given; `env` is added to
// this process's environment. wait(pred, ms, from): the first event from index `from` on (seen before or
// arriving later) that `pred` accepts.
function spawnJsonLines(command, args = [], logEnv = '', env = {}, onLogLine = null) {
  const logs = onLogLine ? 'pipe' : logEnv && process.env[logEnv] ? 'inherit' : 'ignore';
  const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', logs] });
  if (onLogLine) readline.createInterface({ input: proc.stderr }).on('line', onLogLine);
  const events = [];
  const waiters = [];
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    let ev;
    try { ev = JSON.parse(line); } catch { return; }
    events.push(ev);
    for (const w of [...waiters]) {
      if (w.pred(ev)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(ev); }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    proc,
    events,
    exited,
    send: (line) => proc.stdin.write(JSON.stringify(line) + '\n'),
    wait(pred, ms = 20000, from = 0) {
      const earlier = events.slice(from).find(pred);
      if (earlier) return Promise.resolve(earlier);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve: (ev) => { clearTimeout(timer); resolve(ev); } };
        const timer = setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i >= 0) waiters.splice(i, 1);
          reject(new Error(`timed out; last events: ${JSON.stringify(events.slice(-8))}`));
        }, ms);
        waiters.push(w);
      });
    },
  };
}

module.exports = { driveJsonLines, say, spawnJsonLines };
