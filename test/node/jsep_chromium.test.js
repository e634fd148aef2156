// Interop: headless Chromium takes the offers and answers the engine's offer/answer factory writes, and the
// engine reads back what Chromium writes in return.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const os = require('os');
const { execFileSync } = require('child_process');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'jsep', 'jsep_sdp_tool');
const peers = path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core');
const missing = peerSkip(!fs.existsSync(tool) ? 'jsep_sdp_tool not built' :
  !fs.existsSync('/usr/bin/chromium') ? 'no chromium' : !fs.existsSync(peers) ? 'no playwright-core' : null);

const run = (mode, input) => execFileSync(tool, [mode], { input: input || '' }).toString();

test('Chromium and the engine exchange offers and answers', { skip: missing || false, timeout: 90000 }, async (t) => {
  const { chromium } = require(peers);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'chr-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream'],
  });
  await ctx.route('http://localhost/**', r => r.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
  const page = ctx.pages()[0] || await ctx.newPage();
  await page.goto('http://localhost/');
  // Chromium's answer to our offer, the kinds of its transceivers and its signalling state, or the error.
  const answerOf = offer => page.evaluate(async sdp => {
    const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    try {
      await pc.setRemoteDescription({ type: 'offer', sdp });
      await pc.setLocalDescription();
      const kinds = pc.getTransceivers().map(x => x.receiver.track.kind);
      return { answer: pc.localDescription.sdp, kinds, state: pc.signalingState };
    } catch (e) {
      return { error: String(e) };
    } finally {
      pc.close();
    }
  }, offer);
  try {
    await t.test('Chromium accepts our offer and we read its answer', async () => {
      const offer = run('offer');
      const result = await answerOf(offer);
      assert.strictEqual(result.error, undefined, result.error + '\n' + offer);
      assert.strictEqual(result.state, 'stable');
      assert.deepStrictEqual(result.kinds, ['audio', 'video']);
      const back = run('parse', result.answer);
      assert.match(back, /a=setup:active\r\n/);
      assert.match(back, /a=sctp-port:5000\r\n/);
    });

    await t.test('Chromium accepts our offer with the FEC codecs and groups it does not know', async () => {
      const offer = run('offer-fec');
      assert.match(offer, /a=rtpmap:120 rs-fec\/90000\r\n/);
      assert.match(offer, /a=ssrc-group:FEC-RS \d+ \d+\r\n/);
      const result = await answerOf(offer);
      assert.strictEqual(result.error, undefined, result.error + '\n' + offer);
      assert.strictEqual(result.state, 'stable');
      assert.deepStrictEqual(result.kinds, ['audio', 'video', 'video']);
      // It answers with what it knows: no FEC codec of ours comes back.
      assert.doesNotMatch(result.answer, /r[sq]-fec/);
      assert.match(run('parse', result.answer), /a=rtpmap:96 VP8\/90000\r\n/);
    });

    await t.test('Chromium accepts our answer to its offer', async () => {
      const offer = await page.evaluate(async () => {
        const pc = window.pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
        const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
        s.getTracks().forEach(track => pc.addTrack(track, s));
        pc.createDataChannel('chat');
        await pc.setLocalDescription();
        return pc.localDescription.sdp;
      });
      const answer = run('answer', offer);
      assert.match(answer, /a=setup:active\r\n/);
      const result = await page.evaluate(async sdp => {
        try {
          await window.pc.setRemoteDescription({ type: 'answer', sdp });
        } catch (e) {
          return { error: String(e) };
        }
        const video = window.pc.getTransceivers()[1].sender.getParameters().codecs;
        const state = window.pc.signalingState;
        const streams = window.pc.getReceivers().map(r => r.track.kind);
        window.pc.close();
        return { state, video, streams };
      }, answer);
      assert.strictEqual(result.error, undefined, result.error + '\n' + answer);
      assert.strictEqual(result.state, 'stable');
      const vp8 = result.video.find(c => c.mimeType === 'video/VP8');
      const rtx = result.video.find(c => c.mimeType === 'video/rtx' && c.sdpFmtpLine === 'apt=' + vp8.payloadType);
      assert.ok(vp8 && rtx, JSON.stringify(result.video));
      const h264 = result.video.filter(c => c.mimeType === 'video/H264');
      assert.strictEqual(h264.length, 1, JSON.stringify(h264));
      assert.match(h264[0].sdpFmtpLine, /packetization-mode=1/);
      assert.match(h264[0].sdpFmtpLine, /profile-level-id=42e01f/);
    });

    // Nothing here receives rid layers: the answer accepts no simulcast, and Chromium goes on with its first
    // encoding alone.
    await t.test('Chromium accepts our answer to its simulcast offer', async () => {
      const offer = await page.evaluate(async () => {
        const pc = window.pc = new RTCPeerConnection();
        const s = await navigator.mediaDevices.getUserMedia({ video: true });
        pc.addTransceiver(s.getVideoTracks()[0], { direction: 'sendonly', sendEncodings: [
          { rid: 'q', scaleResolutionDownBy: 4 }, { rid: 'h', scaleResolutionDownBy: 2 }, { rid: 'f' }] });
        await pc.setLocalDescription();
        return pc.localDescription.sdp;
      });
      const answer = run('answer', offer);
      assert.doesNotMatch(answer, /a=simulcast:/);
      assert.doesNotMatch(answer, /a=rid:/);
      const result = await page.evaluate(async sdp => {
        try {
          await window.pc.setRemoteDescription({ type: 'answer', sdp });
        } catch (e) {
          return { error: String(e) };
        }
        const encodings = window.pc.getTransceivers()[0].sender.getParameters().encodings.map(e => e.rid);
        window.pc.close();
        return { encodings };
      }, answer);
      assert.strictEqual(result.error, undefined, result.error + '\n' + answer);
      assert.deepStrictEqual(result.encodings, ['q']);
    });
  } finally {
    await ctx.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
