// Records real offers and answers from headless Chromium into test/fixtures/sdp/.
// Not run by CI: the recorded files are committed and the tests read those.
//
//   cd test/peers && npm ci
//   timeout 120 unshare -n sh -c 'ip link set lo up; exec "$@"' sh node ../sdp/make_sdp_corpus.js
//
// The loopback-only network namespace keeps Chromium off every real interface; with the loopback flag and a
// granted media permission its host candidates carry 127.0.0.1.
'use strict';
const path = require('path');
const fs = require('fs');
const os = require('os');
const { chromium } = require(path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core'));

const outDir = path.join(__dirname, '..', 'fixtures', 'sdp');

async function launch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--allow-loopback-in-peer-connection', '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream'],
  });
  // A secure context is needed for getUserMedia; serve an empty page on localhost.
  await ctx.route('http://localhost/**', r => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
  const page = ctx.pages()[0];
  await page.goto('http://localhost/');
  return { page, close: async () => { await ctx.close(); fs.rmSync(dir, { recursive: true }); } };
}

(async () => {
  const { page, close } = await launch();
  try {
    const out = await page.evaluate(async () => {
      const gathered = pc => new Promise(r => {
        if (pc.iceGatheringState === 'complete') return r();
        pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r();
      });
      const sdps = {};
      const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });

      // Audio, video and a data channel, with gathered candidates, and its answer.
      const a = new RTCPeerConnection(), b = new RTCPeerConnection();
      s.getTracks().forEach(t => a.addTrack(t, s));
      a.createDataChannel('chat');
      await a.setLocalDescription(); await gathered(a);
      await b.setRemoteDescription(a.localDescription);
      await b.setLocalDescription(); await gathered(b);
      sdps['chromium-offer-av-dc.sdp'] = a.localDescription.sdp;
      sdps['chromium-answer-av-dc.sdp'] = b.localDescription.sdp;

      // Simulcast with three rids, and the receive-side answer.
      const c = new RTCPeerConnection(), d = new RTCPeerConnection();
      c.addTransceiver(s.getVideoTracks()[0], { streams: [s], sendEncodings: [
        { rid: 'q', scaleResolutionDownBy: 4 }, { rid: 'h', scaleResolutionDownBy: 2 }, { rid: 'f' }] });
      c.addTransceiver(s.getAudioTracks()[0], { streams: [s], direction: 'sendonly' });
      await c.setLocalDescription(); await gathered(c);
      await d.setRemoteDescription(c.localDescription);
      await d.setLocalDescription(); await gathered(d);
      sdps['chromium-offer-simulcast.sdp'] = c.localDescription.sdp;
      sdps['chromium-answer-simulcast.sdp'] = d.localDescription.sdp;

      // Receive-only offer, as the receive transport of a subscriber makes it, and a data channel alone.
      const e = new RTCPeerConnection();
      e.addTransceiver('audio', { direction: 'recvonly' });
      e.addTransceiver('video', { direction: 'recvonly' });
      e.addTransceiver('video', { direction: 'recvonly' });
      await e.setLocalDescription(); await gathered(e);
      sdps['chromium-offer-recvonly.sdp'] = e.localDescription.sdp;

      const f = new RTCPeerConnection();
      f.createDataChannel('signal', { ordered: true });
      await f.setLocalDescription(); await gathered(f);
      sdps['chromium-offer-datachannel.sdp'] = f.localDescription.sdp;

      // A re-offer after a track was stopped: inactive section, port 0 and no candidates for it.
      const g = new RTCPeerConnection(), h = new RTCPeerConnection();
      const tv = g.addTransceiver(s.getVideoTracks()[0], { streams: [s] });
      g.addTransceiver(s.getAudioTracks()[0], { streams: [s] });
      await g.setLocalDescription(); await gathered(g);
      await h.setRemoteDescription(g.localDescription);
      await h.setLocalDescription();
      await g.setRemoteDescription(h.localDescription);
      tv.stop();
      await g.setLocalDescription();
      sdps['chromium-reoffer-stopped.sdp'] = g.localDescription.sdp;

      for (const pc of [a, b, c, d, e, f, g, h]) pc.close();
      s.getTracks().forEach(t => t.stop());
      return sdps;
    });
    fs.mkdirSync(outDir, { recursive: true });
    for (const [name, sdp] of Object.entries(out)) {
      fs.writeFileSync(path.join(outDir, name), sdp);
      console.log(name, sdp.length, 'bytes');
    }
  } finally {
    await close();
  }
})().catch(e => { console.error(e); process.exit(1); });
