// Our statistics against Chromium's, of the same streams: our peer connection (test/pc/pc_peer) and headless
// Chromium exchange video and audio both ways on loopback; over the same stretch of the call, the packets
// and payload bytes each side counts for every stream agree within 2 % (what we sent against what Chromium
// received, and the other way round). The stretch begins and ends with both sides' media paused and their
// counts settled, so no packet is in flight or waiting in a busy receiver when the two are sampled. Our
// report also carries the objects the streams refer to (codec, track, media source, remote-inbound and
// remote-outbound streams, the candidate pair's bitrate). Runs in a loopback-only network namespace; without
// one (no unshare) the test is skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { runInLoopbackNamespace, runPcScenario, chromiumPcSkip } = require('./pc_tool');
const canvasPattern = require('./canvas_pattern');
const audioPage = require('./audio_page');

// The stretch compared starts once the call settled (probing done) and lasts long enough that a few tens
// of milliseconds between the two sides' samples stay well inside the tolerance, should the counts not
// settle in time.
const SETTLE_MS = 4000;
const WINDOW_MS = 10000;
const TOLERANCE = 0.02;
// Paused, the counts have settled once two samples this far apart agree.
const QUIET_POLL_MS = 300;
const QUIET_MAX_MS = 5000;

const pageHelpers = `
  ${canvasPattern.source}
  ${audioPage.source}
  window.gathered = (pc) => new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r());
  });
  window.rtpStats = async () => [...(await window.pc.getStats()).values()]
    .filter((s) => s.type === 'outbound-rtp' || s.type === 'inbound-rtp')
    .map((s) => ({ type: s.type, kind: s.kind, ssrc: s.ssrc, packets: s.packetsSent ?? s.packetsReceived,
      bytes: s.bytesSent ?? s.bytesReceived }));
  window.pause = (paused) => Promise.all(window.pc.getTransceivers().map((t) =>
    t.sender.replaceTrack(paused ? null : window.sentTracks[t.receiver.track.kind])));
`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Our RTP streams from the report's JSON, in Chromium's shape.
function ourRtpStats(report) {
  return report.filter((s) => s.type === 'outbound-rtp' || s.type === 'inbound-rtp')
    .map((s) => ({ type: s.type, kind: s.kind, ssrc: s.ssrc, packets: s.packetsSent ?? s.packetsReceived,
      bytes: s.bytesSent ?? s.bytesReceived }));
}

// One sample of both sides, ours taken just before and just after Chromium's.
async function sample(tool, page) {
  const before = (await tool.request({ cmd: 'stats' }, (e) => e.ev === 'stats')).json;
  const theirs = await page.evaluate(() => window.rtpStats());
  const after = (await tool.request({ cmd: 'stats' }, (e) => e.ev === 'stats')).json;
  return { before, theirs, after };
}

// Both sides stop feeding their tracks; once the counts of every stream stay put on both sides, a sample.
// Without a settled moment in QUIET_MAX_MS the last sample stands (its two reports of ours still bound
// Chromium's). With `resume` the media flows again afterwards.
async function settledSample(tool, page, { resume }) {
  const paused = await tool.request({ cmd: 'pause', paused: true }, (e) => e.ev === 'paused' || e.ev === 'error');
  assert.strictEqual(paused.ev, 'paused', JSON.stringify(paused));
  await page.evaluate(() => window.pause(true));
  const counts = (s) => JSON.stringify([ourRtpStats(s.before), s.theirs, ourRtpStats(s.after)].map(
    (list) => list.map((x) => [x.type, x.ssrc, x.packets]).sort()));
  let last = null;
  let taken;
  for (const deadline = Date.now() + QUIET_MAX_MS; ;) {
    await sleep(QUIET_POLL_MS);
    taken = await sample(tool, page);
    const now = counts(taken);
    if (now === last || Date.now() > deadline) break;
    last = now;
  }
  taken.settled = counts(taken) === last;
  if (resume) {
    await tool.request({ cmd: 'pause', paused: false }, (e) => e.ev === 'paused');
    await page.evaluate(() => window.pause(false));
  }
  return taken;
}

async function scenario() {
  await runPcScenario(['--autoplay-policy=no-user-gesture-required'], async (result, tool, page) => {
    await page.evaluate((src) => {
      // eslint-disable-next-line no-eval
      (0, eval)(src);
      window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      window.pc.ontrack = (e) => (e.track.kind === 'audio' ? window.playAudio(e.track) : null);
    }, pageHelpers);
    for (const cmd of [{ cmd: 'video' }, { cmd: 'audio', toneHz: 440 }]) {
      const added = await tool.request(cmd, (e) => e.ev === `${cmd.cmd}-added` || e.ev === 'error');
      assert.strictEqual(added.ev, `${cmd.cmd}-added`, JSON.stringify(added));
    }
    const offer = await page.evaluate(async () => {
      const video = window.canvasTrack(640, 360);
      // Kept at full size on a busy machine: a stream scaled down to a few kB/s would make the few tens of
      // milliseconds between the two sides' samples a large share of the window.
      video.contentHint = 'detail';
      const audio = await window.toneTrack(1000);
      pc.addTransceiver(video, { direction: 'sendrecv', streams: [new MediaStream([video])] });
      pc.addTransceiver(audio, { direction: 'sendrecv', streams: [new MediaStream([audio])] });
      window.sentTracks = { video, audio };
      await pc.setLocalDescription(await pc.createOffer());
      await window.gathered(pc);
      return pc.localDescription.sdp;
    });
    const answer = await tool.request({ cmd: 'answer', sdp: offer }, (e) => e.ev === 'answer' || e.ev === 'error');
    assert.strictEqual(answer.ev, 'answer', JSON.stringify(answer));
    await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer.sdp);
    await sleep(SETTLE_MS);
    result.start = await settledSample(tool, page, { resume: true });
    await sleep(WINDOW_MS);
    // What the streams refer to is checked while the media still flows (rates, levels).
    result.live = (await tool.request({ cmd: 'stats' }, (e) => e.ev === 'stats')).json;
    result.end = await settledSample(tool, page, { resume: false });
  });
}

// Counts of each stream over the stretch. Chromium's samples fall between our two around each, so ours is a
// range: from the later of our start samples to the earlier of our end ones, up to from the earlier to the
// later. With the counts settled the two reports of ours agree and the range is one number.
function deltas(start, end) {
  const ours = new Map();
  for (const s of ourRtpStats(end.before)) {
    const at = (report) => ourRtpStats(report).find((x) => x.type === s.type && x.ssrc === s.ssrc);
    const [b0, a0, b1, a1] = [at(start.before), at(start.after), s, at(end.after)];
    if (!b0 || !a0 || !a1) continue;
    const range = (what) => ({ low: b1[what] - a0[what], high: a1[what] - b0[what] });
    ours.set(`${s.type}/${s.ssrc}`, { kind: s.kind, packets: range('packets'), bytes: range('bytes') });
  }
  const theirs = new Map();
  for (const s of end.theirs) {
    const s0 = start.theirs.find((x) => x.type === s.type && x.ssrc === s.ssrc);
    if (s0) theirs.set(`${s.type}/${s.ssrc}`, { kind: s.kind, packets: s.packets - s0.packets, bytes: s.bytes - s0.bytes });
  }
  return { ours, theirs };
}

function checkAgreement(result) {
  const detail = JSON.stringify({ start: result.start && result.start.theirs, end: result.end && result.end.theirs,
    settled: [result.start && result.start.settled, result.end && result.end.settled] });
  const { ours, theirs } = deltas(result.start, result.end);
  const opposite = { 'outbound-rtp': 'inbound-rtp', 'inbound-rtp': 'outbound-rtp' };
  const compared = [];
  for (const [key, mine] of ours) {
    const [type, ssrc] = key.split('/');
    const other = theirs.get(`${opposite[type]}/${ssrc}`);
    assert.ok(other, `no Chromium ${opposite[type]} for our ${key}: ${detail}`);
    for (const what of ['packets', 'bytes']) {
      assert.ok(other[what] > 0, `${key} ${what}: ${JSON.stringify({ mine, other })}`);
      const { low, high } = mine[what];
      assert.ok(other[what] >= low * (1 - TOLERANCE) && other[what] <= high * (1 + TOLERANCE),
        `${key} (${mine.kind}) ${what}: ours ${low} to ${high}, Chromium's ${other[what]}`);
    }
    compared.push(`${mine.kind} ${type}`);
  }
  // Both kinds, both ways.
  assert.deepStrictEqual(compared.sort(),
    ['audio inbound-rtp', 'audio outbound-rtp', 'video inbound-rtp', 'video outbound-rtp'], detail);
}

// The 640x360 picture, or a smaller one of its shape.
const isPictureOf640x360 = (s) => s.frameWidth > 0 && s.frameWidth <= 640 &&
  Math.abs(s.frameWidth / s.frameHeight - 640 / 360) < 0.1;

// What our report's RTP streams refer to is there and carries what the streams measured.
function checkReferences(report) {
  const byId = new Map(report.map((s) => [s.id, s]));
  const detail = JSON.stringify(report.filter((s) => !['certificate', 'local-candidate', 'remote-candidate'].includes(s.type)));
  for (const s of report.filter((x) => x.type === 'outbound-rtp' || x.type === 'inbound-rtp')) {
    const codec = byId.get(s.codecId);
    assert.ok(codec && codec.type === 'codec' && codec.mimeType.startsWith(s.kind + '/'), `${s.id} codec: ${detail}`);
    assert.ok(byId.get(s.trackId), `${s.id} track: ${detail}`);
    const remote = byId.get(s.remoteId);
    assert.ok(remote && remote.type === (s.type === 'outbound-rtp' ? 'remote-inbound-rtp' : 'remote-outbound-rtp'),
      `${s.id} remote: ${detail}`);
    assert.strictEqual(remote.localId, s.id, detail);
    if (s.type === 'outbound-rtp') {
      const source = byId.get(s.mediaSourceId);
      assert.ok(source && source.type === 'media-source', `${s.id} source: ${detail}`);
      if (s.kind === 'video') {
        assert.strictEqual(source.width, 640, detail);
        assert.ok(source.framesPerSecond > 20, detail);
        // The encoder may have scaled the picture down while the estimate ramped up on a loaded machine.
        assert.ok(s.framesEncoded > 100 && isPictureOf640x360(s), detail);
      } else {
        assert.ok(source.audioLevel > 0, detail);
      }
      assert.ok(remote.roundTripTime >= 0, detail);
    } else {
      assert.ok(remote.packetsSent > 0 && remote.bytesSent > 0, `${s.id} remote-outbound: ${detail}`);
      if (s.kind === 'video') assert.ok(s.framesDecoded > 100 && isPictureOf640x360(s), detail);
      else assert.ok(s.audioLevel > 0, detail);
    }
  }
  const transport = report.find((s) => s.type === 'transport');
  const pair = byId.get(transport && transport.selectedCandidatePairId);
  assert.ok(pair && pair.availableOutgoingBitrate > 0, `candidate pair: ${detail}`);
}

if (process.env.BRISVEL_PC_STATS_PEER) {
  scenario().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
} else {
  test('our statistics and Chromium\'s agree on the packets and bytes of every stream, both ways',
    { skip: chromiumPcSkip() }, () => {
      const result = runInLoopbackNamespace(__filename, { BRISVEL_PC_STATS_PEER: '1' }, 60000);
      assert.strictEqual(result.chromiumState, 'connected', JSON.stringify(result));
      assert.strictEqual(result.toolExit, 0);
      checkAgreement(result);
      checkReferences(result.live);
    });
}
