// Interop: Chromium sends video to our receive-only webrtc::Call through our JSEP transport on loopback.
// Chromium must take our RTCP (receiver reports give it a round-trip time, nothing is counted as lost or
// bad) and must follow our transport-wide feedback: its estimate climbs while the feedback shows a clear
// link and falls once the feedback's arrival times show a queue building up.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { launchChromium, buildDir } = require('./pc_tool');
const { startJsonLinesPeer, chromiumPeerSkip, answerChromium } = require('./json_lines_peer');

const tool = path.join(buildDir, 'test', 'call', 'call_chromium_peer');
const missing = chromiumPeerSkip(tool);

function startPeer() {
  return startJsonLinesPeer(tool, 'BRISVEL_CALL_PEER_LOG');
}

// What our peer needs from Chromium's offer.
function parseOffer(sdp) {
  const line = (re) => { const m = sdp.match(re); return m ? m[1] : undefined; };
  const vp8 = Number(line(/a=rtpmap:(\d+) VP8\/90000/));
  const rtx = Number(line(new RegExp('a=fmtp:(\\d+) apt=' + vp8 + '\\r?\\n')));
  const group = sdp.match(/a=ssrc-group:FID (\d+) (\d+)/);
  const ssrc = group ? Number(group[1]) : Number(line(/a=ssrc:(\d+) /));
  const rtxSsrc = group ? Number(group[2]) : 0;
  const candidates = [...sdp.matchAll(/a=candidate:(\S+) (\d) (udp|UDP) (\d+) (127\.0\.0\.1) (\d+) typ host/g)]
    .map((m) => ({ foundation: m[1], component: Number(m[2]), protocol: 'udp', priority: Number(m[4]),
      ip: m[5], port: Number(m[6]), type: 'local' }));
  return {
    ufrag: line(/a=ice-ufrag:(\S+)/), pwd: line(/a=ice-pwd:(\S+)/), fingerprint: line(/a=fingerprint:(.+?)\r?\n/),
    setup: line(/a=setup:(\S+)/), mid: line(/a=mid:(\S+)/), vp8, rtx, ssrc, rtxSsrc, candidates,
    twccId: Number(line(/a=extmap:(\d+) http:\/\/www\.ietf\.org\/id\/draft-holmer-rmcat-transport-wide-cc-extensions-01/)),
  };
}

function answerSdp(offer, local) {
  const lines = ['v=0', 'o=- 4611731400430051336 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE ' + offer.mid,
    'a=msid-semantic: WMS', 'm=video 9 UDP/TLS/RTP/SAVPF ' + offer.vp8 + ' ' + offer.rtx, 'c=IN IP4 0.0.0.0',
    'a=rtcp:9 IN IP4 0.0.0.0', 'a=ice-ufrag:' + local.ufrag, 'a=ice-pwd:' + local.pwd,
    'a=fingerprint:' + local.fingerprint, 'a=setup:' + local.setup, 'a=mid:' + offer.mid,
    'a=extmap:' + offer.twccId + ' http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01',
    'a=recvonly', 'a=rtcp-mux', 'a=rtpmap:' + offer.vp8 + ' VP8/90000', 'a=rtcp-fb:' + offer.vp8 + ' transport-cc',
    'a=rtpmap:' + offer.rtx + ' rtx/90000', 'a=fmtp:' + offer.rtx + ' apt=' + offer.vp8];
  for (const c of local.candidates) {
    lines.push(`a=candidate:${c.foundation} ${c.component} udp ${c.priority} ${c.ip} ${c.port} typ host`);
  }
  lines.push('a=end-of-candidates');
  return lines.join('\r\n') + '\r\n';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('Chromium takes our RTCP and follows our transport-wide feedback', { skip: missing || false, timeout: 120000 },
  async () => {
    const chromium = await launchChromium();
    const peer = startPeer();
    try {
      const { page } = chromium;
      const offerSdp = await page.evaluate(async () => {
        const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
        const s = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } });
        pc.addTransceiver(s.getVideoTracks()[0], { direction: 'sendonly' });
        await pc.setLocalDescription();
        await new Promise((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r(); });
        return pc.localDescription.sdp;
      });
      const offer = parseOffer(offerSdp);
      assert.ok(offer.twccId > 0 && offer.ssrc > 0 && offer.candidates.length > 0, offerSdp);
      const local = await answerChromium(peer, page, { ...offer }, (ours) => answerSdp(offer, ours));

      const chromeStats = () => page.evaluate(async () => {
        const out = {};
        (await window.pc.getStats()).forEach((s) => {
          if (s.type === 'candidate-pair' && s.nominated) out.available = s.availableOutgoingBitrate;
          if (s.type === 'remote-inbound-rtp') {
            out.rtt = s.roundTripTime; out.rttMeasurements = s.roundTripTimeMeasurements;
            out.lost = s.packetsLost; out.fractionLost = s.fractionLost;
          }
          if (s.type === 'outbound-rtp') { out.bytesSent = s.bytesSent; out.packetsSent = s.packetsSent; out.nack = s.nackCount; }
        });
        return out;
      });

      // A clear link: the estimate climbs from the start rate.
      const series = [];
      for (let i = 0; i < 12; ++i) {
        await sleep(1000);
        series.push(await chromeStats());
      }
      const before = series[series.length - 1];
      const ours = await peer.stats();
      assert.ok(ours.rtp > 200 && ours.delivered > 200, JSON.stringify(ours));
      assert.ok(ours.feedback > 20 && ours.receiverReports > 5, JSON.stringify(ours));
      assert.strictEqual(ours.malformed, 0, JSON.stringify(ours));
      assert.strictEqual(ours.unknownSsrc, 0, JSON.stringify(ours));
      // Our receiver reports: Chromium measured round trips and counts nothing lost on loopback.
      assert.ok(before.rttMeasurements > 3 && before.rtt >= 0 && before.rtt < 0.5, JSON.stringify(before));
      assert.strictEqual(before.lost, 0, JSON.stringify(before));
      assert.strictEqual(before.fractionLost, 0, JSON.stringify(before));
      // Chromium's video source is small and its estimate stays near what it can use (application limited), so
      // the climb is measured against the 300 kbit/s start rate (unloaded it probes to megabits at once).
      assert.ok(Math.min(...series.slice(-3).map((s) => s.available)) > 450000, JSON.stringify(series));

      // Our feedback now reports a queue growing: arrivals spread out to two thirds of the send rate.
      peer.send({ cmd: 'congest', factor: 1.5 });
      const after = [];
      for (let i = 0; i < 8; ++i) {
        await sleep(1000);
        after.push(await chromeStats());
      }
      const low = Math.min(...after.map((s) => s.available));
      if (process.env.BRISVEL_CALL_PEER_LOG) console.log(JSON.stringify({ series, after }));
      assert.ok(low < before.available * 0.7, JSON.stringify({ before, after }));
    } finally {
      await peer.close();
      await chromium.close();
    }
  });
