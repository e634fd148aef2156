// The stand-ins' driver: one JSON command per line on standard input, one JSON event per line on standard
// output. A line that is not a JSON object with a text "cmd" gets an error event.
'use strict';
const readline = require('readline');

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

module.exports = { driveJsonLines, say };
