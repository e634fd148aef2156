// Two of our peer connections (two pc_peer processes, DTLS) whose received descriptions carry "tmx-sctp:1",
// as the SDK rewrites them: the data channels run over the library's own data transport, in a loopback-only
// network namespace that loses 10 % of the packets each way (nftables). Messages of the pattern (up to
// 64 KiB) arrive once, in order and intact, both ways, on an in-band and a negotiated channel; on an
// unordered one each arrives once; messages of the largest size (262144 bytes) arrive intact; the
// transport reports its delivery delay (event 100009); closing a channel ends it on the closing side.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { execFileSync, spawnSync } = require('node:child_process');
const { runInLoopbackNamespace, startPcPeer, toolPath } = require('./pc_tool');
const { peerSkip } = require('./json_lines_peer');

const COUNT = 1500;
const BIG_COUNT = 12;
const withTmx = (sdp) => sdp.replace(/(a=sctp-port:\d+\r\n)/, '$1a=tmx-sctp:1\r\n');

async function exchange(result, from, to, label, count, extra = {}) {
  const received = to.wait((e) => e.ev === 'received' && e.label === label, 120000);
  to.send({ cmd: 'expect', label, start: 0, count, ...extra });
  const size = extra.size ? { size: extra.size } : {};
  await from.request({ cmd: 'send', label, start: 0, count, ...size }, (e) => e.ev === 'sent' && e.label === label,
    120000);
  const r = await received;
  result[label + (from === result.a ? 'AtoB' : 'BtoA')] = { ok: r.ok, firstBad: r.firstBad, count: r.count };
}

// Inside the namespace; prints one JSON line.
async function scenario() {
  execFileSync('nft', ['add', 'table', 'inet', 'fault'], { stdio: 'pipe' });
  execFileSync('nft', ['add chain inet fault out { type filter hook output priority 0 ; }'].join(' ').split(' '),
    { stdio: 'pipe' });
  // Every packet on loopback passes output once: 10 % lost in each direction.
  execFileSync('nft', 'add rule inet fault out udp dport != 53 numgen random mod 10 0 counter drop'.split(' '),
    { stdio: 'pipe' });
  const a = startPcPeer();
  const b = startPcPeer();
  const result = {};
  try {
    a.send({ cmd: 'channel', label: 'chat' });
    a.send({ cmd: 'channel', label: 'neg', negotiated: true, id: 0 });
    b.send({ cmd: 'channel', label: 'neg', negotiated: true, id: 0 });
    a.send({ cmd: 'channel', label: 'loose', ordered: false });
    a.send({ cmd: 'channel', label: 'big' });
    const offer = await a.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error', 30000);
    assert.strictEqual(offer.ev, 'offer', JSON.stringify(offer));
    const answer = await b.request({ cmd: 'answer', sdp: withTmx(offer.sdp) },
      (e) => e.ev === 'answer' || e.ev === 'error', 30000);
    assert.strictEqual(answer.ev, 'answer', JSON.stringify(answer));
    const set = await a.request({ cmd: 'remote-answer', sdp: withTmx(answer.sdp) }, (e) => e.ev === 'set-remote');
    assert.ok(set.ok, JSON.stringify(set));
    for (const p of [a, b]) {
      await p.wait((e) => e.ev === 'channel-open' && e.label === 'chat', 30000);
      await p.wait((e) => e.ev === 'channel-open' && e.label === 'neg', 30000);
      await p.wait((e) => e.ev === 'channel-open' && e.label === 'loose', 30000);
      await p.wait((e) => e.ev === 'channel-open' && e.label === 'big', 30000);
    }
    result.a = a;
    await exchange(result, a, b, 'chat', COUNT);
    await exchange(result, b, a, 'chat', COUNT);
    await exchange(result, a, b, 'neg', 300);
    await exchange(result, a, b, 'loose', 300, { unordered: true });
    await exchange(result, a, b, 'big', BIG_COUNT, { size: 262144 });
    delete result.a;
    // Reported at most every 5 s while acknowledged messages flow.
    const delay = await Promise.race([a, b].map((p) => p.wait((e) => e.ev === 'rtc-event', 30000)));
    result.delayEvent = delay.args;
    a.send({ cmd: 'close', label: 'chat' });
    await a.wait((e) => e.ev === 'channel-closed' && e.label === 'chat', 30000);
    result.closed = true;
    // The transport each data section ended on.
    result.transports = [a, b].map((p) => p.events.filter((e) => e.ev === 'data-transport').map((e) => e.line.trim()));
    const text = execFileSync('nft', ['list', 'chain', 'inet', 'fault', 'out'], { encoding: 'utf8' });
    const m = text.match(/counter packets (\d+)/);
    result.dropped = m ? Number(m[1]) : -1;
  } catch (e) {
    delete result.a;
    result.error = String(e && e.stack || e);
  } finally {
    result.exits = [await a.close(), await b.close()];
  }
  process.stdout.write(JSON.stringify(result) + '\n');
}

function skipReason() {
  if (spawnSync('unshare', ['-n', 'true']).status !== 0) return peerSkip('no network namespace (unshare -n)');
  if (spawnSync('unshare', ['-n', 'nft', 'list', 'tables']).status !== 0) return peerSkip('no nft in a namespace');
  return peerSkip(fs.existsSync(toolPath) ? false : 'pc_peer not built');
}

if (process.env.BRISVEL_PC_TMX_SCENARIO) {
  scenario().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
} else {
  test('our peers over tmx-sctp with 10 % loss each way: messages once, in order, both ways', { skip: skipReason() },
    () => {
      const result = runInLoopbackNamespace(__filename, { BRISVEL_PC_TMX_SCENARIO: '1', BRISVEL_PC_TMX_SCTP: '1' },
        240000);
      for (const key of ['chatAtoB', 'chatBtoA']) {
        assert.deepStrictEqual(result[key], { ok: true, firstBad: -1, count: COUNT }, JSON.stringify(result));
      }
      assert.deepStrictEqual(result.negAtoB, { ok: true, firstBad: -1, count: 300 }, JSON.stringify(result));
      assert.deepStrictEqual(result.looseAtoB, { ok: true, firstBad: -1, count: 300 }, JSON.stringify(result));
      assert.deepStrictEqual(result.bigAtoB, { ok: true, firstBad: -1, count: BIG_COUNT }, JSON.stringify(result));
      // "100009", the mean delay, "mean-largest|count", "1004".
      assert.strictEqual(result.delayEvent.length, 4, JSON.stringify(result));
      assert.strictEqual(result.delayEvent[3], '1004', JSON.stringify(result));
      assert.match(result.delayEvent[2], /^\d+-\d+\|[1-9]\d*$/, JSON.stringify(result));
      assert.strictEqual(result.closed, true, JSON.stringify(result));
      // The offerer starts on SCTP with its own offer and moves to the own transport with the answer.
      assert.strictEqual(result.transports[0].at(-1), 'data channels over tmx-sctp', JSON.stringify(result));
      assert.deepStrictEqual(result.transports[1], ['data channels over tmx-sctp'], JSON.stringify(result));
      assert.ok(result.dropped > 100, JSON.stringify(result));
      assert.deepStrictEqual(result.exits, [0, 0]);
    });
}
