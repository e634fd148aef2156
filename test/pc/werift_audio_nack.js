// werift as an ICE-lite answerer that sends Opus to our peer connection (test/pc/pc_peer): ffmpeg encodes a
// tone, werift sends its packets every 20 ms with a CSRC naming the publishing peer, holds back some of
// them, and answers our NACKs for those with the held packets. Prints "RESULT {...}": what werift sent and
// held back, the NACKs it got, and our receive stream's view.
'use strict';
const path = require('path');
const fs = require('fs');
const os = require('os');
const { execFileSync } = require('child_process');
const { requirePeer } = require('../service/lib/peer_modules');
const { loopbackOpusPeerConnection, until } = require('../service/lib/werift_transport');

const werift = requirePeer('werift');
const { startPcPeer } = require(path.join(__dirname, '..', 'node', 'pc_tool'));

const PEER_ID = 4242;
const PACKETS = 200;          // 4 s
const HELD = new Set([30, 31, 90, 150]);

// The audio packets of an Ogg Opus file (RFC 7845), after its two header packets.
function oggOpusPackets(file) {
  const data = fs.readFileSync(file);
  const packets = [];
  let partial = [];
  for (let at = 0; at + 27 <= data.length;) {
    if (data.toString('latin1', at, at + 4) !== 'OggS') throw new Error('not an Ogg page at ' + at);
    const segments = data[at + 26];
    let body = at + 27 + segments;
    for (let i = 0; i < segments; ++i) {
      const len = data[at + 27 + i];
      partial.push(data.subarray(body, body + len));
      body += len;
      if (len < 255) {
        packets.push(Buffer.concat(partial));
        partial = [];
      }
    }
    at = body;
  }
  return packets.slice(2);
}

(async () => {
  const result = { sent: 0, held: [...HELD].length, nacks: 0, nacked: [], resent: 0 };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'werift-opus-'));
  const tool = startPcPeer();
  const pc = loopbackOpusPeerConnection();
  try {
    const ogg = path.join(dir, 'tone.ogg');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      'sine=frequency=600:sample_rate=48000:duration=5', '-ac', '2', '-c:a', 'libopus', '-b:a', '32k',
      '-frame_duration', '20', '-f', 'ogg', ogg]);
    const opus = oggOpusPackets(ogg);
    if (opus.length < PACKETS) throw new Error('ffmpeg made ' + opus.length + ' packets');

    tool.send({ cmd: 'audio' });
    await tool.wait((e) => e.ev === 'audio-added' || e.ev === 'error');
    const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
    if (offer.ev !== 'offer') throw new Error(JSON.stringify(offer));
    result.offeredNack = /a=rtcp-fb:\d+ nack\r?\n/.test(offer.sdp.split('m=audio')[1] || '');
    await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
    const transceiver = pc.getTransceivers().find((t) => t.kind === 'audio');
    transceiver.setDirection('sendrecv');
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise((r) => setTimeout(r, 300));
    const answer = pc.localDescription.sdp;
    result.answeredNack = /a=rtcp-fb:\d+ nack\r?\n/.test(answer.split('m=audio')[1] || '');
    const set = await tool.request({ cmd: 'remote-answer', sdp: answer }, (e) => e.ev === 'set-remote');
    if (!set.ok) throw new Error(JSON.stringify(set));
    await until(() => pc.connectionState === 'connected', 20000);

    const sender = transceiver.sender;
    const base = 1000;
    const packets = [];
    for (let i = 0; i < PACKETS; ++i) {
      packets.push(new werift.RtpPacket(new werift.RtpHeader({
        sequenceNumber: (base + i) & 0xffff, timestamp: i * 960, marker: i === 0, csrc: [PEER_ID], csrcLength: 1,
      }), opus[i]));
    }
    // werift adds its own offset to the numbers it sends (in place): held packets are keyed by the number
    // they would have gone out with, and resent as they are.
    const held = new Map();
    sender.onGenericNack.subscribe((feedback) => {
      ++result.nacks;
      for (const seq of feedback.lost) {
        result.nacked.push(seq);
        const packet = held.get(seq);
        if (!packet) continue;
        held.delete(seq);
        ++result.resent;
        sender.sendRtp(packet.clone());
      }
    });
    const t0 = Date.now();
    for (let i = 0; i < PACKETS; ++i) {
      const wait = t0 + i * 20 - Date.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      const packet = packets[i];
      if (HELD.has(i)) {
        held.set((packet.header.sequenceNumber + sender.seqOffset) & 0xffff, packet);
        continue;
      }
      await sender.sendRtp(packet.clone());
      ++result.sent;
    }
    await new Promise((r) => setTimeout(r, 1000));
    const media = await tool.request({ cmd: 'media-stats' }, (e) => e.ev === 'media-stats');
    const audio = (media.sections || []).find((s) => s.kind === 'audio');
    result.receive = audio && audio.receive && audio.receive[0];
    result.playout = media.playout;
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.toolExit = await tool.close();
    await pc.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log('RESULT ' + JSON.stringify(result));
  process.exit(0);
})();
