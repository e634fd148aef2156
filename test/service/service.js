#!/usr/bin/env node
// The local test service: node test/service/service.js [--state DIR] [--port N] [--sign-key KEY]
//   [--linger-ms MS] [--app-key KEY --token-key KEY] [--ping-interval MS] [--ping-timeout MS]
//   [--video-sub-mode N] [--video-sub-mode-peer-limit N] [--audio-channels N] [--volume-interval-ms MS]
//   [--pavo-app-secret KEY]
// Listens on 127.0.0.1 only and prints {"ev":"listening","port":..,"origin":..,"caFile":..}; then takes
// JSON commands on standard input and prints JSON events (README.md). Ends on "quit", at the end of its
// input, or on SIGTERM.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { driveJsonLines, say } = require('./lib/json_lines');
const { LocalService, kDefaults } = require('./local_service');
const { runCommand } = require('./commands');

const kFlags = {
  '--state': ['stateDir', String],
  '--port': ['port', Number],
  '--sign-key': ['signKey', String],
  '--linger-ms': ['lingerMs', Number],
  '--app-key': ['appKey', String],
  '--token-key': ['tokenKey', String],
  '--ping-interval': ['pingInterval', Number],
  '--ping-timeout': ['pingTimeout', Number],
  '--video-sub-mode': ['videoSubMode', Number],
  '--video-sub-mode-peer-limit': ['videoSubModePeerLimit', Number],
  '--audio-channels': ['audioChannels', Number],
  '--volume-interval-ms': ['volumeIntervalMs', Number],
  '--pavo-app-secret': ['pavoAppSecret', String],
};

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 1) {
    const flag = kFlags[argv[i]];
    if (!flag || i + 1 >= argv.length) throw new Error(`unknown or incomplete option ${argv[i]}`);
    const [name, convert] = flag;
    options[name] = convert(argv[++i]);
    if (Number.isNaN(options[name])) throw new Error(`${argv[i - 1]} takes a number`);
  }
  return options;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\nflags: ${Object.keys(kFlags).join(' ')}\n`);
    process.exit(2);
  }
  let ownState = null;
  if (!options.stateDir) ownState = options.stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisvel-service-'));
  const service = new LocalService({ ...kDefaults, ...options, report: (e) => say(e) });

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await service.stop().catch(() => {});
    if (ownState) fs.rmSync(ownState, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // A driver that went away closes the pipe: end quietly.
  process.stdout.on('error', stop);

  const started = await service.start();
  say({ ev: 'listening', ...started, stateDir: options.stateDir });
  driveJsonLines({
    onCommand: async (c) => {
      if (c.cmd === 'quit') return stop();
      try {
        say({ ev: 'done', cmd: c.cmd, tag: c.tag, ok: true, ...(await runCommand(service, c)) });
      } catch (e) {
        say({ ev: 'done', cmd: c.cmd, tag: c.tag, ok: false, error: e.message });
      }
      return null;
    },
    onEnd: stop,
  });
}

main().catch((e) => {
  process.stderr.write(`the service did not start: ${e.stack || e}\n`);
  process.exit(1);
});
