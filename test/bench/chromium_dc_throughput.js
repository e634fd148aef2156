// Two RTCPeerConnections inside headless Chromium exchange `MB` megabytes over a data channel in 64 KiB
// messages; prints {"bytes":N,"seconds":S} for the transfer alone. Called by peer_connection_benchmark.
'use strict';
const { launchChromium } = require('../node/pc_tool');

(async () => {
  const mb = Number(process.argv[2] || 32);
  const { page, close } = await launchChromium();
  try {
    const r = await page.evaluate(async (total) => {
      const a = new RTCPeerConnection(), b = new RTCPeerConnection();
      a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
      b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
      const ch = a.createDataChannel('bulk');
      ch.binaryType = 'arraybuffer';
      const got = new Promise((resolve) => {
        b.ondatachannel = (e) => {
          let n = 0;
          e.channel.binaryType = 'arraybuffer';
          e.channel.onmessage = (m) => { n += m.data.byteLength; if (n >= total) resolve(performance.now()); };
        };
      });
      await a.setLocalDescription(await a.createOffer());
      await b.setRemoteDescription(a.localDescription);
      await b.setLocalDescription(await b.createAnswer());
      await a.setRemoteDescription(b.localDescription);
      await new Promise((r) => { if (ch.readyState === 'open') r(); else ch.onopen = r; });
      const chunk = new Uint8Array(64 * 1024);
      ch.bufferedAmountLowThreshold = 1 << 20;
      const t0 = performance.now();
      for (let sent = 0; sent < total; sent += chunk.length) {
        if (ch.bufferedAmount > (8 << 20)) await new Promise((r) => ch.addEventListener('bufferedamountlow', r, { once: true }));
        ch.send(chunk);
      }
      const t1 = await got;
      a.close(); b.close();
      return { bytes: total, seconds: (t1 - t0) / 1000 };
    }, mb * 1024 * 1024);
    process.stdout.write(JSON.stringify(r) + '\n');
  } finally {
    await close();
  }
})().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
