// The reference of room_join_bench.js: two RTCPeerConnections inside headless Chromium, the first sending a
// 320x180 canvas pattern to the second. Per repetition (a new pair each time, one browser), the time from
// createOffer to both sides 'connected', and to the first remote frame presented in a <video>
// (requestVideoFrameCallback). Run it in a loopback-only network namespace; its last line is
// {"connectedMs":[...],"firstFrameMs":[...]}.
//   node chromium_first_frame.js [REPETITIONS=$BRISVEL_BENCH_REPETITIONS or 5]
'use strict';
const { launchChromium } = require('../node/pc_tool');
const canvasPattern = require('../node/canvas_pattern');

(async () => {
  const repetitions = Number(process.argv[2] || process.env.BRISVEL_BENCH_REPETITIONS || 5);
  const { page, close } = await launchChromium();
  try {
    await page.evaluate(canvasPattern.source);
    const result = await page.evaluate(async (n) => {
      const track = window.canvasTrack(320, 180);
      const when = (target, event, done) => new Promise((resolve) => {
        const check = () => { if (done()) { target.removeEventListener(event, check); resolve(performance.now()); } };
        target.addEventListener(event, check);
      });
      const out = { connectedMs: [], firstFrameMs: [] };
      for (let i = 0; i < n; ++i) {
        const a = new RTCPeerConnection(), b = new RTCPeerConnection();
        a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
        b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
        const video = document.createElement('video');
        video.muted = true;
        video.autoplay = true;
        document.body.appendChild(video);
        b.ontrack = (e) => { video.srcObject = new MediaStream([e.track]); };
        const frame = new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(performance.now())));
        const connected = Promise.all([a, b].map((pc) =>
          when(pc, 'connectionstatechange', () => pc.connectionState === 'connected')));
        a.addTrack(track);
        const t0 = performance.now();
        await a.setLocalDescription(await a.createOffer());
        await b.setRemoteDescription(a.localDescription);
        await b.setLocalDescription(await b.createAnswer());
        await a.setRemoteDescription(b.localDescription);
        out.connectedMs.push(Math.max(...await connected) - t0);
        out.firstFrameMs.push(await frame - t0);
        a.close();
        b.close();
        video.remove();
      }
      return out;
    }, repetitions);
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    await close();
  }
})().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
