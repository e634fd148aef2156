// Interop: a video call both ways between Chromium and our video streams through our JSEP transport on
// loopback. Chromium sends a canvas-captured moving pattern; our receive stream must assemble and decode
// its frames at their size, and Chromium must receive and decode ours whole.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { buildDir } = require('./pc_tool');

const tool = path.join(buildDir, 'test', 'call', 'video_chromium_peer');
const peers = path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core');
const missing = !fs.existsSync(tool) ? 'video_chromium_peer not built' :
  !fs.existsSync('/usr/bin/chromium') ? 'no chromium' : !fs.existsSync(peers) ? 'no playwright-core' : null;

const WIDTH = 640;
const HEIGHT = 360;

async function launchChromium() {
  const { chromium } = require(peers);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
  });
  await ctx.route('http://localhost/**', (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
  const page = ctx.pages()[0];
  await page.goto('http://localhost/');
  return { page, close: async () => { await ctx.close(); fs.rmSync(dir, { recursive: true, force: true }); } };
}

function startPeer() {
  const proc = spawn(tool, [], { stdio: ['pipe', 'pipe', process.env.BRISVEL_VIDEO_PEER_LOG ? 'inherit' : 'ignore'] });
  const events = [];
  const waiters = [];
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    let ev;
    try { ev = JSON.parse(line); } catch { return; }
    events.push(ev);
    const w = waiters.find((x) => x.pred(ev));
    if (w) { waiters.splice(waiters.indexOf(w), 1); w.resolve(ev); }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    events,
    send: (cmd) => proc.stdin.write(JSON.stringify(cmd) + '\n'),
    wait(pred, ms = 20000) {
      const earlier = events.find(pred);
      if (earlier) return Promise.resolve(earlier);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('timed out; events: ' + JSON.stringify(events))), ms);
        waiters.push({ pred, resolve: (ev) => { clearTimeout(timer); resolve(ev); } });
      });
    },
    async stats() {
      const n = events.filter((e) => e.event === 'stats').length;
      const p = this.wait((e) => e.event === 'stats' && events.indexOf(e) >= n);
      this.send({ cmd: 'stats' });
      return p;
    },
    close() { proc.stdin.end(JSON.stringify({ cmd: 'quit' }) + '\n'); return exited; },
  };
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
  return page.evaluate(async ({ codec, width, height }) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    document.body.appendChild(canvas);
    const g = canvas.getContext('2d');
    let n = 0;
    const draw = () => {
      ++n;
      g.fillStyle = `rgb(${(n * 3) % 256},80,160)`;
      g.fillRect(0, 0, width, height);
      g.fillStyle = '#ff0';
      g.fillRect((n * 8) % width, (n * 4) % height, 120, 90);
      g.fillStyle = '#0cf';
      g.fillRect(width - ((n * 5) % width), 40, 60, 200);
    };
    draw();
    window.timer = setInterval(draw, 33);
    const stream = canvas.captureStream(30);
    const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    const tr = pc.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendrecv', streams: [stream] });
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
    const wanted = codecs.filter((c) => c.mimeType === 'video/' + codec && (codec !== 'H264' ||
      (/packetization-mode=1/.test(c.sdpFmtpLine) && /profile-level-id=42e01f/.test(c.sdpFmtpLine))));
    if (wanted.length === 0) return { missing: codec };
    tr.setCodecPreferences([wanted[0], ...codecs.filter((c) => c.mimeType === 'video/rtx')]);
    pc.ontrack = (e) => {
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

for (const codec of ['VP8', 'H264']) {
  test(`${codec} both ways: each side decodes the other's pattern`, { skip: missing || false, timeout: 90000 },
    async (t) => {
      const chromium = await launchChromium();
      const peer = startPeer();
      try {
        const { page } = chromium;
        const made = await makeOffer(page, codec);
        if (made.missing) { t.skip(`this chromium does not offer ${codec}`); return; }
        const offer = parseOffer(made.sdp, codec);
        assert.ok(offer.pt >= 0 && offer.ssrc > 0 && offer.candidates.length > 0, made.sdp);
        peer.send({ cmd: 'offer', ...offer });
        const local = await peer.wait((e) => e.event === 'local' || e.event === 'error');
        assert.strictEqual(local.event, 'local', JSON.stringify(local));
        const answer = answerSdp(offer, local);
        const err = await page.evaluate(async (sdp) => {
          try { await window.pc.setRemoteDescription({ type: 'answer', sdp }); } catch (e) { return String(e); }
          return null;
        }, answer);
        assert.strictEqual(err, null, err + '\n' + answer);
        await peer.wait((e) => e.event === 'connection' && e.state === 'connected', 30000);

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
        assert.strictEqual(ours.receive.decodeErrors, 0, figures);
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
      } finally {
        await peer.close();
        await chromium.close();
      }
    });
}
