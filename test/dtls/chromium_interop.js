// Headless Chromium offers audio and a data channel; our ICE + DTLS (dtls_ice_peer, ICE controlled) answers
// and connects, once per DTLS role given, in one browser. Prints one line "RESULT <json>": per run, what both
// sides report.
//   node chromium_interop.js <dtls_ice_peer> <run>...   with run = client | server | client-wrongfp | server-wrongfp
// ("-wrongfp": our side is given a corrupted copy of Chromium's fingerprint).
'use strict';
const path = require('path');
const fs = require('fs');
const os = require('os');
const { startTool, parseDescription, answerSdp } = require('./peer_harness');

const [tool, ...roles] = process.argv.slice(2);
const { chromium } = require(path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core'));

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-dtls-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
  });
  const runs = [];
  try {
    // A secure origin, so candidates carry raw addresses and getUserMedia exists.
    await ctx.route('http://localhost/**', r => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
    const page = ctx.pages()[0] || await ctx.newPage();
    await page.goto('http://localhost/');
    for (const role of roles) runs.push(await runOnce(page, role));
  } finally {
    await ctx.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log('RESULT ' + JSON.stringify({ runs }));
})();

// The same fingerprint with its last hex digit changed.
function corrupt(fingerprint) {
  const last = fingerprint.slice(-1);
  return fingerprint.slice(0, -1) + (last === '0' ? '1' : '0');
}

async function runOnce(page, run) {
  const [ourRole, variant] = run.split('-');
  const peer = startTool(tool, [`--dtls-role=${ourRole}`, '--ice-role=controlled']);
  const result = { run, role: ourRole };
  try {
    const offerSdp = await page.evaluate(async () => {
      if (window.pc) window.pc.close();
      const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      const s = await navigator.mediaDevices.getUserMedia({ audio: true });
      pc.addTransceiver(s.getAudioTracks()[0], { direction: 'sendonly' });
      window.dc = pc.createDataChannel('dtls-check');
      await pc.setLocalDescription();
      await new Promise(r => {
        if (pc.iceGatheringState === 'complete') r();
        pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r();
      });
      return pc.localDescription.sdp;
    });
    const offer = parseDescription(offerSdp);
    result.chromeFingerprint = offer.fingerprint;
    result.chromeCandidates = offer.candidates.length;
    const local = await peer.waitFor(e => e.event === 'local', 10000, 'our local parameters');
    result.ourFingerprint = local.fingerprint;
    const answer = answerSdp(offer, local, ourRole);
    const applied = await page.evaluate(async sdp => {
      try { await window.pc.setRemoteDescription({ type: 'answer', sdp }); return 'ok'; } catch (e) { return String(e); }
    }, answer);
    result.answerApplied = applied;
    if (applied !== 'ok') throw new Error('Chromium refused the answer: ' + applied + '\n' + answer);
    const fingerprint = variant === 'wrongfp' ? corrupt(offer.fingerprint) : offer.fingerprint;
    peer.send({ cmd: 'remote', ufrag: offer.ufrag, pwd: offer.pwd, fingerprint,
      lite: false, candidates: offer.candidates });

    const dtls = await peer.waitFor(e => e.event === 'dtls' && (e.state === 'connected' || e.state === 'failed'),
      15000, 'our DTLS state');
    result.ourDtls = dtls;
    if (dtls.state === 'connected') {
      result.firstData = (await peer.waitFor(e => e.event === 'data', 10000, 'application data')).head;
      result.srtp = await peer.waitFor(e => e.event === 'srtp' && e.ok + e.failed >= 10, 10000, 'SRTP from Chromium');
    }
    // Give Chromium a moment to take in our alert when we refused it.
    if (dtls.state === 'failed') {
      await page.evaluate(async () => {
        for (let i = 0; i < 50 && window.pc.sctp.transport.state !== 'failed'; i++) await new Promise(r => setTimeout(r, 100));
      });
    }
    result.chrome = await page.evaluate(async () => {
      const stats = [...(await window.pc.getStats()).values()];
      const t = stats.find(s => s.type === 'transport') || {};
      const cert = id => (stats.find(s => s.id === id) || {});
      return { dtlsState: t.dtlsState, dtlsRole: t.dtlsRole, iceRole: t.iceRole, tlsVersion: t.tlsVersion,
        srtpCipher: t.srtpCipher, dtlsCipher: t.dtlsCipher,
        localFingerprint: cert(t.localCertificateId).fingerprint,
        remoteFingerprint: cert(t.remoteCertificateId).fingerprint,
        remoteFingerprintAlgorithm: cert(t.remoteCertificateId).fingerprintAlgorithm,
        sctpDtlsState: window.pc.sctp ? window.pc.sctp.transport.state : null };
    });
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.events = peer.events.filter(e => e.event !== 'local');
    await peer.quit();
  }
  return result;
}
