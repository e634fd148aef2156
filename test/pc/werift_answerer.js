// werift as an ICE-lite answerer to our peer connection (test/pc/pc_peer): our offer with two channels,
// werift's answer, then patterned messages both ways, an ICE restart, and more messages. Prints "RESULT {...}".
'use strict';
const path = require('path');
const { requirePeer } = require('../service/lib/peer_modules');
const { loopbackPeerConnection } = require('../service/lib/werift_transport');

const werift = requirePeer('werift');
const { startPcPeer } = require(path.join(__dirname, '..', 'node', 'pc_tool'));
const pattern = require(path.join(__dirname, '..', 'node', 'pc_pattern'));

const COUNT = Number(process.argv[2] || 2000);

function tracker() {
  const st = { next: 0, ok: true, firstBad: -1 };
  st.onMessage = (m) => {
    const i = st.next++;
    const want = pattern.bytes(i);
    const got = typeof m === 'string' ? (pattern.isBinary(i) ? null : Buffer.from(m)) : (pattern.isBinary(i) ? m : null);
    if (st.ok && !(got && Buffer.compare(Buffer.from(got), Buffer.from(want)) === 0)) {
      st.ok = false;
      st.firstBad = i;
    }
  };
  return st;
}

async function until(pred, ms) {
  const t0 = Date.now();
  while (!pred()) {
    if (Date.now() - t0 > ms) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function exchange(result, tool, channels, label, start, count) {
  const { ch, st } = channels[label];
  await tool.request({ cmd: 'send', label, start, count }, (e) => e.ev === 'sent' && e.label === label, 60000);
  await until(() => st.next >= start + count, 60000).catch(() => {});
  result[`${label}ToWerift`] = { next: st.next, ok: st.ok, firstBad: st.firstBad };
  const received = tool.wait((e) => e.ev === 'received' && e.label === label, 60000);
  tool.send({ cmd: 'expect', label, start, count });
  for (let i = start; i < start + count; ++i) {
    const b = Buffer.from(pattern.bytes(i));
    // werift queues without limit; keep its buffer small so its SCTP keeps up.
    while (ch.bufferedAmount > (1 << 20)) await new Promise((r) => setTimeout(r, 5));
    ch.send(pattern.isBinary(i) ? b : b.toString('latin1'));
    if (i % 50 === 0) await new Promise((r) => setImmediate(r));
  }
  const r = await received.catch((e) => { result.partial = JSON.stringify(result); throw e; });
  result[`${label}FromWerift`] = { ok: r.ok, firstBad: r.firstBad };
}

async function answer(pc, sdp) {
  await pc.setRemoteDescription({ type: 'offer', sdp });
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise((r) => setTimeout(r, 300));
  return pc.localDescription.sdp;
}

(async () => {
  const result = {};
  const tool = startPcPeer();
  const pc = loopbackPeerConnection({ iceLite: true });
  const channels = {};
  pc.onDataChannel.subscribe((ch) => {
    const st = tracker();
    ch.onMessage.subscribe(st.onMessage);
    channels[ch.label] = { ch, st };
  });
  try {
    tool.send({ cmd: 'channel', label: 'w' });
    const offer = await tool.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
    if (offer.ev !== 'offer') throw new Error(JSON.stringify(offer));
    const sdp = await answer(pc, offer.sdp);
    result.lite = /a=ice-lite/.test(sdp);
    const set = await tool.request({ cmd: 'remote-answer', sdp }, (e) => e.ev === 'set-remote');
    if (!set.ok) throw new Error(JSON.stringify(set));
    await tool.wait((e) => e.ev === 'channel-open' && e.label === 'w', 20000);
    await until(() => channels.w, 20000);
    await exchange(result, tool, channels, 'w', 0, COUNT);

    const restart = await tool.request({ cmd: 'offer', iceRestart: true }, (e) => e.ev === 'offer' || e.ev === 'error');
    if (restart.ev !== 'offer') throw new Error(JSON.stringify(restart));
    result.ufragChanged = restart.sdp.match(/a=ice-ufrag:(\S+)/)[1] !== offer.sdp.match(/a=ice-ufrag:(\S+)/)[1];
    const sdp2 = await answer(pc, restart.sdp);
    const set2 = await tool.request({ cmd: 'remote-answer', sdp: sdp2 }, (e) => e.ev === 'set-remote');
    if (!set2.ok) throw new Error(JSON.stringify(set2));
    await exchange(result, tool, channels, 'w', COUNT, 100);
    const stats = await tool.request({ cmd: 'stats' }, (e) => e.ev === 'stats');
    result.statsTypes = [...new Set((stats.json || []).map((s) => s.type))];
    result.states = tool.events.filter((e) => e.ev === 'state' && e.pc).map((e) => e.pc);
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.toolExit = await tool.close();
    await pc.close();
  }
  console.log('RESULT ' + JSON.stringify(result));
  process.exit(0);
})();
