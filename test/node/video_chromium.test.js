// Interop: a video call both ways between Chromium and our video streams through our JSEP transport on
// loopback, and our own RTCP blocks in the compounds between them. Chromium sends a canvas-captured moving pattern; our receive stream must assemble and decode
// its frames at their size, and Chromium must receive and decode ours whole and faithfully: pictures
// Chromium decoded from our stream, taken as raw I420 and identified by the index code our peer stamps in,
// must come within 35 dB PSNR of exactly what our peer pushed.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { launchChromium, buildDir } = require('./pc_tool');
const { startJsonLinesPeer, peerSkip, chromiumPeerSkip, answerChromium } = require('./json_lines_peer');
const canvasPattern = require('./canvas_pattern');

const tool = path.join(buildDir, 'test', 'call', 'video_chromium_peer');
const missing = chromiumPeerSkip(tool);

const WIDTH = 640;
const HEIGHT = 360;

function startPeer() {
  const peer = startJsonLinesPeer(tool, 'BRISVEL_VIDEO_PEER_LOG');
  peer.psnr = (index, picture) =>
    peer.ask({ cmd: 'psnr', index, width: picture.width, height: picture.height, i420: picture.i420 },
      (e) => (e.event === 'psnr' && e.index === index) || e.event === 'error');
  return peer;
}

// What our peer needs from Chromium's offer: the transport, the codec's payload type, its RTX payload type
// and Chromium's media and RTX SSRCs.
function parseOffer(sdp, codec) {
  const line = (re) => { const m = sdp.match(re); return m ? m[1] : undefined; };
  const candidates = [...sdp.matchAll(/a=candidate:(\S+) (\d) (udp|UDP) (\d+) (127\.0\.0\.1) (\d+) typ host/g)]
    .map((m) => ({ foundation: m[1], component: Number(m[2]), protocol: 'udp', priority: Number(m[4]),
      ip: m[5], port: Number(m[6]), type: 'local' }));
  let pt = -1;
  for (const m of sdp.matchAll(new RegExp(`a=rtpmap:(\\d+) ${codec}/90000`, 'g'))) {
    if (codec !== 'H264') { pt = Number(m[1]); break; }
    const fmtp = line(new RegExp(`a=fmtp:${m[1]} (.+?)\\r?\\n`)) || '';
    if (/packetization-mode=1/.test(fmtp) && /profile-level-id=42e01f/.test(fmtp)) { pt = Number(m[1]); break; }
  }
  const rtxPt = Number(line(new RegExp(`a=fmtp:(\\d+) apt=${pt}\\r?\\n`)) ?? -1);
  const fid = sdp.match(/a=ssrc-group:FID (\d+) (\d+)/);
  return {
    ufrag: line(/a=ice-ufrag:(\S+)/), pwd: line(/a=ice-pwd:(\S+)/), fingerprint: line(/a=fingerprint:(.+?)\r?\n/),
    setup: line(/a=setup:(\S+)/), mid: line(/a=mid:(\S+)/), codec, pt, rtxPt,
    ssrc: fid ? Number(fid[1]) : Number(line(/a=ssrc:(\d+) /)), rtxSsrc: fid ? Number(fid[2]) : 0, candidates,
  };
}

function answerSdp(offer, local) {
  const { pt, rtxPt } = offer;
  const pts = rtxPt >= 0 ? `${pt} ${rtxPt}` : `${pt}`;
  const lines = ['v=0', 'o=- 4611731400430051338 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE ' + offer.mid,
    'a=msid-semantic: WMS brisvel', 'm=video 9 UDP/TLS/RTP/SAVPF ' + pts, 'c=IN IP4 0.0.0.0',
    'a=rtcp:9 IN IP4 0.0.0.0', 'a=ice-ufrag:' + local.ufrag, 'a=ice-pwd:' + local.pwd,
    'a=fingerprint:' + local.fingerprint, 'a=setup:' + local.setup, 'a=mid:' + offer.mid,
    'a=sendrecv', 'a=msid:brisvel pattern', 'a=rtcp-mux', 'a=rtcp-rsize',
    `a=rtpmap:${pt} ${offer.codec}/90000`, `a=rtcp-fb:${pt} ccm fir`, `a=rtcp-fb:${pt} nack`,
    `a=rtcp-fb:${pt} nack pli`];
  if (offer.codec === 'H264') {
    lines.push(`a=fmtp:${pt} level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f`);
  }
  // Chromium takes the first a=ssrc line's SSRC as the media one: media before RTX.
  if (rtxPt >= 0) {
    lines.push(`a=rtpmap:${rtxPt} rtx/90000`, `a=fmtp:${rtxPt} apt=${pt}`,
      `a=ssrc-group:FID ${local.ssrc} ${local.rtxSsrc}`);
  }
  lines.push(`a=ssrc:${local.ssrc} cname:brisvel`);
  if (rtxPt >= 0) lines.push(`a=ssrc:${local.rtxSsrc} cname:brisvel`);
  for (const c of local.candidates) {
    lines.push(`a=candidate:${c.foundation} ${c.component} udp ${c.priority} ${c.ip} ${c.port} typ host`);
  }
  lines.push('a=end-of-candidates');
  return lines.join('\r\n') + '\r\n';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// In the page: a canvas with a moving pattern captured at 30 fps, sent on a sendrecv transceiver offering
// only `codec` (and its RTX); our stream plays in a video element.
async function makeOffer(page, codec) {
  await page.evaluate(canvasPattern.source);
  return page.evaluate(async ({ codec, width, height }) => {
    const stream = new MediaStream([window.canvasTrack(width, height)]);
    const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    const tr = pc.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendrecv', streams: [stream] });
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
    const wanted = codecs.filter((c) => c.mimeType === 'video/' + codec && (codec !== 'H264' ||
      (/packetization-mode=1/.test(c.sdpFmtpLine) && /profile-level-id=42e01f/.test(c.sdpFmtpLine))));
    if (wanted.length === 0) return { missing: codec };
    tr.setCodecPreferences([wanted[0], ...codecs.filter((c) => c.mimeType === 'video/rtx')]);
    pc.ontrack = (e) => {
      window.remoteTrack = e.track;
      const el = window.el = document.createElement('video');
      el.muted = true;
      el.autoplay = true;
      el.srcObject = new MediaStream([e.track]);
      document.body.appendChild(el);
      el.play().catch(() => {});
    };
    await pc.setLocalDescription();
    await new Promise((r) => { if (pc.iceGatheringState === 'complete') r(); pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r(); });
    return { sdp: pc.localDescription.sdp };
  }, { codec, width: WIDTH, height: HEIGHT });
}

async function chromiumStats(page) {
  return page.evaluate(async () => {
    const out = {};
    (await window.pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        Object.assign(out, { ssrc: s.ssrc, packetsReceived: s.packetsReceived, packetsLost: s.packetsLost,
          framesDecoded: s.framesDecoded, keyFramesDecoded: s.keyFramesDecoded, freezeCount: s.freezeCount,
          frameWidth: s.frameWidth, frameHeight: s.frameHeight, nackCount: s.nackCount, pliCount: s.pliCount,
          framesDropped: s.framesDropped });
      }
      if (s.type === 'outbound-rtp' && s.kind === 'video') {
        Object.assign(out, { framesSent: s.framesSent, sentWidth: s.frameWidth, sentHeight: s.frameHeight,
          nackReceived: s.nackCount, pliReceived: s.pliCount, encoder: s.encoderImplementation });
      }
      if (s.type === 'remote-inbound-rtp' && s.kind === 'video') out.remoteLost = s.packetsLost;
      if (s.type === 'transport') { out.bytesReceived = s.bytesReceived; out.packetsIn = s.packetsReceived; }
    });
    return out;
  });
}

// Takes `count` pictures of our incoming track as Chromium decoded them, every `every`th frame, within `ms`.
// Each comes back as tight I420 planes in base64. Frames are read from a MediaStreamTrackProcessor on a
// clone of the track (no canvas: an RGB round trip would cost PSNR by itself). Chromium's software decoders
// (VP8 and H.264, --disable-gpu) hand I420, copied plane by plane at the strides copyTo reports; NV12, as a
// hardware decoder might hand it, is split here; any other format is reported rather than converted.
async function grabPictures(page, count, every, ms) {
  return page.evaluate(async ({ count, every, ms }) => {
    const toI420 = async (frame) => {
      const { width, height } = frame.visibleRect;
      const cw = (width + 1) >> 1;
      const ch = (height + 1) >> 1;
      const about = { format: frame.format, width, height, coded: [frame.codedWidth, frame.codedHeight] };
      if (!['I420', 'I420A', 'NV12'].includes(frame.format)) return about;
      const buf = new Uint8Array(frame.allocationSize());
      const planes = await frame.copyTo(buf);
      const out = new Uint8Array(width * height + 2 * cw * ch);
      const plane = (p, at, w, h) => {
        for (let y = 0; y < h; ++y) {
          const row = p.offset + y * p.stride;
          out.set(buf.subarray(row, row + w), at + y * w);
        }
      };
      plane(planes[0], 0, width, height);
      if (frame.format === 'NV12') {
        const uv = planes[1];
        for (let y = 0; y < ch; ++y) {
          for (let x = 0; x < cw; ++x) {
            out[width * height + y * cw + x] = buf[uv.offset + y * uv.stride + 2 * x];
            out[width * height + cw * ch + y * cw + x] = buf[uv.offset + y * uv.stride + 2 * x + 1];
          }
        }
      } else {
        plane(planes[1], width * height, cw, ch);
        plane(planes[2], width * height + cw * ch, cw, ch);
      }
      let text = '';
      for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
      return { ...about, i420: btoa(text) };
    };
    const track = window.remoteTrack.clone();
    const reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    const deadline = Date.now() + ms;
    const pictures = [];
    try {
      for (let n = 0; pictures.length < count && Date.now() < deadline; ++n) {
        let timer;
        const late = new Promise((r) => { timer = setTimeout(() => r({ done: true }), deadline - Date.now()); });
        const { value: frame, done } = await Promise.race([reader.read(), late]);
        clearTimeout(timer);
        if (done) break;
        try {
          if (n % every === 0) pictures.push(await toI420(frame));
        } finally {
          frame.close();
        }
      }
    } finally {
      reader.cancel().catch(() => {});
      track.stop();
    }
    return pictures;
  }, { count, every, ms });
}

// The index our peer stamped in the top rows: 32 blocks of 16x16 luma, 16 bits most significant first, then
// their complement; -1 when the two halves disagree.
function readIndexCode(y, width) {
  const bits = [];
  for (let i = 0; i < 32; ++i) {
    let sum = 0;
    for (let r = 4; r < 12; ++r) for (let c = 4; c < 12; ++c) sum += y[r * width + i * 16 + c];
    bits.push(sum / 64 > 125 ? 1 : 0);
  }
  const value = (b) => b.reduce((v, bit) => v * 2 + bit, 0);
  const index = value(bits.slice(0, 16));
  return (index ^ value(bits.slice(16))) === 0xffff ? index : -1;
}

for (const codec of ['VP8', 'H264']) {
  test(`${codec} both ways: each side decodes the other's pattern`, { skip: missing || false, timeout: 90000 },
    async (t) => {
      const chromium = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
      const peer = startPeer();
      try {
        const { page } = chromium;
        const made = await makeOffer(page, codec);
        if (made.missing) { t.skip(`this chromium does not offer ${codec}`); return; }
        const offer = parseOffer(made.sdp, codec);
        assert.ok(offer.pt >= 0 && offer.ssrc > 0 && offer.candidates.length > 0, made.sdp);
        const local = await answerChromium(peer, page, { ...offer }, (ours) => answerSdp(offer, ours));

        // A few seconds both ways; then wait, bounded, until both sides have decoded enough.
        await sleep(3000);
        let ours = await peer.stats();
        let theirs = await chromiumStats(page);
        for (let i = 0; i < 16 && !(ours.receive.framesDecoded > 30 && theirs.framesDecoded > 30); ++i) {
          await sleep(500);
          ours = await peer.stats();
          theirs = await chromiumStats(page);
        }
        const figures = JSON.stringify({ offer: { pt: offer.pt, rtxPt: offer.rtxPt }, ours, theirs });
        if (process.env.BRISVEL_VIDEO_PEER_LOG) console.log(figures);

        // We decode Chromium's pattern at its size, from packets none of which were lost or malformed.
        assert.ok(ours.receive.framesDecoded > 30 && ours.rendered.frames > 30, figures);
        // H.264 goes to the (stand-in) device's hardware decoder, which refuses a frame while it holds 30 or the
        // codec offers no input buffer within 100 ms: real-time limits a loaded machine can overrun at the start
        // of the call, when the first pictures wait for the GL set-up. Each refusal costs a key frame, asked
        // for at once, and the call goes on; VP8's software decoder has no such limit.
        const allowedErrors = codec === 'H264' ? 2 : 0;
        assert.ok(ours.receive.decodeErrors <= allowedErrors, figures);
        assert.ok(ours.receive.pliSent >= ours.receive.decodeErrors, figures);
        assert.strictEqual(ours.receive.width, WIDTH, figures);
        assert.strictEqual(ours.receive.height, HEIGHT, figures);
        assert.strictEqual(ours.rendered.width, WIDTH, figures);
        assert.ok(ours.receive.keyFramesDecoded >= 1, figures);
        assert.strictEqual(ours.receive.lost, 0, figures);
        assert.strictEqual(ours.malformed, 0, figures);
        assert.strictEqual(ours.unknownSsrc, 0, figures);
        // Chromium decodes ours, every packet arriving, without freezes.
        assert.strictEqual(theirs.ssrc, local.ssrc, figures);
        assert.ok(theirs.framesDecoded > 30, figures);
        assert.strictEqual(theirs.packetsLost, 0, figures);
        if (theirs.freezeCount !== undefined) assert.strictEqual(theirs.freezeCount, 0, figures);
        assert.strictEqual(theirs.frameWidth, WIDTH, figures);
        assert.strictEqual(theirs.frameHeight, HEIGHT, figures);

        // Pictures Chromium decoded, a few seconds in, each within 35 dB of the very picture our peer pushed.
        const pushed = (await peer.stats()).captured;
        const pictures = await grabPictures(page, 5, 7, 15000);
        const about = JSON.stringify(pictures.map(({ i420, ...rest }) => ({ ...rest, bytes: i420 && i420.length })));
        assert.strictEqual(pictures.length, 5, about);
        const measured = [];
        for (const picture of pictures) {
          assert.ok(picture.i420, 'no I420 from a ' + about);
          assert.deepStrictEqual([picture.width, picture.height], [WIDTH, HEIGHT], about);
          const index = readIndexCode(Buffer.from(picture.i420, 'base64'), WIDTH);
          assert.ok(index >= 0, 'no index code in a decoded picture; ' + JSON.stringify(measured));
          const got = await peer.psnr(index, picture);
          assert.strictEqual(got.event, 'psnr', JSON.stringify(got));
          measured.push({ index, y: got.y, all: got.all, format: picture.format });
        }
        const quality = JSON.stringify(measured);
        if (process.env.BRISVEL_VIDEO_PEER_LOG) console.log('pushed', pushed, quality);
        for (let i = 1; i < measured.length; ++i) assert.ok(measured[i].index > measured[i - 1].index, quality);
        assert.ok(measured[0].index >= 30, quality);
        // Chromium keeps up: what it decodes when we start taking pictures is well under a second behind what
        // we pushed (a send queue that drains slower than the encoder fills it falls further behind each second).
        assert.ok(measured[0].index >= pushed - 20, JSON.stringify({ pushed, quality }));
        for (const m of measured) assert.ok(m.y > 35 && m.all > 35, quality);
        // The pattern moves: the next source picture must not pass for the one decoded.
        const next = await peer.psnr(measured[0].index + 1, pictures[0]);
        assert.strictEqual(next.event, 'psnr', JSON.stringify(next));
        if (process.env.BRISVEL_VIDEO_PEER_LOG) console.log('next', JSON.stringify(next));
        assert.ok(next.all < measured[0].all - 6, JSON.stringify({ next, quality }));
      } finally {
        await peer.close();
        await chromium.close();
      }
    });
}

// Chromium's round-trip measurements of its stream (one per report block of ours it takes) and its decoding.
async function chromiumRtcpView(page) {
  return page.evaluate(async () => {
    const out = { rttMeasurements: 0, framesDecoded: 0 };
    (await window.pc.getStats()).forEach((s) => {
      if (s.type === 'remote-inbound-rtp' && s.kind === 'video') {
        out.rttMeasurements = s.roundTripTimeMeasurements || 0;
        out.rtt = s.roundTripTime;
      }
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.framesDecoded = s.framesDecoded;
    });
    return out;
  });
}

// Our compounds carry our own blocks beside the receiver report (user requests, simulcast control, "zrtc"
// reliable payloads, the receive-loss report): Chromium still takes every report block of them (its
// round-trip measurements of its stream grow by one per compound) and keeps decoding. Chromium's compounds
// go through our receiver with no block miscounted: each module skips exactly the blocks of kinds it does
// not take, as a plain walk of the headers counts them, and the feedback it heard matches.
test('our own RTCP blocks beside the reports: Chromium keeps taking the reports; its compounds pass ours',
  { skip: missing || false, timeout: 90000 }, async () => {
    const chromium = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
    const peer = startPeer();
    try {
      const { page } = chromium;
      const made = await makeOffer(page, 'VP8');
      assert.ok(made.sdp, JSON.stringify(made));
      const offer = parseOffer(made.sdp, 'VP8');
      await answerChromium(peer, page, { ...offer }, (ours) => answerSdp(offer, ours));
      // Until Chromium measures round trips from our reports (it needs a sender report of its own first).
      let before = await chromiumRtcpView(page);
      for (let i = 0; i < 20 && before.rttMeasurements === 0; ++i) {
        await sleep(250);
        before = await chromiumRtcpView(page);
      }
      const oursBefore = await peer.stats();
      const ROUNDS = 30;
      const done = await peer.ask({ cmd: 'own-rtcp', rounds: ROUNDS },
        (e) => e.event === 'own-rtcp' || e.event === 'error', 20000);
      assert.strictEqual(done.event, 'own-rtcp', JSON.stringify(done));
      // Whatever is still on its way arrives.
      await sleep(500);
      const after = await chromiumRtcpView(page);
      const ours = await peer.stats();
      const figures = JSON.stringify({ before, after, sentBefore: oursBefore.rtcpSent, ours });

      const sent = ours.rtcpSent;
      const kinds = sent.kinds;
      // Every round sent a compound with the report, a 221 and a 220 block and the receive-loss report.
      assert.ok(sent.mixedCompounds - oursBefore.rtcpSent.mixedCompounds >= ROUNDS, figures);
      assert.ok(kinds['220'] >= ROUNDS && kinds['221'] >= ROUNDS, figures);
      assert.ok(kinds['204/11'] >= ROUNDS, figures);
      assert.ok(kinds['204/15 zrtc'] >= 1, figures);
      // Chromium took the report of each of them.
      const reports = sent.reportCompounds - oursBefore.rtcpSent.reportCompounds;
      assert.ok(after.rttMeasurements - before.rttMeasurements >= reports - 2, figures);
      assert.ok(after.rtt >= 0 && after.rtt < 1, figures);
      assert.ok(after.framesDecoded - before.framesDecoded >= 60, figures);

      // Chromium's compounds: reports about our stream arrived and gave our sender its round trip; nothing
      // was skipped that the walk does not call unknown, in either module.
      const received = ours.rtcpReceived;
      assert.ok(received.reportCompounds > 3, figures);
      assert.strictEqual(received.kinds.broken, undefined, figures);
      assert.strictEqual(ours.rtcpDropped.send, received.unhandled, figures);
      assert.strictEqual(ours.rtcpDropped.receive, received.unhandled, figures);
      assert.strictEqual(ours.feedbackHeard.nack, received.kinds['205/1'] || 0, figures);
      assert.ok(ours.send.rttMs >= 0 && ours.send.rttMs < 1000, figures);
      assert.ok(ours.receive.framesDecoded > 60 && ours.receive.decodeErrors === 0, figures);
    } finally {
      await peer.close();
      await chromium.close();
    }
  });

// Malformed commands get an error naming the fault, and the peer keeps serving.
test('the peer refuses malformed commands and keeps serving',
  { skip: peerSkip(!fs.existsSync(tool) && 'video_chromium_peer not built'), timeout: 20000 }, async () => {
    const peer = startPeer();
    try {
      const i420 = Buffer.alloc(WIDTH * HEIGHT * 3 / 2, 128).toString('base64');
      const psnr = { cmd: 'psnr', index: 0, width: WIDTH, height: HEIGHT, i420 };
      const cases = [
        [{ ...psnr, index: 'first' }, /"index" must be an integer/],
        [{ ...psnr, width: undefined }, /"width" must be an integer/],
        [{ ...psnr, height: 360.5 }, /"height" must be an integer/],
        [{ ...psnr, i420: 7 }, /"i420" must be a base64 string/],
        [{ ...psnr, width: 320, height: 180 }, /320x180/],
        [{ ...psnr, width: WIDTH + 2 ** 32 }, /4294967936x360/],
        [{ ...psnr, i420: i420.slice(0, -4) }, /base64 of 345600 bytes/],
        [{ ...psnr, i420: '*' + i420.slice(1) }, /base64 of 345600 bytes/],
        [{ ...psnr, index: -1 }, /index -1 was never sent/],
        // Nothing has been sent before an offer.
        [psnr, /index 0 was never sent/],
        [{ cmd: 'offer', codec: 'VP8', pt: 'ninety-six', ssrc: 1 }, /^offer: .*must be number/],
      ];
      for (const [cmd, message] of cases) {
        const got = await peer.ask(cmd, (e) => e.event === 'error' || e.event === 'psnr' || e.event === 'local', 5000);
        assert.strictEqual(got.event, 'error', JSON.stringify(cmd).slice(0, 200));
        assert.match(got.message, message, JSON.stringify(cmd).slice(0, 200));
      }
      const stats = await peer.stats();
      assert.strictEqual(stats.captured, 0);
    } finally {
      await peer.close();
    }
  });
