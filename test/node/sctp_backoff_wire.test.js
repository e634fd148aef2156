// SCTP's retransmission back-off seen on the wire (tshark on loopback) between two of our peer connections
// (test/pc/pc_peer) in a network namespace: nftables drops, at the receiving side, the DTLS application-data
// records (SCTP) of one direction. The first INITs are dropped: the INIT time-out grows by 1.5 each time
// (sctp_t1_rto_factor), not by 2. Once the channel is open, one message is dropped with its retransmissions for
// a while: each retransmission time-out is 1.2 times the one before (sctp_rto_factor), not twice it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { startPcPeer, runInLoopbackNamespace, toolPath } = require('./pc_tool');
const { peerSkip } = require('./json_lines_peer');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nft = (args) => execFileSync('nft', args.split(' '), { stdio: 'pipe' });
const udpPort = (sdp) => Number(sdp.match(/^a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 (\d+) typ host/m)[1]);

// Times (ms since the epoch) of the DTLS application-data records (first byte 23) sent to `port`, from a capture file.
function appDataTimes(file, port) {
  const out = execFileSync('tshark', ['-r', file, '-Y', `udp.dstport == ${port}`, '-T', 'fields',
    '-e', 'frame.time_epoch', '-e', 'udp.payload'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return out.trim().split('\n').filter((l) => l).map((l) => l.split('\t'))
    .filter(([, payload]) => payload && payload.startsWith('17')).map(([t]) => Number(t) * 1000);
}

// mode "init": every SCTP record is lost at its receiver for the first 800 ms, so both ends' INITs back off.
// mode "data": after 50 messages (round trips for the estimate) one message from A is lost at B, with its
// retransmissions, for 2.5 s.
async function scenario(mode) {
  const result = { mode };
  // One path: with ::1 beside 127.0.0.1 a second (back) connection would carry copies of the data.
  execFileSync('sysctl', ['-q', '-w', 'net.ipv6.conf.lo.disable_ipv6=1'], { stdio: 'pipe' });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sctp-wire-'));
  const capture = path.join(dir, 'lo.pcap');
  const tshark = spawn('tshark', ['-i', 'lo', '-f', 'udp', '-w', capture], { stdio: 'ignore' });
  const a = startPcPeer();
  const b = startPcPeer();
  try {
    await sleep(1500);  // tshark is capturing
    a.send({ cmd: 'channel', label: 'chat' });
    const offer = await a.request({ cmd: 'offer' }, (e) => e.ev === 'offer' || e.ev === 'error');
    const answer = await b.request({ cmd: 'answer', sdp: offer.sdp }, (e) => e.ev === 'answer' || e.ev === 'error');
    result.portA = udpPort(offer.sdp);
    result.portB = udpPort(answer.sdp);
    nft('add table inet drops');
    nft('add chain inet drops in { type filter hook input priority 0 ; }');
    if (mode === 'init') nft('add rule inet drops in udp dport != 0 @th,64,8 0x17 drop');
    result.dropFrom = Date.now();
    const set = await a.request({ cmd: 'remote-answer', sdp: answer.sdp }, (e) => e.ev === 'set-remote');
    assert.ok(set.ok, JSON.stringify(set));
    if (mode === 'init') {
      await sleep(800);
      nft('flush chain inet drops in');
      result.dropTo = Date.now();
    }
    await a.wait((e) => e.ev === 'channel-open' && e.label === 'chat', 20000);
    await b.wait((e) => e.ev === 'remote-channel' && e.label === 'chat', 20000);
    if (mode === 'data') {
      const settled = b.wait((e) => e.ev === 'received' && e.label === 'chat', 20000);
      b.send({ cmd: 'expect', label: 'chat', start: 0, count: 51 });
      for (let i = 0; i < 50; ++i) {
        await a.request({ cmd: 'send', label: 'chat', start: i, count: 1 }, (e) => e.ev === 'sent', 5000);
        await sleep(10);
      }
      await sleep(300);
      result.dropFrom = Date.now();
      nft(`add rule inet drops in udp dport ${result.portB} @th,64,8 0x17 drop`);
      await a.request({ cmd: 'send', label: 'chat', start: 50, count: 1 }, (e) => e.ev === 'sent', 5000);
      await sleep(2500);
      nft('flush chain inet drops in');
      result.dropTo = Date.now();
      result.received = await settled;
    }
    await sleep(300);
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    await a.close();
    await b.close();
    tshark.kill('SIGINT');
    await new Promise((r) => tshark.on('exit', r));
  }
  if (!result.error) {
    result.toB = appDataTimes(capture, result.portB);
    result.toA = appDataTimes(capture, result.portA);
  }
  fs.rmSync(dir, { recursive: true, force: true });
  process.stdout.write(JSON.stringify(result) + '\n');
}

// Gaps between the records to B sent while the drop held.
function droppedGaps(r) {
  const times = r.toB.filter((t) => t >= r.dropFrom && t < r.dropTo);
  return times.slice(1).map((t, i) => t - times[i]);
}

function missing() {
  if (spawnSync('unshare', ['-n', 'true']).status !== 0) return 'no network namespace (unshare -n)';
  for (const bin of ['nft', 'tshark']) {
    if (spawnSync('sh', ['-c', `command -v ${bin}`]).status !== 0) return `no ${bin}`;
  }
  return fs.existsSync(toolPath) ? false : 'pc_peer not built';
}

if (process.env.BRISVEL_SCTP_WIRE_PEER) {
  scenario(process.env.BRISVEL_SCTP_WIRE_PEER);
} else {
  const skip = peerSkip(missing());
  const run = (mode) => runInLoopbackNamespace(__filename, { BRISVEL_SCTP_WIRE_PEER: mode }, 60000);

  // 40, 60, 90, 135, 202, 303 ms: two steps make 2.25 (doubling: 4). The first gap is left out: it starts
  // from wherever the timer tick was.
  test('the INIT retransmissions back off by 1.5 on the wire', { skip }, () => {
    const r = run('init');
    const gaps = droppedGaps(r);
    const detail = JSON.stringify({ gaps, error: r.error });
    assert.ok(gaps.length >= 5, detail);
    for (let i = 1; i + 2 < gaps.length; ++i) {
      const ratio = gaps[i + 2] / gaps[i];
      assert.ok(ratio > 1.7 && ratio < 3.0, detail);
    }
  });

  // From a minimum RTO of 20 ms: 24, 29, 35, 41 ... ms; three steps make 1.73 (doubling: 8).
  test('a lost message is retransmitted at time-outs growing by 1.2 on the wire', { skip }, () => {
    const r = run('data');
    const gaps = droppedGaps(r);
    const detail = JSON.stringify({ gaps, error: r.error, received: r.received });
    assert.ok(r.received && r.received.ok && r.received.count === 51, detail);
    assert.ok(gaps.length >= 8, detail);
    for (let i = 1; i + 3 < 8; ++i) {
      const ratio = gaps[i + 3] / gaps[i];
      assert.ok(ratio > 1.3 && ratio < 2.6, detail);
    }
  });
}
