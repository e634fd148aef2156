// Interop: werift sends Opus (ffmpeg-encoded) with a CSRC naming the publishing peer to our peer connection,
// holding some packets back: our receive stream asks for exactly those with RTCP NACK, werift answers with
// them, nothing stays lost, and the stream names the peer.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { runInterop } = require('../dtls/run_interop');
const { toolPath } = require('./pc_tool');
const { peerSkip } = require('./json_lines_peer');

const werift = path.join(__dirname, '..', 'peers', 'node_modules', 'werift');
function haveFfmpeg() {
  try {
    return /libopus/.test(execFileSync('ffmpeg', ['-hide_banner', '-encoders'], { encoding: 'utf8' }));
  } catch (e) {
    return false;
  }
}
const missing = peerSkip(!fs.existsSync(toolPath) ? 'pc_peer not built' : !fs.existsSync(werift) ? 'no werift'
  : !haveFfmpeg() ? 'no ffmpeg with libopus' : null);

test('werift sends Opus with a peer CSRC; our NACKs bring back what it held', { skip: missing || false, timeout: 120000 },
  async () => {
    const r = await runInterop(path.join(__dirname, '..', 'pc', 'werift_audio_nack.js'), [], 110000);
    assert.strictEqual(r.error, undefined, r.error);
    assert.ok(r.offeredNack, 'our offer asks for audio NACK');
    assert.ok(r.answeredNack, 'werift accepted it');
    assert.strictEqual(r.sent, 196);
    // Each held packet is asked for (again 40 ms after a gap when nothing more came), and only those.
    const wanted = new Set(r.nacked);
    assert.strictEqual(wanted.size, 4, JSON.stringify(r.nacked));
    assert.ok(r.nacks >= 3, JSON.stringify(r));
    assert.strictEqual(r.resent, 4);
    assert.ok(r.receive, JSON.stringify(r));
    assert.strictEqual(r.receive.peerId, 4242);
    assert.strictEqual(r.receive.lost, 0, 'every held packet came back');
    assert.strictEqual(r.receive.packets, 200);
    assert.ok(r.receive.nacks >= 3, JSON.stringify(r.receive));
    assert.strictEqual(r.receive.codec, 'opus');
    assert.strictEqual(r.toolExit, 0);
  });

// Proactive resends: werift's receiver reports (its own loop off) give our audio sender a loss and a round
// trip; each level resends up to that many older packets right behind every new one, whole intervals back
// (1.5 round trips, at most 200 ms: ten 20 ms packets per interval).
test('werift reports loss and a long round trip; our audio sender resends older packets behind each new one',
  { skip: missing || false, timeout: 120000 }, async () => {
    const r = await runInterop(path.join(__dirname, '..', 'pc', 'werift_active_nack.js'), [], 110000);
    assert.strictEqual(r.error, undefined, r.error);
    const { unreported, level1, level3 } = r.phases;
    assert.ok(unreported.packets >= 50, JSON.stringify(unreported));
    assert.deepStrictEqual(unreported.repeats, [], 'nothing is resent before a report');
    const counts = (repeats) => repeats.reduce((m, d) => m.set(d, (m.get(d) || 0) + 1), new Map());
    // One resend a packet, all at one distance of about ten packets.
    const one = counts(level1.repeats);
    assert.strictEqual(one.size, 1, JSON.stringify(level1));
    const [distance] = one.keys();
    assert.ok(distance >= 9 && distance <= 12, JSON.stringify(level1));
    assert.ok(level1.repeats.length >= level1.packets - 3, JSON.stringify(level1));
    // Three tries a packet, one, two and three intervals back; the packet two back went out again one
    // interval ago, less than a round trip, so the resend path refuses it.
    const three = counts(level3.repeats);
    assert.strictEqual(three.size, 2, JSON.stringify(level3));
    const distances = [...three.keys()].sort((a, b) => a - b);
    assert.strictEqual(distances[0], distance, JSON.stringify(level3));
    assert.ok(distances[1] >= 3 * distance - 3 && distances[1] <= 3 * distance + 3, JSON.stringify(level3));
    assert.ok(level3.repeats.length >= 2 * level3.packets - 6, JSON.stringify(level3));
    assert.strictEqual(r.toolExit, 0);
  });
