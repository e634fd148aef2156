// Interop: an Opus audio call both ways between Chromium and our audio streams through our JSEP transport on
// loopback. Chromium sends a WebAudio oscillator tone; our receive stream, jitter buffer and mixer must play
// that tone, and Chromium must receive ours whole and hear it at our frequency.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { launchChromium, buildDir } = require('./pc_tool');
const { startJsonLinesPeer, chromiumPeerSkip, answerChromium } = require('./json_lines_peer');
const audioPage = require('./audio_page');

const tool = path.join(buildDir, 'test', 'audio', 'audio_chromium_peer');
const missing = chromiumPeerSkip(tool);

const CHROMIUM_TONE_HZ = 1000;
const OUR_TONE_HZ = 440;

function startPeer() {
  return startJsonLinesPeer(tool, 'BRISVEL_AUDIO_PEER_LOG');
}

// What our peer needs from Chromium's offer.
function parseOffer(sdp) {
  const line = (re) => { const m = sdp.match(re); return m ? m[1] : undefined; };
  const candidates = [...sdp.matchAll(/a=candidate:(\S+) (\d) (udp|UDP) (\d+) (127\.0\.0\.1) (\d+) typ host/g)]
    .map((m) => ({ foundation: m[1], component: Number(m[2]), protocol: 'udp', priority: Number(m[4]),
      ip: m[5], port: Number(m[6]), type: 'local' }));
  return {
    ufrag: line(/a=ice-ufrag:(\S+)/), pwd: line(/a=ice-pwd:(\S+)/), fingerprint: line(/a=fingerprint:(.+?)\r?\n/),
    setup: line(/a=setup:(\S+)/), mid: line(/a=mid:(\S+)/), opus: Number(line(/a=rtpmap:(\d+) opus\/48000\/2/)),
    ssrc: Number(line(/a=ssrc:(\d+) /)), candidates,
  };
}

function answerSdp(offer, local) {
  const pt = offer.opus;
  const lines = ['v=0', 'o=- 4611731400430051337 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE ' + offer.mid,
    'a=msid-semantic: WMS brisvel', 'm=audio 9 UDP/TLS/RTP/SAVPF ' + pt, 'c=IN IP4 0.0.0.0',
    'a=rtcp:9 IN IP4 0.0.0.0', 'a=ice-ufrag:' + local.ufrag, 'a=ice-pwd:' + local.pwd,
    'a=fingerprint:' + local.fingerprint, 'a=setup:' + local.setup, 'a=mid:' + offer.mid,
    'a=sendrecv', 'a=msid:brisvel tone', 'a=rtcp-mux', 'a=rtpmap:' + pt + ' opus/48000/2',
    'a=fmtp:' + pt + ' minptime=10;useinbandfec=1', 'a=ssrc:' + local.ssrc + ' cname:brisvel'];
  for (const c of local.candidates) {
    lines.push(`a=candidate:${c.foundation} ${c.component} udp ${c.priority} ${c.ip} ${c.port} typ host`);
  }
  lines.push('a=end-of-candidates');
  return lines.join('\r\n') + '\r\n';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('Opus both ways: each side plays the other\'s tone', { skip: missing || false, timeout: 90000 }, async () => {
  const chromium = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  const peer = startPeer();
  try {
    const { page } = chromium;
    await page.evaluate(audioPage.source);
    const offerSdp = await page.evaluate(async (toneHz) => {
      const track = await window.toneTrack(toneHz);
      const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      pc.addTransceiver(track, { direction: 'sendrecv', streams: [new MediaStream([track])] });
      // Our stream into an analyser.
      pc.ontrack = (e) => window.playAudio(e.track);
      await pc.setLocalDescription();
      await new Promise((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r(); });
      return pc.localDescription.sdp;
    }, CHROMIUM_TONE_HZ);
    const offer = parseOffer(offerSdp);
    assert.ok(offer.opus > 0 && offer.ssrc > 0 && offer.candidates.length > 0, offerSdp);
    const local = await answerChromium(peer, page, { ...offer, toneHz: OUR_TONE_HZ }, (ours) => answerSdp(offer, ours));

    // Three seconds of audio both ways: the jitter buffers settle and the last second is clean. Chromium's
    // first audio RTCP may come a little later; wait for it (bounded) rather than for a fixed time.
    await sleep(3000);
    let ours = await peer.stats();
    for (let i = 0; i < 16 && !(ours.receive && ours.receive.senderReport && ours.send.reportBlocks > 0); ++i) {
      await sleep(500);
      ours = await peer.stats();
    }
    const theirs = await page.evaluate(async () => {
      const out = {};
      (await window.pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'audio') {
          out.packetsReceived = s.packetsReceived; out.packetsLost = s.packetsLost;
          out.totalAudioEnergy = s.totalAudioEnergy; out.concealedSamples = s.concealedSamples;
          out.totalSamplesReceived = s.totalSamplesReceived; out.ssrc = s.ssrc;
        }
        if (s.type === 'outbound-rtp' && s.kind === 'audio') out.packetsSent = s.packetsSent;
        if (s.type === 'remote-inbound-rtp' && s.kind === 'audio') {
          out.remoteLost = s.packetsLost; out.rtt = s.roundTripTime;
        }
      });
      const peak = window.peakFrequency();
      if (peak) Object.assign(out, { peakHz: peak.hz, peakDb: peak.db });
      return out;
    });
    const figures = JSON.stringify({ ours, theirs });
    if (process.env.BRISVEL_AUDIO_PEER_LOG) console.log(figures);

    // We play Chromium's tone, decoded from real packets with nothing lost or malformed on loopback.
    assert.ok(ours.rtpIn > 100 && ours.receive.packets > 100, figures);
    assert.strictEqual(ours.receive.codec, 'opus', figures);
    assert.strictEqual(ours.receive.lost, 0, figures);
    assert.strictEqual(ours.malformed, 0, figures);
    assert.strictEqual(ours.unknownSsrc, 0, figures);
    assert.ok(Math.abs(ours.peakHz - CHROMIUM_TONE_HZ) <= 5, figures);
    assert.ok(ours.rms > 500, figures);
    assert.strictEqual(ours.failedPulls, 0, figures);
    // Chromium receives ours whole and hears energy at our frequency; our reports reached it.
    assert.strictEqual(theirs.ssrc, local.ssrc, figures);
    assert.ok(theirs.packetsReceived > 100, figures);
    assert.strictEqual(theirs.packetsLost, 0, figures);
    assert.ok(theirs.totalAudioEnergy > 0, figures);
    assert.ok(Math.abs(theirs.peakHz - OUR_TONE_HZ) <= 5, figures);
    assert.ok(ours.receive.senderReport && ours.send.reportBlocks > 0, figures);
  } finally {
    await peer.close();
    await chromium.close();
  }
});
