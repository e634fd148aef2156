// Our peer connection (test/pc/pc_peer) against headless Chromium on loopback, both as offerer and answerer:
// data channels open both ways, 10,000 messages (text and binary, up to 64 KiB) arrive in order and intact,
// a negotiated channel with id 0 works, and an ICE restart keeps the channel. Runs in a loopback-only network
// namespace; without one (no unshare) the test is skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { runInLoopbackNamespace, runPcScenario, chromiumPcSkip } = require('./pc_tool');
const pattern = require('./pc_pattern');

const COUNT = 10000;

// In-page helpers: a message checker and a sender of the same pattern.
const pageHelpers = `
  ${pattern.source}
  window.track = (ch) => {
    ch.binaryType = 'arraybuffer';
    const st = { next: 0, ok: true, firstBad: -1, open: ch.readyState === 'open' };
    ch.addEventListener('open', () => { st.open = true; });
    ch.addEventListener('message', (m) => {
      const i = st.next++;
      const want = bytes(i);
      let got;
      if (typeof m.data === 'string') got = isBinary(i) ? null : new TextEncoder().encode(m.data);
      else got = isBinary(i) ? new Uint8Array(m.data) : null;
      let same = !!got && got.length === want.length;
      for (let k = 0; same && k < want.length; ++k) same = got[k] === want[k];
      if (!same && st.ok) { st.ok = false; st.firstBad = i; }
    });
    window.chans[ch.label] = { ch, st };
  };
  window.sendPattern = async (label, start, count) => {
    const { ch } = window.chans[label];
    ch.bufferedAmountLowThreshold = 1 << 20;
    for (let i = start; i < start + count; ++i) {
      if (ch.bufferedAmount > (4 << 20))
        await new Promise((r) => ch.addEventListener('bufferedamountlow', r, { once: true }));
      const b = bytes(i);
      ch.send(isBinary(i) ? b : new TextDecoder().decode(b));
    }
  };
  window.waitCount = async (label, count, ms) => {
    const t0 = Date.now();
    while (Date.now() - t0 < ms) {
      const c = window.chans[label];
      if (c && c.st.next >= count) return c.st;
      await new Promise((r) => setTimeout(r, 20));
    }
    const c = window.chans[label];
    return c ? c.st : null;
  };
  window.gathered = (pc) => new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r());
  });
`;

async function setupPage(page) {
  await page.evaluate((src) => {
    window.chans = {};
    // eslint-disable-next-line no-eval
    (0, eval)(src);
    window.pc = new RTCPeerConnection();
    window.pc.ondatachannel = (e) => window.track(e.channel);
  }, pageHelpers);
}

async function exchange(result, tool, page, label, count, start = 0) {
  // Ours to Chromium.
  await tool.request({ cmd: 'send', label, start, count }, (e) => e.ev === 'sent' && e.label === label, 60000);
  const st = await page.evaluate(([l, n]) => window.waitCount(l, n, 60000), [label, start + count]);
  result[`${label}ToChromium`] = st && { next: st.next, ok: st.ok, firstBad: st.firstBad };
  // Chromium to ours.
  const received = tool.wait((e) => e.ev === 'received' && e.label === label, 60000);
  tool.send({ cmd: 'expect', label, start, count });
  await page.evaluate(([l, s, n]) => window.sendPattern(l, s, n), [label, start, count]);
  const r = await received;
  result[`${label}FromChromium`] = { ok: r.ok, firstBad: r.firstBad, count: r.count };
}

// Runs inside the namespace; one JSON line on stdout.
async function peer(mode) {
  await runPcScenario([], async (result, tool, page) => {
    await setupPage(page);
    if (mode === 'optimize') {
      // Our remote description asks for SCTP's retransmission tuning; 10 % of the packets are lost each way.
      const { execFileSync } = require('node:child_process');
      execFileSync('nft', ['add', 'table', 'inet', 'fault'], { stdio: 'pipe' });
      execFileSync('nft', 'add chain inet fault out { type filter hook output priority 0 ; }'.split(' '), { stdio: 'pipe' });
      execFileSync('nft', 'add rule inet fault out numgen random mod 10 0 drop'.split(' '), { stdio: 'pipe' });
      tool.send({ cmd: 'channel', label: 'chat' });
      const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
      assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
      const answer = await page.evaluate(async (sdp) => {
        await pc.setRemoteDescription({ type: 'offer', sdp });
        await pc.setLocalDescription(await pc.createAnswer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      }, offer.sdp);
      const munged = answer.replace(/(a=sctp-port:\d+\r\n)/, '$1a=optimize-sctp:1\r\n');
      const set = await tool.request({ cmd: 'remote-answer', sdp: munged }, (e) => e.ev === 'set-remote');
      assert.ok(set.ok, JSON.stringify(set));
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'chat', 20000);
      await page.evaluate(() => new Promise((resolve) => {
        const check = () => (window.chans.chat ? resolve() : setTimeout(check, 20));
        check();
      }));
      await exchange(result, tool, page, 'chat', 500);
      result.transports = tool.events.filter((e) => e.ev === 'data-transport').map((e) => e.line.trim());
      return;
    }
    if (mode === 'our-offer') {
      tool.send({ cmd: 'channel', label: 'chat' });
      tool.send({ cmd: 'channel', label: 'neg', negotiated: true, id: 0 });
      const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
      assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
      const answer = await page.evaluate(async (sdp) => {
        window.track(pc.createDataChannel('neg', { negotiated: true, id: 0 }));
        await pc.setRemoteDescription({ type: 'offer', sdp });
        await pc.setLocalDescription(await pc.createAnswer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      }, offer.sdp);
      const set = await tool.request({ cmd: 'remote-answer', sdp: answer }, (e) => e.ev === 'set-remote');
      assert.ok(set.ok, JSON.stringify(set));
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'chat', 20000);
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'neg', 20000);
      result.negId = tool.find((e) => e.ev === 'channel-open' && e.label === 'neg').id;
      await page.evaluate(() => window.waitCount('chat', 0, 100));
      await exchange(result, tool, page, 'chat', COUNT);
      await exchange(result, tool, page, 'neg', 200);

      // ICE restart from our side: new credentials, the channel goes on.
      const restart = await tool.request({ cmd: 'offer', iceRestart: true }, (e) => e.ev === 'offer' || e.ev === 'error');
      result.ufragChanged = restart.sdp.match(/a=ice-ufrag:(\S+)/)[1] !== offer.sdp.match(/a=ice-ufrag:(\S+)/)[1];
      const answer2 = await page.evaluate(async (sdp) => {
        await pc.setRemoteDescription({ type: 'offer', sdp });
        await pc.setLocalDescription(await pc.createAnswer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      }, restart.sdp);
      const set2 = await tool.request({ cmd: 'remote-answer', sdp: answer2 }, (e) => e.ev === 'set-remote');
      assert.ok(set2.ok, JSON.stringify(set2));
      await exchange(result, tool, page, 'chat', 100, COUNT);
    } else {
      // Chromium offers, we answer.
      const offer = await page.evaluate(async () => {
        window.track(pc.createDataChannel('fromChromium'));
        await pc.setLocalDescription(await pc.createOffer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      });
      const answer = await tool.request({ cmd: 'answer', sdp: offer }, (e) => e.ev === 'answer' || e.ev === 'error');
      assert.strictEqual(answer.ev, 'answer', JSON.stringify(answer));
      await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer.sdp);
      await tool.wait((e) => e.ev === 'remote-channel' && e.label === 'fromChromium', 20000);
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'fromChromium', 20000);
      // A channel we open on Chromium's association.
      tool.send({ cmd: 'channel', label: 'fromUs' });
      await tool.wait((e) => e.ev === 'channel-open' && e.label === 'fromUs', 20000);
      await page.evaluate(() => window.waitCount('fromUs', 0, 5000));
      await exchange(result, tool, page, 'fromChromium', COUNT);
      await exchange(result, tool, page, 'fromUs', 200);
      // ICE restart from Chromium's side.
      const offer2 = await page.evaluate(async () => {
        pc.restartIce();
        await pc.setLocalDescription(await pc.createOffer());
        await window.gathered(pc);
        return pc.localDescription.sdp;
      });
      const answer2 = await tool.request({ cmd: 'answer', sdp: offer2 }, (e) => e.ev === 'answer' || e.ev === 'error');
      assert.strictEqual(answer2.ev, 'answer', JSON.stringify(answer2));
      result.ufragChanged = answer2.sdp.match(/a=ice-ufrag:(\S+)/)[1] !== answer.sdp.match(/a=ice-ufrag:(\S+)/)[1];
      await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer2.sdp);
      await exchange(result, tool, page, 'fromChromium', 100, COUNT);
    }
    const stats = await tool.request({ cmd: 'stats' }, (e) => e.ev === 'stats');
    result.statsTypes = [...new Set((stats.json || []).map((s) => s.type))];
    result.pairBytes = (stats.json || []).filter((s) => s.type === 'candidate-pair').map((s) => s.bytesSent || 0);
  });
}

function runInNamespace(mode, env = {}) {
  return runInLoopbackNamespace(__filename, { BRISVEL_PC_CHROMIUM_PEER: mode, ...env }, 240000);
}

function checkExchange(result, label, count) {
  assert.deepStrictEqual(result[`${label}ToChromium`], { next: count, ok: true, firstBad: -1 }, JSON.stringify(result));
  assert.strictEqual(result[`${label}FromChromium`].ok, true, JSON.stringify(result));
}

if (process.env.BRISVEL_PC_CHROMIUM_PEER) {
  peer(process.env.BRISVEL_PC_CHROMIUM_PEER).then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
} else {
  const skip = chromiumPcSkip();

  test('our offer, Chromium answers: channels both ways, negotiated id 0, ICE restart', { skip }, () => {
    const result = runInNamespace('our-offer');
    assert.strictEqual(result.negId, 0);
    checkExchange(result, 'chat', COUNT + 100);
    checkExchange(result, 'neg', 200);
    assert.strictEqual(result.ufragChanged, true);
    for (const type of ['transport', 'candidate-pair', 'data-channel']) assert.ok(result.statsTypes.includes(type), type);
    assert.ok(Math.max(...result.pairBytes) > 1000000, JSON.stringify(result.pairBytes));
    assert.strictEqual(result.chromiumState, 'connected');
    assert.strictEqual(result.toolExit, 0);
  });

  test('Chromium offers, we answer: channels both ways, ICE restart from Chromium', { skip }, () => {
    const result = runInNamespace('chromium-offer');
    checkExchange(result, 'fromChromium', COUNT + 100);
    checkExchange(result, 'fromUs', 200);
    assert.strictEqual(result.ufragChanged, true);
    assert.strictEqual(result.chromiumState, 'connected');
    assert.strictEqual(result.toolExit, 0);
  });

  test('optimize-sctp in our remote description, 10 % loss: Chromium stays on SCTP through the factory', { skip }, () => {
    const result = runInNamespace('optimize', { BRISVEL_PC_TMX_SCTP: '1' });
    checkExchange(result, 'chat', 500);
    assert.strictEqual(result.transports.at(-1), 'data channels over SCTP (optimized)', JSON.stringify(result));
  });
}
