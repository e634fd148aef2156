// Interop: headless Chromium makes a sending offer (audio, video, data channel), the client's remote SDP
// writes the server's answer, and Chromium must accept it as remote description with RTX paired to VP8 —
// and, with the capability logic choosing H.264 against a router's profile-level-id, with the answer level.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const os = require('os');
const { execFileSync, spawnSync } = require('child_process');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'sdp', 'remote_sdp_answer');
const peers = path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core');
const missing = peerSkip(!fs.existsSync(tool) ? 'remote_sdp_answer not built' :
  !fs.existsSync('/usr/bin/chromium') ? 'no chromium' : !fs.existsSync(peers) ? 'no playwright-core' : null);

test('Chromium accepts the answer written by RemoteSdp', { skip: missing || false, timeout: 60000 }, async () => {
  const { chromium } = require(peers);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = ctx.pages()[0] || await ctx.newPage();
    const offer = await page.evaluate(async () => {
      const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
      pc.addTransceiver('audio', { direction: 'sendonly' });
      pc.addTransceiver('video', { direction: 'sendonly' });
      pc.createDataChannel('chat');
      await pc.setLocalDescription();
      return pc.localDescription.sdp;
    });
    const answer = execFileSync(tool, { input: offer }).toString();
    assert.match(answer, /a=sctp-port:5000\r\n/);
    const result = await page.evaluate(async sdp => {
      try {
        await window.pc.setRemoteDescription({ type: 'answer', sdp });
      } catch (e) {
        return { error: String(e) };
      }
      const video = window.pc.getTransceivers()[1].sender.getParameters().codecs;
      const remote = window.pc.currentRemoteDescription.sdp;
      const state = window.pc.signalingState;
      window.pc.close();
      return { state, video, remote, sctp: window.pc.sctp ? window.pc.sctp.maxMessageSize : null };
    }, answer);
    assert.strictEqual(result.error, undefined, result.error);
    assert.strictEqual(result.state, 'stable');
    const vp8 = result.video.find(c => c.mimeType === 'video/VP8');
    const rtx = result.video.find(c => c.mimeType === 'video/rtx');
    assert.ok(vp8 && rtx, JSON.stringify(result.video));
    assert.strictEqual(rtx.sdpFmtpLine, 'apt=' + vp8.payloadType);
  } finally {
    await ctx.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Router profile-level-id and level asymmetry -> what the local sending parameters must carry against
// Chromium's constrained-baseline 42e01f (level 3.1, level-asymmetry-allowed=1).
const h264Cases = [
  { router: '42e00b', asym: '0', local: '42e00b' },  // no asymmetry: the lower level (1.1)
  { router: '42e00b', asym: '1', local: '42e01f' },  // asymmetry on both sides: the local level
  { router: '42e034', asym: '0', local: '42e01f' },  // router higher: still the lower, Chromium's own
];

test('Chromium accepts H.264 answers at the negotiated level', { skip: missing || false, timeout: 90000 }, async () => {
  const { chromium } = require(peers);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = ctx.pages()[0] || await ctx.newPage();
    for (const c of h264Cases) {
      const offer = await page.evaluate(async () => {
        const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
        pc.addTransceiver('audio', { direction: 'sendonly' });
        pc.addTransceiver('video', { direction: 'sendonly' });
        await pc.setLocalDescription();
        return pc.localDescription.sdp;
      });
      const run = spawnSync(tool, ['--h264', c.router, c.asym], { input: offer });
      assert.strictEqual(run.status, 0, `${c.router}/${c.asym}: ${run.stderr}`);
      assert.match(String(run.stderr), new RegExp(`local-profile-level-id=${c.local}\n`), `${c.router}/${c.asym}`);
      const answer = String(run.stdout);
      const result = await page.evaluate(async sdp => {
        try {
          await window.pc.setRemoteDescription({ type: 'answer', sdp });
        } catch (e) {
          return { error: String(e) };
        }
        const codecs = window.pc.getTransceivers()[1].sender.getParameters().codecs;
        const state = window.pc.signalingState;
        window.pc.close();
        return { state, codecs };
      }, answer);
      assert.strictEqual(result.error, undefined, result.error);
      assert.strictEqual(result.state, 'stable');
      const h264 = result.codecs.find(x => x.mimeType === 'video/H264');
      const rtx = result.codecs.find(x => x.mimeType === 'video/rtx');
      assert.ok(h264 && rtx, JSON.stringify(result.codecs));
      assert.match(h264.sdpFmtpLine, new RegExp(`profile-level-id=${c.router}`));
      assert.strictEqual(rtx.sdpFmtpLine, 'apt=' + h264.payloadType);
    }
  } finally {
    await ctx.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
