// Interop: headless Chromium makes a sending offer (audio, video, data channel), the client's remote SDP
// writes the server's answer, and Chromium must accept it as remote description with RTX paired to VP8.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const os = require('os');
const { execFileSync } = require('child_process');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'sdp', 'remote_sdp_answer');
const peers = path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core');
const missing = !fs.existsSync(tool) ? 'remote_sdp_answer not built' :
  !fs.existsSync('/usr/bin/chromium') ? 'no chromium' : !fs.existsSync(peers) ? 'no playwright-core' : null;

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
