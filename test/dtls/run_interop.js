// Runs one interop script, inside a network namespace with only loopback when the machine allows it, and
// returns the object on its "RESULT " line.
'use strict';
const { execFile, execFileSync } = require('child_process');

function netnsWorks() {
  try {
    execFileSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore', timeout: 5000 });
    return true;
  } catch (e) {
    return false;
  }
}

function runInterop(script, args, timeoutMs) {
  const cmd = netnsWorks()
    ? ['unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, script, ...args]]
    : [process.execPath, [script, ...args]];
  return new Promise((resolve, reject) => {
    execFile(cmd[0], cmd[1], { timeout: timeoutMs, maxBuffer: 16 << 20 }, (err, stdout, stderr) => {
      const line = stdout.split('\n').find(l => l.startsWith('RESULT '));
      if (!line) return reject(new Error(`no result (${err}):\n${stdout}\n${stderr}`));
      resolve(JSON.parse(line.slice(7)));
    });
  });
}

module.exports = { runInterop };
