// werift as an ICE-lite answerer that receives our Opus (test/pc/pc_peer) and plays the receiver whose reports
// it writes itself: its own report loop stays off, and it sends receiver reports with a chosen loss and, from
// our sender reports, a chosen round trip. It records every RTP packet of our audio SSRC, so each of our
// proactive resends shows as a repeated sequence number, with its distance to the newest one before it.
// Prints "RESULT {...}": the repeats seen in each phase.
'use strict';
const path = require('path');
const { requirePeer } = require('../service/lib/peer_modules');
const { loopbackOpusPeerConnection, until } = require('../service/lib/werift_transport');

const werift = requirePeer('werift');
const { startPcPeer } = require(path.join(__dirname, '..', 'node', 'pc_tool'));

const ROUND_TRIP_MS = 300;
// The sending path makes the resends only while no FEC side has taken them over.
process.env.BRISVEL_PC_PEER_TUNING = 'enable_audio_allocate_bitrate=false;audio_active_nack_on_fec=false';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  const result = { phases: {} };
  const tool = startPcPeer();
  const pc = loopbackOpusPeerConnection();
  try {
    tool.send({ cmd: 'audio' });
    await tool.wait((e) => e.ev === 'audio-added' || e.ev === 'error');
    const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
    if (offer.ev !== 'offer') throw new Error(JSON.stringify(offer));
    await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
    const transceiver = pc.getTransceivers().find((t) => t.kind === 'audio');
    transceiver.setDirection('recvonly');
    const receiver = transceiver.receiver;
    // Its loop starts at the first packet unless it counts as running already.
    receiver.rtcpRunning = true;

    // Our audio SSRC's packets: sequence numbers unwrapped, the highest so far, and each repeat's distance.
    let ssrc = null;
    let first = null;
    let highest = null;
    const seen = new Set();
    let repeats = [];
    const handle = receiver.handleRTP.bind(receiver);
    receiver.handleRTP = (packet, extensions, track) => {
      if (ssrc === null) ssrc = packet.header.ssrc;
      if (packet.header.ssrc === ssrc) {
        let seq = packet.header.sequenceNumber;
        if (highest !== null) {
          // Unwrap against the highest so far.
          seq = highest + ((((seq - highest) & 0xffff) + 0x8000) & 0xffff) - 0x8000;
        }
        if (first === null) first = seq;
        if (seen.has(seq)) repeats.push(highest - seq);
        seen.add(seq);
        if (highest === null || seq > highest) highest = seq;
      }
      handle(packet, extensions, track);
    };

    await pc.setLocalDescription(await pc.createAnswer());
    await sleep(300);
    const set = await tool.request({ cmd: 'remote-answer', sdp: pc.localDescription.sdp }, (e) => e.ev === 'set-remote');
    if (!set.ok) throw new Error(JSON.stringify(set));
    await until(() => pc.connectionState === 'connected', 20000);
    await until(() => highest !== null && highest - first > 20, 10000);

    // A report with a loss share over the packets since the last one; the round trip through the delay since
    // our last sender report, told short by ROUND_TRIP_MS.
    let lost = 0;
    let reportedHighest = highest;
    const report = async (share) => {
      const expected = highest - reportedHighest;
      lost += Math.round(expected * share);
      reportedHighest = highest;
      let lsr = 0;
      let dlsr = 0;
      if (receiver.lastSRtimestamp[ssrc]) {
        lsr = receiver.lastSRtimestamp[ssrc];
        const delaySeconds = Date.now() / 1000 - receiver.receiveLastSRTimestamp[ssrc] - ROUND_TRIP_MS / 1000;
        dlsr = Math.max(0, Math.floor(delaySeconds * 65536));
      }
      const info = new werift.RtcpReceiverInfo({
        ssrc, fractionLost: Math.min(255, Math.round(share * 256)), packetsLost: lost,
        highestSequence: highest >>> 0, jitter: 0, lsr, dlsr,
      });
      await receiver.dtlsTransport.sendRtcp([new werift.RtcpRrPacket({ ssrc: receiver.rtcpSsrc, reports: [info] })]);
    };
    const phase = async (name, ms) => {
      repeats = [];
      const from = highest;
      await sleep(ms);
      result.phases[name] = { packets: highest - from, repeats: [...repeats] };
    };

    // No report yet: nothing is resent.
    await phase('unreported', 1500);
    // Our first sender report, so that the reports carry a round trip (audio reports come every 5 s).
    await until(() => receiver.lastSRtimestamp[ssrc] !== undefined, 15000);
    await sleep(ROUND_TRIP_MS + 100);
    await report(0);  // Where the loss measurement starts.
    await sleep(400);
    // 5 % with a long round trip: level 1. The window counts whole packets, so the share must stay clear of the
    // 10 % step whatever the packet count since the last report (8 % of 19 rounded to 2 lost, over it).
    await report(0.05);
    await phase('level1', 1500);
    await report(0.5);  // Half lost: level 3.
    await phase('level3', 1500);
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.toolExit = await tool.close();
    await pc.close();
  }
  console.log('RESULT ' + JSON.stringify(result));
  process.exit(0);
})();
