// Starts one of our command-line interop peers (JSON lines in on stdin, events out on stdout) and waits for
// its events. `logEnv` names the variable that, when set, shows the peer's stderr.
'use strict';
const { spawnJsonLines } = require('../service/lib/json_lines');

function startJsonLinesPeer(tool, logEnv) {
  const peer = spawnJsonLines(tool, [], logEnv);
  const { events } = peer;
  return {
    events,
    send: peer.send,
    wait: (pred, ms = 20000) => peer.wait(pred, ms),
    // Sends `cmd` and waits for the first later event that `pred` accepts.
    ask(cmd, pred, ms) {
      const p = peer.wait(pred, ms, events.length);
      peer.send(cmd);
      return p;
    },
    stats() { return this.ask({ cmd: 'stats' }, (e) => e.event === 'stats'); },
    close() { peer.proc.stdin.end(JSON.stringify({ cmd: 'quit' }) + '\n'); return peer.exited; },
  };
}

// The skip reason for a suite whose peer is missing, or false. Under CI=true a missing peer fails the suite
// instead (the error ends the test file), so a green CI run means every interop suite ran.
function peerSkip(reason) {
  if (!reason) return false;
  if (process.env.CI === 'true') throw new Error(`interop peer missing under CI=true: ${reason}`);
  return reason;
}

// Why a test of `tool` against Chromium cannot run here, or false.
function chromiumPeerSkip(tool) {
  return peerSkip(chromiumPeerMissing(tool));
}

function chromiumPeerMissing(tool) {
  const fs = require('node:fs');
  const path = require('node:path');
  if (!fs.existsSync(tool)) return `${path.basename(tool)} not built`;
  if (!fs.existsSync('/usr/bin/chromium')) return 'no chromium';
  const peers = path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core');
  return fs.existsSync(peers) ? false : 'no playwright-core';
}

// Our peer answers Chromium's offer (`command` carries what it needs of it): the answer `answerSdp(local)`
// is built from the transport our peer reports, Chromium takes it, and the link connects. Returns our
// peer's "local" event.
async function answerChromium(peer, page, command, answerSdp) {
  const assert = require('node:assert');
  peer.send({ cmd: 'offer', ...command });
  const local = await peer.wait((e) => e.event === 'local' || e.event === 'error');
  assert.strictEqual(local.event, 'local', JSON.stringify(local));
  const answer = answerSdp(local);
  const err = await page.evaluate(async (sdp) => {
    try { await window.pc.setRemoteDescription({ type: 'answer', sdp }); } catch (e) { return String(e); }
    return null;
  }, answer);
  assert.strictEqual(err, null, err + '\n' + answer);
  await peer.wait((e) => e.event === 'connection' && e.state === 'connected', 30000);
  return local;
}

module.exports = { startJsonLinesPeer, peerSkip, chromiumPeerSkip, answerChromium };
