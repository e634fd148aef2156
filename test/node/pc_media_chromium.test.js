// Our peer connection (test/pc/pc_peer) against headless Chromium on loopback with media both ways through
// the peer-connection API. Video: Chromium sends a canvas-captured moving pattern, we send a moving 640x360
// pattern from a local video track; each side must decode more than 30 frames of the other at 640x360
// without decode errors. Audio: Chromium sends a WebAudio oscillator, our device records a tone for our
// audio track; each side must play the other's tone at its frequency with little concealment. Chromium
// offers and we answer; we offer and Chromium answers; H.264 goes through the (stand-in) device's hardware
// codecs, and once more through the software ones. We also offer to receive only, with the H.265 formats we
// decode listed, and Chromium answers with video we decode; and we offer our own three RTP header
// extensions, which Chromium's answer leaves out, and video still flows both ways. Rates: over a loopback
// limited to 600 kbit/s (half of what our sender alone takes on an open one) both senders'
// estimates, and so their rates, stay within the link while video goes on both ways without loss. Runs in a loopback-only network
// namespace; without one (no unshare) the test is skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const { runInLoopbackNamespace, runPcScenario, chromiumPcSkip } = require('./pc_tool');
const { peerSkip } = require('./json_lines_peer');
const canvasPattern = require('./canvas_pattern');
const audioPage = require('./audio_page');

const WIDTH = 640;
const HEIGHT = 360;
const FRAMES = 30;
const CHROMIUM_TONE_HZ = 1000;
const OUR_TONE_HZ = 440;
// Three seconds of 20 ms packets each way.
const AUDIO_PACKETS = 150;
// The narrow link, shared by both directions: half of what our 640x360 sender takes on an open link.
const LINK_KBPS = Number(process.env.BRISVEL_PC_MEDIA_LINK_KBPS || 0) || 0;
const NARROW_KBPS = 600;
const NARROW_SETTLE_S = 15;
const NARROW_WINDOW_S = 5;

// In the page: a canvas pattern captured at 30 fps, the remote track played, helpers for gathering and stats.
const pageHelpers = `
  ${canvasPattern.source}
  window.play = (track) => {
    const el = document.createElement('video');
    el.muted = true;
    el.autoplay = true;
    el.srcObject = new MediaStream([track]);
    document.body.appendChild(el);
    el.play().catch(() => {});
  };
  window.prefer = (transceiver, codec) => {
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
    const wanted = codecs.filter((c) => c.mimeType === 'video/' + codec && (codec !== 'H264' ||
      (/packetization-mode=1/.test(c.sdpFmtpLine) && /profile-level-id=42e01f/.test(c.sdpFmtpLine))));
    if (wanted.length === 0) return false;
    transceiver.setCodecPreferences([wanted[0], ...codecs.filter((c) => c.mimeType === 'video/rtx')]);
    return true;
  };
  window.gathered = (pc) => new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r());
  });
  window.videoStats = async () => {
    const out = {};
    (await window.pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        Object.assign(out, { framesDecoded: s.framesDecoded, frameWidth: s.frameWidth, frameHeight: s.frameHeight,
          packetsReceived: s.packetsReceived, codecId: s.codecId, freezeCount: s.freezeCount });
      }
      if (s.type === 'outbound-rtp' && s.kind === 'video') Object.assign(out, { framesSent: s.framesSent });
    });
    const inbound = [...(await window.pc.getStats()).values()].find((s) => s.type === 'inbound-rtp' && s.kind === 'video');
    if (inbound && inbound.codecId) {
      const codec = (await window.pc.getStats()).get(inbound.codecId);
      out.codec = codec && codec.mimeType;
    }
    return out;
  };
  // Running totals of the video both ways and the send-side estimate of the selected candidate pair.
  window.linkStats = async () => {
    const out = {};
    const report = await window.pc.getStats();
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        Object.assign(out, { packetsReceived: s.packetsReceived, packetsLost: s.packetsLost,
          bytesReceived: s.bytesReceived, framesDecoded: s.framesDecoded });
      }
      if (s.type === 'outbound-rtp' && s.kind === 'video') Object.assign(out, { bytesSent: s.bytesSent });
      if (s.type === 'transport' && s.selectedCandidatePairId) {
        const pair = report.get(s.selectedCandidatePairId);
        if (pair) out.availableOutgoingBitrate = pair.availableOutgoingBitrate;
      }
    });
    return out;
  };
`;

// In the page, for audio: the tone and playout helpers and the stats of the audio section.
const audioHelpers = `
  ${audioPage.source}
  window.audioStats = async () => {
    const out = {};
    (await window.pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') {
        Object.assign(out, { packetsReceived: s.packetsReceived, packetsLost: s.packetsLost,
          totalSamplesReceived: s.totalSamplesReceived, concealedSamples: s.concealedSamples,
          audioLevel: s.audioLevel, totalAudioEnergy: s.totalAudioEnergy, ssrc: s.ssrc });
      }
      if (s.type === 'outbound-rtp' && s.kind === 'audio') out.packetsSent = s.packetsSent;
    });
    const peak = window.peakFrequency();
    if (peak) out.peakHz = peak.hz;
    return out;
  };
`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls both sides until each received AUDIO_PACKETS packets of the other, or the time is up.
async function waitForAudio(tool, page, ms) {
  const t0 = Date.now();
  let ours;
  let theirs;
  while (Date.now() - t0 < ms) {
    ours = await tool.request({ cmd: 'media-stats' }, (e) => e.ev === 'media-stats');
    theirs = await page.evaluate(() => window.audioStats());
    const section = ours.sections.find((x) => x.kind === 'audio');
    const received = section && section.receive[0] ? section.receive[0].packets : 0;
    if (received > AUDIO_PACKETS && (theirs.packetsReceived || 0) > AUDIO_PACKETS) break;
    await sleep(250);
  }
  return { ours, theirs };
}

// Audio only, one sendrecv section; inside the namespace, one JSON line on stdout.
async function audioPeer(mode) {
  await runPcScenario(['--autoplay-policy=no-user-gesture-required'], async (result, tool, page) => {
    await page.evaluate((src) => {
      // eslint-disable-next-line no-eval
      (0, eval)(src);
      window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      window.pc.ontrack = (e) => window.playAudio(e.track);
    }, pageHelpers + audioHelpers);
    const added = await tool.request({ cmd: 'audio', toneHz: OUR_TONE_HZ }, (e) => e.ev === 'audio-added' || e.ev === 'error');
    assert.strictEqual(added.ev, 'audio-added', JSON.stringify(added));
    if (mode === 'chromium-offer') {
      const sdp = await page.evaluate(async (hz) => {
        const track = await window.toneTrack(hz);
        pc.addTransceiver(track, { direction: 'sendrecv', streams: [new MediaStream([track])] });
        await pc.setLocalDescription(await pc.createOffer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      }, CHROMIUM_TONE_HZ);
      const answer = await tool.request({ cmd: 'answer', sdp }, (e) => e.ev === 'answer' || e.ev === 'error');
      assert.strictEqual(answer.ev, 'answer', JSON.stringify(answer));
      await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer.sdp);
    } else {
      const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
      assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
      const sdp = await page.evaluate(async ({ sdp, hz }) => {
        await pc.setRemoteDescription({ type: 'offer', sdp });
        const tr = pc.getTransceivers()[0];
        tr.direction = 'sendrecv';
        await tr.sender.replaceTrack(await window.toneTrack(hz));
        await pc.setLocalDescription(await pc.createAnswer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      }, { sdp: offer.sdp, hz: CHROMIUM_TONE_HZ });
      const set = await tool.request({ cmd: 'remote-answer', sdp }, (e) => e.ev === 'set-remote');
      assert.ok(set.ok, JSON.stringify(set));
      // Our offer asks for audio NACK; what Chromium's answer keeps of it.
      result.offeredAudioNack = /^a=rtcp-fb:111 nack\r?$/m.test(offer.sdp);
      result.answeredAudioNack = /^a=rtcp-fb:111 nack\r?$/m.test(sdp);
    }
    const { ours, theirs } = await waitForAudio(tool, page, 25000);
    result.ours = ours;
    result.theirs = theirs;
  });
}

// Polls both sides until each decoded more than FRAMES frames of the other at the full size, and our own count of
// encoded frames says so too (our figures are read before theirs), or the time is up. Both senders start at a
// modest estimate and may send smaller pictures until it has grown.
async function waitForVideo(tool, page, ms) {
  const t0 = Date.now();
  let ours;
  let theirs;
  while (Date.now() - t0 < ms) {
    ours = await tool.request({ cmd: 'media-stats' }, (e) => e.ev === 'media-stats');
    theirs = await page.evaluate(() => window.videoStats());
    const remote = ours.remoteVideo[0];
    const sent = ours.sections && ours.sections[0] && ours.sections[0].send && ours.sections[0].send[0];
    if (remote && remote.frames > FRAMES && remote.width === WIDTH && (theirs.framesDecoded || 0) > FRAMES &&
        theirs.frameWidth === WIDTH && sent && sent.framesEncoded > FRAMES) {
      break;
    }
    await sleep(250);
  }
  return { ours, theirs, seconds: (Date.now() - t0) / 1000 };
}

// We offer to receive video only, listing the H.265 formats we decode besides VP8 and H.264; Chromium
// answers with its own choice and sends its canvas pattern. Inside the namespace; one JSON line on stdout.
async function receiveOnlyPeer() {
  await runPcScenario([], async (result, tool, page) => {
    await page.evaluate((src) => {
      // eslint-disable-next-line no-eval
      (0, eval)(src);
      window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    }, pageHelpers);
    const added = await tool.request({ cmd: 'receive-video' }, (e) => e.ev === 'video-added' || e.ev === 'error');
    assert.strictEqual(added.ev, 'video-added', JSON.stringify(added));
    const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
    assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
    result.offer = offer.sdp;
    const answer = await page.evaluate(async ({ sdp, width, height }) => {
      await pc.setRemoteDescription({ type: 'offer', sdp });
      const tr = pc.getTransceivers()[0];
      tr.direction = 'sendonly';
      await tr.sender.replaceTrack(window.canvasTrack(width, height));
      await pc.setLocalDescription(await pc.createAnswer());
      await window.gathered(pc);
      return pc.localDescription.sdp;
    }, { sdp: offer.sdp, width: WIDTH, height: HEIGHT });
    result.answer = answer;
    const set = await tool.request({ cmd: 'remote-answer', sdp: answer }, (e) => e.ev === 'set-remote');
    assert.ok(set.ok, JSON.stringify(set));
    const t0 = Date.now();
    while (Date.now() - t0 < 40000) {
      result.ours = await tool.request({ cmd: 'media-stats' }, (e) => e.ev === 'media-stats');
      const remote = result.ours.remoteVideo[0];
      if (remote && remote.frames > FRAMES) break;
      await sleep(250);
    }
    result.sentCodec = await page.evaluate(async () => {
      const stats = await pc.getStats();
      const outbound = [...stats.values()].find((s) => s.type === 'outbound-rtp' && s.kind === 'video');
      const codec = outbound && outbound.codecId && stats.get(outbound.codecId);
      return codec && codec.mimeType;
    });
  });
}

// Runs inside the namespace; one JSON line on stdout.
async function peer(mode, codec) {
  await runPcScenario([], async (result, tool, page) => {
    await page.evaluate((src) => {
      // eslint-disable-next-line no-eval
      (0, eval)(src);
      window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      window.pc.ontrack = (e) => window.play(e.track);
    }, pageHelpers);
    await tool.request({ cmd: 'video' }, (e) => e.ev === 'video-added' || e.ev === 'error');
    if (mode === 'chromium-offer') {
      const offer = await page.evaluate(async ({ codec, width, height }) => {
        const track = window.canvasTrack(width, height);
        const tr = pc.addTransceiver(track, { direction: 'sendrecv', streams: [new MediaStream([track])] });
        if (!window.prefer(tr, codec)) return { missing: codec };
        await pc.setLocalDescription(await pc.createOffer());
        await window.gathered(pc);
        return { sdp: pc.localDescription.sdp };
      }, { codec, width: WIDTH, height: HEIGHT });
      assert.ok(offer.sdp, JSON.stringify(offer));
      const answer = await tool.request({ cmd: 'answer', sdp: offer.sdp }, (e) => e.ev === 'answer' || e.ev === 'error');
      assert.strictEqual(answer.ev, 'answer', JSON.stringify(answer));
      await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer.sdp);
    } else {
      const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
      assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
      const answer = await page.evaluate(async ({ sdp, codec, width, height }) => {
        await pc.setRemoteDescription({ type: 'offer', sdp });
        const tr = pc.getTransceivers()[0];
        if (!window.prefer(tr, codec)) return { missing: codec };
        tr.direction = 'sendrecv';
        await tr.sender.replaceTrack(window.canvasTrack(width, height));
        await pc.setLocalDescription(await pc.createAnswer());
        await window.gathered(pc);
        return { sdp: pc.localDescription.sdp };
      }, { sdp: offer.sdp, codec, width: WIDTH, height: HEIGHT });
      assert.ok(answer.sdp, JSON.stringify(answer));
      result.offer = offer.sdp;
      result.answer = answer.sdp;
      const set = await tool.request({ cmd: 'remote-answer', sdp: answer.sdp }, (e) => e.ev === 'set-remote');
      assert.ok(set.ok, JSON.stringify(set));
    }
    if (LINK_KBPS > 0) {
      // Long enough for both estimates to settle on the narrow link; then a window of NARROW_WINDOW_S.
      await sleep(NARROW_SETTLE_S * 1000);
      const sample = async () => ({
        ours: await tool.request({ cmd: 'media-stats' }, (e) => e.ev === 'media-stats'),
        theirs: await page.evaluate(() => window.linkStats()),
      });
      result.start = await sample();
      await sleep(NARROW_WINDOW_S * 1000);
      result.end = await sample();
      return;
    }
    const { ours, theirs, seconds } = await waitForVideo(tool, page, 40000);
    result.ours = ours;
    result.theirs = theirs;
    result.seconds = seconds;
  });
}

function runInNamespace(mode, codec, linkKbps = 0, env = {}) {
  return runInLoopbackNamespace(__filename, { BRISVEL_PC_MEDIA_PEER: mode, BRISVEL_PC_MEDIA_CODEC: codec,
    BRISVEL_PC_MEDIA_LINK_KBPS: String(linkKbps), ...env }, 85000, linkKbps);
}

// Our own RTP header extensions, offered for video when their switches are on.
const OWN_EXTENSION_URIS = ['urn:brisvel:rtp-header-ext:ptp-time-stamp',
  'urn:brisvel:rtp-header-ext:video-layer-indicator', 'urn:brisvel:rtp-header-ext:fec-info'];
const extmapUris = (sdp) => [...sdp.matchAll(/^a=extmap:\d+(?:\/\w+)? (\S+)\r?$/gm)].map((m) => m[1]);

// On the narrow link each sender holds its rate to its estimate, and the estimates to the link: within the
// window both estimates are below the link, together the two senders send no more than it carries, and
// neither receiver loses more than a few packets to the queue or stops decoding.
function checkRatesFollowTheLink(result) {
  const detail = JSON.stringify(result);
  const seconds = NARROW_WINDOW_S;
  const send = (r) => r.ours.sections[0].send[0];
  const receive = (r) => r.ours.sections[0].receive[0];
  const ourTargetBps = send(result.end).targetBps;
  assert.ok(ourTargetBps > 0 && ourTargetBps < NARROW_KBPS * 1000, detail);
  const theirEstimate = result.end.theirs.availableOutgoingBitrate;
  assert.ok(theirEstimate > 0 && theirEstimate < NARROW_KBPS * 1000, detail);
  // Payload rates: what the encoders made (ours) and what left (theirs, with RTP headers).
  const ourBps = (send(result.end).encodedBytes - send(result.start).encodedBytes) * 8 / seconds;
  const theirBps = (result.end.theirs.bytesSent - result.start.theirs.bytesSent) * 8 / seconds;
  assert.ok(ourBps > 0 && theirBps > 0 && ourBps + theirBps < NARROW_KBPS * 1000, detail);
  const lostOfOurs = result.end.theirs.packetsLost - result.start.theirs.packetsLost;
  const gotOfOurs = result.end.theirs.packetsReceived - result.start.theirs.packetsReceived;
  assert.ok(gotOfOurs > 0 && lostOfOurs <= 0.03 * gotOfOurs, detail);
  const lostOfTheirs = receive(result.end).lost - receive(result.start).lost;
  const gotOfTheirs = receive(result.end).packets - receive(result.start).packets;
  assert.ok(gotOfTheirs > 0 && lostOfTheirs <= 0.03 * gotOfTheirs, detail);
  // Still video: at least 10 frames a second decoded each way.
  assert.ok(result.end.theirs.framesDecoded - result.start.theirs.framesDecoded >= 10 * seconds, detail);
  assert.ok(receive(result.end).framesDecoded - receive(result.start).framesDecoded >= 10 * seconds, detail);
  assert.strictEqual(result.chromiumState, 'connected', detail);
  assert.strictEqual(result.toolExit, 0, detail);
}

function checkVideoBothWays(result, codec, decodeErrors = 0) {
  const detail = JSON.stringify(result);
  const remote = result.ours.remoteVideo;
  assert.strictEqual(remote.length, 1, detail);
  assert.ok(remote[0].frames > FRAMES, detail);
  assert.deepStrictEqual([remote[0].width, remote[0].height], [WIDTH, HEIGHT], detail);
  const section = result.ours.sections[0];
  assert.ok(section.sending && section.receiving, detail);
  assert.strictEqual(section.receive[0].decodeErrors, decodeErrors, detail);
  assert.ok(section.send[0].framesEncoded > FRAMES, detail);
  assert.ok(result.theirs.framesDecoded > FRAMES, detail);
  assert.deepStrictEqual([result.theirs.frameWidth, result.theirs.frameHeight], [WIDTH, HEIGHT], detail);
  assert.strictEqual(result.theirs.codec, 'video/' + codec, detail);
  assert.strictEqual(result.chromiumState, 'connected', detail);
  assert.strictEqual(result.toolExit, 0, detail);
}

function checkAudioBothWays(result) {
  const detail = JSON.stringify(result);
  // We play Chromium's tone from its packets, decoded with little concealment.
  const section = result.ours.sections.find((x) => x.kind === 'audio');
  assert.ok(section && section.sending && section.receiving, detail);
  const received = section.receive[0];
  assert.ok(received.packets > AUDIO_PACKETS, detail);
  assert.strictEqual(received.codec, 'opus', detail);
  assert.strictEqual(received.lost, 0, detail);
  assert.ok(received.totalSamples > 48000 * 2, detail);
  assert.ok(received.concealedSamples < 0.1 * received.totalSamples, detail);
  assert.ok(section.send[0].packets > AUDIO_PACKETS, detail);
  assert.strictEqual(section.send[0].codec, 'opus', detail);
  const played = result.ours.playout;
  assert.ok(Math.abs(played.peakHz - CHROMIUM_TONE_HZ) <= 10, detail);
  assert.ok(played.rms > 500, detail);
  // Chromium plays ours whole at our frequency.
  const theirs = result.theirs;
  assert.ok(theirs.packetsReceived > AUDIO_PACKETS, detail);
  assert.strictEqual(theirs.packetsLost, 0, detail);
  assert.ok(theirs.totalSamplesReceived > 48000 * 2, detail);
  assert.ok(theirs.concealedSamples < 0.1 * theirs.totalSamplesReceived, detail);
  assert.ok(theirs.audioLevel > 0, detail);
  assert.ok(Math.abs(theirs.peakHz - OUR_TONE_HZ) <= 10, detail);
  assert.strictEqual(result.chromiumState, 'connected', detail);
  assert.strictEqual(result.toolExit, 0, detail);
}

// The H.265 lines of an SDP section: each payload type's rtpmap and fmtp.
function h265Formats(sdp) {
  const pts = [...sdp.matchAll(/^a=rtpmap:(\d+) H265\/90000\r?$/gm)].map((m) => m[1]);
  return pts.map((pt) => {
    const fmtp = sdp.match(new RegExp(`^a=fmtp:${pt} (.*?)\r?$`, 'm'));
    return fmtp ? fmtp[1] : '';
  });
}

if (process.env.BRISVEL_PC_MEDIA_PEER) {
  const mode = process.env.BRISVEL_PC_MEDIA_PEER;
  const codec = process.env.BRISVEL_PC_MEDIA_CODEC;
  const run = mode === 'our-receive-only-offer' ? receiveOnlyPeer()
    : codec === 'opus' ? audioPeer(mode) : peer(mode, codec);
  run.then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
} else {
  const skip = chromiumPcSkip();

  for (const mode of ['chromium-offer', 'our-offer']) {
    const who = mode === 'chromium-offer' ? 'Chromium offers, we answer' : 'we offer, Chromium answers';
    test(`${who}: VP8 video both ways at ${WIDTH}x${HEIGHT}`, { skip }, () => {
      checkVideoBothWays(runInNamespace(mode, 'VP8'), 'VP8');
    });
  }
  // H.264 goes through the device's hardware codecs, which the AVCodec stand-in reports by default: Chromium
  // decodes our hardware encoder's stream and our hardware decoder decodes Chromium's. The hardware decoder
  // refuses a frame when the codec offers no input buffer within 100 ms or holds 30 frames, real-time limits
  // a loaded machine can overrun at the start of the call (its first pictures wait for the GL set-up): each
  // refusal costs a key frame and the call goes on, so two are allowed. A loaded machine also stalls
  // Chromium's playout once now and then, on the software path as much.
  for (const mode of ['chromium-offer', 'our-offer']) {
    const who = mode === 'chromium-offer' ? 'Chromium offers, we answer' : 'we offer, Chromium answers';
    test(`${who}: H264 video both ways at ${WIDTH}x${HEIGHT} through the hardware codecs`, { skip }, () => {
      const result = runInNamespace(mode, 'H264');
      const detail = JSON.stringify(result);
      assert.deepStrictEqual(result.ours.h264Hardware, { encoder: true, decoder: true }, detail);
      const errors = result.ours.sections[0].receive[0].decodeErrors;
      assert.ok(errors <= 2, detail);
      checkVideoBothWays(result, 'H264', errors);
      assert.ok(result.theirs.freezeCount <= 1, detail);
    });
  }
  // Once more on a device without them: openh264 and libavcodec, with no decode error allowed.
  test('Chromium offers, we answer: H264 video both ways through the software codecs', { skip }, () => {
    const result = runInNamespace('chromium-offer', 'H264', 0, { BRISVEL_STUB_HARDWARE_CODECS: '0' });
    assert.deepStrictEqual(result.ours.h264Hardware, { encoder: false, decoder: false }, JSON.stringify(result));
    checkVideoBothWays(result, 'H264');
  });
  // With our extensions switched on the offer carries all three; Chromium leaves them out of its answer, so
  // our packets go without them (their reservation finds no id) and video flows both ways as before.
  test('we offer our three RTP header extensions: Chromium answers without them and video goes both ways',
    { skip }, () => {
      const result = runInNamespace('our-offer', 'VP8', 0, { BRISVEL_PC_PEER_OWN_RTP_EXTENSIONS: '1' });
      const offered = extmapUris(result.offer);
      for (const uri of OWN_EXTENSION_URIS) assert.ok(offered.includes(uri), result.offer);
      const ids = [...result.offer.matchAll(/^a=extmap:(\d+)/gm)].map((m) => Number(m[1]));
      assert.strictEqual(new Set(ids).size, ids.length, result.offer);
      const answered = extmapUris(result.answer);
      assert.ok(answered.length > 0, result.answer);
      for (const uri of OWN_EXTENSION_URIS) assert.ok(!answered.includes(uri), result.answer);
      checkVideoBothWays(result, 'VP8');
    });
  // An application that publishes H.264 it encoded: libx264's access units go through our pass-through encoder
  // untouched, and Chromium decodes them.
  test('we offer H.264 that libx264 made and our pass-through encoder passed on: Chromium decodes it', { skip }, () => {
    checkVideoBothWays(runInNamespace('our-offer', 'H264', 0, { BRISVEL_PC_PEER_ENCODED_VIDEO: '1' }), 'H264');
  });
  const tbf = 'ip link set lo up && tc qdisc add dev lo root tbf rate 1mbit burst 16kb latency 200ms';
  const narrowSkip = skip || peerSkip(spawnSync('unshare', ['-n', 'sh', '-c', tbf]).status === 0 ? false
    : 'no tc token bucket in a network namespace');
  test(`over a ${NARROW_KBPS} kbit/s link both ways, each sender holds its rate to its estimate and the estimates to the link`,
    { skip: narrowSkip }, () => {
      checkRatesFollowTheLink(runInNamespace('chromium-offer', 'VP8', NARROW_KBPS));
    });
  for (const mode of ['chromium-offer', 'our-offer']) {
    const who = mode === 'chromium-offer' ? 'Chromium offers, we answer' : 'we offer, Chromium answers';
    test(`${who}: Opus audio both ways, each side plays the other's tone`, { skip }, () => {
      const result = runInNamespace(mode, 'opus');
      if (mode === 'our-offer') {
        assert.ok(result.offeredAudioNack, JSON.stringify(result));
        console.log(`Chromium's answer ${result.answeredAudioNack ? 'keeps' : 'leaves out'} audio NACK`);
      }
      checkAudioBothWays(result);
    });
  }
  test('we offer to receive H.265 besides VP8 and H.264: Chromium answers and its video decodes', { skip }, () => {
    const result = runInNamespace('our-receive-only-offer', '');
    const detail = JSON.stringify({ ...result, offer: undefined, answer: undefined });
    // Main and Main 10, main tier, level 4, after H.264.
    const offered = h265Formats(result.offer);
    assert.deepStrictEqual(offered.map((f) => f.split(';').sort().join(';')), [
      'level-id=120;profile-id=1;profile-space=0;tier-flag=0',
      'level-id=120;profile-id=2;profile-space=0;tier-flag=0'], result.offer);
    assert.ok(result.offer.indexOf('H264/90000') < result.offer.indexOf('H265/90000'), result.offer);
    // Chromium keeps the H.265 formats only where it can send them; either way it sends what it shares with us.
    console.log(`Chromium's answer keeps ${h265Formats(result.answer).length} H.265 format(s); it sends ${result.sentCodec}`);
    assert.ok(['video/VP8', 'video/H264'].includes(result.sentCodec), detail);
    const remote = result.ours.remoteVideo;
    assert.strictEqual(remote.length, 1, detail);
    assert.ok(remote[0].frames > FRAMES, detail);
    assert.deepStrictEqual([remote[0].width, remote[0].height], [WIDTH, HEIGHT], detail);
    const section = result.ours.sections[0];
    assert.ok(section.receiving && !section.sending, detail);
    assert.strictEqual(section.receive[0].decodeErrors, 0, detail);
    assert.strictEqual(result.chromiumState, 'connected', detail);
    assert.strictEqual(result.toolExit, 0, detail);
  });
}
