// ICE over TCP between our peer connection (test/pc/pc_peer, TCP candidates on) and headless Chromium, inside a
// loopback-only network namespace whose nftables drop every UDP packet: the only path is Chromium's active TCP
// candidate to our passive one. ICE connects over it, DTLS completes, and audio, video and a data channel flow
// both ways, with Chromium offering and with us offering. With UDP open the same call selects a UDP pair.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const { runInLoopbackNamespace, runPcScenario, chromiumPcSkip } = require('./pc_tool');
const pattern = require('./pc_pattern');

const MESSAGES = 200;
const AUDIO_PACKETS = 100;
const FRAMES = 30;

const pageHelpers = `
  ${pattern.source}
  window.got = 0;
  window.track = (ch) => {
    ch.binaryType = 'arraybuffer';
    window.chan = ch;
    ch.addEventListener('message', () => { window.got++; });
  };
  window.gathered = (pc) => new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r());
  });
  window.summary = async () => {
    const report = await pc.getStats();
    const out = { audioPackets: 0, framesDecoded: 0 };
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') out.audioPackets = s.packetsReceived;
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.framesDecoded = s.framesDecoded;
      if (s.type === 'transport') {
        out.dtlsState = s.dtlsState;
        const pair = s.selectedCandidatePairId && report.get(s.selectedCandidatePairId);
        const local = pair && report.get(pair.localCandidateId);
        const remote = pair && report.get(pair.remoteCandidateId);
        if (local) out.local = { protocol: local.protocol, tcpType: local.tcpType, type: local.candidateType };
        if (remote) out.remote = { protocol: remote.protocol, type: remote.candidateType };
      }
    });
    out.received = window.got;
    return out;
  };
`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Our side's selected pair, from the peer connection's statistics.
function ourPair(stats) {
  const byId = new Map(stats.map((s) => [s.id, s]));
  const transport = stats.find((s) => s.type === 'transport' && s.selectedCandidatePairId);
  const pair = transport && byId.get(transport.selectedCandidatePairId);
  const local = pair && byId.get(pair.localCandidateId);
  return local ? { protocol: local.protocol, dtlsState: transport.dtlsState } : null;
}

async function peer(mode, udpBlocked) {
  if (udpBlocked) {
    execFileSync('nft', ['add', 'table', 'inet', 'noudp'], { stdio: 'pipe' });
    execFileSync('nft', 'add chain inet noudp out { type filter hook output priority 0 ; }'.split(' '), { stdio: 'pipe' });
    execFileSync('nft', 'add rule inet noudp out meta l4proto udp counter drop'.split(' '), { stdio: 'pipe' });
  }
  await runPcScenario([], async (result, tool, page) => {
    await page.evaluate((src) => {
      // eslint-disable-next-line no-eval
      (0, eval)(src);
      window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      window.pc.ondatachannel = (e) => window.track(e.channel);
      window.pc.ontrack = (e) => {
        const el = document.createElement(e.track.kind);
        el.muted = true;
        el.autoplay = true;
        el.srcObject = new MediaStream([e.track]);
        document.body.appendChild(el);
        el.play().catch(() => {});
      };
    }, pageHelpers);
    for (const cmd of ['audio', 'video']) {
      const added = await tool.request({ cmd }, (e) => e.ev === `${cmd}-added` || e.ev === 'error');
      assert.strictEqual(added.ev, `${cmd}-added`, JSON.stringify(added));
    }
    if (mode === 'chromium-offer') {
      const offer = await page.evaluate(async () => {
        const media = await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 640, height: 360 } });
        for (const t of media.getTracks()) pc.addTrack(t, media);
        window.track(pc.createDataChannel('tcp'));
        await pc.setLocalDescription(await pc.createOffer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      });
      result.offer = offer;
      const answer = await tool.request({ cmd: 'answer', sdp: offer }, (e) => e.ev === 'answer' || e.ev === 'error');
      assert.strictEqual(answer.ev, 'answer', JSON.stringify(answer));
      result.answer = answer.sdp;
      await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer.sdp);
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'tcp', 30000);
    } else {
      tool.send({ cmd: 'channel', label: 'tcp' });
      const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
      assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
      result.offer = offer.sdp;
      const answer = await page.evaluate(async (sdp) => {
        await pc.setRemoteDescription({ type: 'offer', sdp });
        const media = await navigator.mediaDevices.getUserMedia({ audio: true, video: { width: 640, height: 360 } });
        for (const tr of pc.getTransceivers()) {
          const track = media.getTracks().find((t) => t.kind === tr.receiver.track.kind);
          tr.direction = 'sendrecv';
          await tr.sender.replaceTrack(track);
        }
        await pc.setLocalDescription(await pc.createAnswer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      }, offer.sdp);
      result.answer = answer;
      const set = await tool.request({ cmd: 'remote-answer', sdp: answer }, (e) => e.ev === 'set-remote');
      assert.ok(set.ok, JSON.stringify(set));
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'tcp', 30000);
    }
    // Data both ways.
    await tool.request({ cmd: 'send', label: 'tcp', start: 0, count: MESSAGES }, (e) => e.ev === 'sent', 30000);
    const received = tool.wait((e) => e.ev === 'received' && e.label === 'tcp', 30000);
    tool.send({ cmd: 'expect', label: 'tcp', start: 0, count: MESSAGES });
    await page.evaluate((n) => {
      for (let i = 0; i < n; ++i) {
        const b = bytes(i);
        window.chan.send(isBinary(i) ? b : new TextDecoder().decode(b));
      }
    }, MESSAGES);
    result.fromChromium = await received;
    // Media both ways.
    const t0 = Date.now();
    while (Date.now() - t0 < 30000) {
      result.ours = await tool.request({ cmd: 'media-stats' }, (e) => e.ev === 'media-stats');
      result.theirs = await page.evaluate(() => window.summary());
      const audio = result.ours.sections.find((x) => x.kind === 'audio');
      const ourAudio = audio && audio.receive[0] ? audio.receive[0].packets : 0;
      const ourFrames = result.ours.remoteVideo[0] ? result.ours.remoteVideo[0].frames : 0;
      result.ourAudio = ourAudio;
      result.ourFrames = ourFrames;
      if (ourAudio > AUDIO_PACKETS && ourFrames > FRAMES && result.theirs.audioPackets > AUDIO_PACKETS &&
          result.theirs.framesDecoded > FRAMES && result.theirs.received >= MESSAGES) break;
      await sleep(250);
    }
    const stats = await tool.request({ cmd: 'stats' }, (e) => e.ev === 'stats');
    result.ourPair = ourPair(stats.json);
    if (udpBlocked) result.udpDropped = execFileSync('nft', ['list', 'table', 'inet', 'noudp'], { encoding: 'utf8' });
  });
}

function check(r, protocol) {
  const detail = JSON.stringify({ ...r, offer: undefined, answer: undefined, ours: undefined });
  assert.strictEqual(r.chromiumState, 'connected', detail);
  assert.strictEqual(r.theirs.dtlsState, 'connected', detail);
  assert.strictEqual(r.ourPair && r.ourPair.protocol, protocol, detail);
  assert.strictEqual(r.theirs.local.protocol, protocol, detail);
  assert.ok(r.fromChromium.ok && r.fromChromium.count === MESSAGES, detail);
  assert.ok(r.theirs.received >= MESSAGES, detail);
  assert.ok(r.ourAudio > AUDIO_PACKETS && r.theirs.audioPackets > AUDIO_PACKETS, detail);
  assert.ok(r.ourFrames > FRAMES && r.theirs.framesDecoded > FRAMES, detail);
}

if (process.env.BRISVEL_ICE_TCP_PEER) {
  peer(process.env.BRISVEL_ICE_TCP_PEER, process.env.BRISVEL_ICE_TCP_UDP === 'blocked');
} else {
  const skip = chromiumPcSkip();
  const run = (mode, udp) => runInLoopbackNamespace(__filename, {
    BRISVEL_ICE_TCP_PEER: mode, BRISVEL_ICE_TCP_UDP: udp, BRISVEL_PC_TCP_CANDIDATES: '1' }, 85000);

  test('UDP dropped: Chromium offers, its active TCP candidate reaches our passive one, media and data flow',
    { skip }, () => {
      const r = run('chromium-offer', 'blocked');
      check(r, 'tcp');
      assert.strictEqual(r.theirs.local.tcpType, 'active');
      assert.match(r.answer, / tcp \d+ \S+ \d+ typ host tcptype passive/);
      assert.match(r.udpDropped, /counter packets [1-9]/, 'UDP was sent and dropped');
    });

  test('UDP dropped: we offer and the call runs over TCP the same way', { skip }, () => {
    const r = run('our-offer', 'blocked');
    check(r, 'tcp');
    assert.match(r.offer, / tcp \d+ \S+ \d+ typ host tcptype passive/);
  });

  test('UDP open: the same call prefers a UDP pair over the TCP one', { skip }, () => {
    const r = run('chromium-offer', 'open');
    check(r, 'udp');
    assert.match(r.answer, /tcptype passive/);
  });
}
