// Starts test/ice/ice_path_tool against a media-server counterpart; commands are plain lines, events JSON.
'use strict';
const path = require('node:path');
const { spawnJsonLines } = require('../service/lib/json_lines');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const toolPath = path.join(buildDir, 'test', 'ice', 'ice_path_tool');

// `extraArgs` go after the counterpart's address and credentials; `config` becomes --config KEY=VALUE.
async function startPathTool(server, extraArgs = [], config = {}) {
  const args = ['--remote', `${server.address}:${server.port}`, '--ufrag', server.ufrag, '--pwd', server.pwd, ...extraArgs];
  for (const [k, v] of Object.entries(config)) args.push('--config', `${k}=${v}`);
  const peer = spawnJsonLines(toolPath, args, 'ICE_PATH_LOG');
  const ready = await peer.wait((e) => e.ev === 'ready', 5000);
  return {
    ready,
    events: peer.events,
    send: (line) => peer.proc.stdin.write(line + '\n'),
    wait: (pred, ms = 5000) => peer.wait(pred, ms),
    // Sends `line` and waits for the first later event that `pred` accepts.
    ask(line, pred, ms = 5000) {
      const p = peer.wait(pred, ms, peer.events.length);
      peer.proc.stdin.write(line + '\n');
      return p;
    },
    state() { return this.ask('state', (e) => e.ev === 'state'); },
    close() { peer.proc.stdin.end('quit\n'); return peer.exited; },
  };
}

module.exports = { startPathTool, toolPath };
