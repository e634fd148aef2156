// Scenarios of our ICE path tool and transport channel against the media-server counterpart inside a network
// namespace made by test/node/ice_netns.test.js, with faults from nftables: either veth0 10.77.0.2/24 (ours)
// and veth1 10.77.0.1/24 (the counterpart, and the "gateway" of our network; 10.77.0.3 beside it), or the two
// typed links wlan0 and rmnet0 (below). Run as `node netns_scenarios.js NAME`; prints one JSON line with the
// measures, or {"error": ...}.
'use strict';
const { execFile, execFileSync } = require('node:child_process');
const { startMediaServer } = require('./media_server');
const { startPathTool } = require('./path_tool');
const path = require('node:path');
const { spawnJsonLines } = require('../service/lib/json_lines');

const OURS = '10.77.0.2';
const GATEWAY = '10.77.0.1';
const REMOTE = '10.77.0.3';  // a second address of the far end, the target of remote probing
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One nft script, run without blocking: the counterpart answers from this process meanwhile (a loaded
// machine takes a while to start nft, and a stalled counterpart would read as a bad path).
function nftScript(lines) {
  return new Promise((resolve, reject) => {
    const child = execFile('nft', ['-f', '-'], (err, stdout, stderr) => {
      if (err) reject(new Error(stderr || err)); else resolve();
    });
    child.stdin.end(lines.join('\n') + '\n');
  });
}
// The rules of one scenario, in an output filter chain of their own.
const fault = (...rules) => nftScript(['add table inet fault',
  'add chain inet fault out { type filter hook output priority 0 ; }',
  ...rules.map((r) => `add rule inet fault out ${r}`)]);
const clearFaults = () => nftScript(['delete table inet fault']);
function nftCounter() {
  const text = execFileSync('nft', ['list', 'chain', 'inet', 'fault', 'out'], { encoding: 'utf8' });
  const m = text.match(/counter packets (\d+)/);
  return m ? Number(m[1]) : -1;
}

const startTool = (server, config = {}) => startPathTool(server, ['--local', OURS, '--prefix', '24'], config);

const icmpResults = (t, gateway) => t.events.filter((e) => e.ev === 'icmp' && e.gateway === gateway);

// Our transport channel (test/ice/ice_tool) on the namespace's wlan0 (10.78.1.2) and rmnet0 (10.78.2.2).
const WLAN = '10.78.1.2';
const RMNET = '10.78.2.2';
const LINK_SERVER = '10.78.1.1';
const DETECT = '10.78.2.1';  // the detect destination the weak channel probes

async function startChannelTool(server, args = [], interfaces = 'wlan0,rmnet0') {
  const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
  const peer = spawnJsonLines(path.join(buildDir, 'test', 'ice', 'ice_tool'),
    ['--interfaces', interfaces, '--remote-lite', '--controlling', ...args], 'ICE_TOOL_LOG');
  await peer.wait((e) => e.ev === 'gathered', 5000);
  const send = (line) => peer.proc.stdin.write(line + '\n');
  send(`remote ${server.ufrag} ${server.pwd}`);
  send(`cand ${server.address} ${server.port} 2130706431`);
  return { events: peer.events, send, wait: (pred, ms = 5000) => peer.wait(pred, ms),
    close() { peer.proc.stdin.end('quit\n'); return peer.exited; } };
}

// Sequence numbers of the audio packets "a<seq>" the counterpart echoed back to us, in arrival order.
const echoedSeqs = (t) => t.events.filter((e) => e.ev === 'data' && e.text.startsWith('a'))
  .map((e) => Number(e.text.slice(1)));
// The first audio packet that the counterpart got over both links, or undefined.
function sentTwice(srv, fromSeq = 0) {
  const froms = {};
  for (const d of srv.data) {
    if (!d.text.startsWith('a') || Number(d.text.slice(1)) < fromSeq) continue;
    (froms[d.text] = froms[d.text] || new Set()).add(d.from.split(':')[0]);
  }
  return Object.keys(froms).find((k) => froms[k].size === 2);
}
// The main channel's last reported weakness (undefined before its first change).
const mainWeak = (t) => t.events.filter((e) => e.ev === 'weak' && e.main).map((e) => e.weak).pop();
const checksFrom = (srv, ip) => srv.checks.filter((c) => c.from.startsWith(ip)).length;
// Everything to and from wlan0 dropped (sends on it fail at once); echo requests to the detect destination
// counted.
const blackholeWlan = () => fault(`ip daddr ${DETECT} icmp type echo-request counter`, `ip saddr ${WLAN} drop`,
  `ip daddr ${WLAN} drop`);
// The longest run of audio packets missing between the echoes, in ms (20 ms apart).
function longestGapMs(t) {
  const seqs = echoedSeqs(t);
  let gap = 0;
  for (let i = 1; i < seqs.length; i++) gap = Math.max(gap, seqs[i] - seqs[i - 1]);
  return gap * 20;
}

const scenarios = {
  // Audio at 50 packets/s over the main channel on wlan0, copied over rmnet0, until both paths keep loss
  // statistics (after 100 checks each). Then wlan0 goes dark: the channel turns weak (its threshold lowered
  // to 150 so that it does before the move) and probes the detect destination, and the media moves to
  // rmnet0. Wlan0 comes back: the media returns to Wi-Fi once, copied over rmnet0 again.
  async switch(server) {
    const t = await startChannelTool(server, ['--kind', '1', '--config', `weak_detect_destination=${DETECT}`,
      '--config', 'network_weak_score_threshold=150']);
    const first = await t.wait((e) => e.ev === 'pair', 5000);
    t.send('audio on');
    const twice = await server.waitFor((srv) => sentTwice(srv), 8000);
    await server.waitFor((srv) => checksFrom(srv, WLAN) > 101 && checksFrom(srv, RMNET) > 101, 15000);
    await server.waitFor(() => mainWeak(t) === false, 10000);
    const faultAt = t.events.length;
    const since = (at, pred) => (e) => t.events.indexOf(e) >= at && pred(e);
    await blackholeWlan();
    const faultSeq = Math.max(...echoedSeqs(t));
    const switched = await t.wait(since(faultAt, (e) => e.ev === 'pair'), 10000);
    const report = await t.wait(since(faultAt, (e) => e.ev === 'report' && e.args[0] === '100005'), 1000);
    const resumed = await server.waitFor(() => echoedSeqs(t).some((q) => q > faultSeq + 10), 5000)
      .then(() => true, () => false);
    const switchGapMs = longestGapMs(t);
    const probes = nftCounter();
    const requests = server.checks.filter((c) => c.from.startsWith(RMNET) && c.tags[0]).map((c) => c.tags[0][0]);
    const clearedAt = t.events.length;
    await clearFaults();
    const back = await t.wait(since(clearedAt, (e) => e.ev === 'pair'), 10000);
    const backSeq = Math.max(...echoedSeqs(t));
    const twiceAgain = await server.waitFor((srv) => sentTwice(srv, backSeq), 5000).then((k) => k, () => null);
    // Two more seconds of audio on the returned path: no further move.
    await sleep(2000);
    t.send('audio off');
    await t.close();
    return { firstLocal: first.local, firstAdapter: first.adapter, duplicated: twice, switchedLocal: switched.local,
      switchedAdapter: switched.adapter, reason: switched.reason, report: report.args, switchGapMs,
      switchRequests: [...new Set(requests)], acked: t.events.filter((e) => e.ev === 'switch-acked').map((e) => e.id),
      resumed, detectProbes: probes,
      weakAtFault: t.events.slice(faultAt).some((e) => e.ev === 'weak' && e.main && e.weak),
      back, twiceAgain, gapMs: longestGapMs(t), resumedAfterBack: echoedSeqs(t).some((q) => q > backSeq + 50),
      reports: t.events.filter((e) => e.ev === 'report' && e.args[0] === '100005').map((e) => e.args[2]) };
  },

  // The main channel on wlan0 alone, its audio echoed; then every send from its socket's port is dropped. The
  // connection opens a second socket when it times out, checks the counterpart through it under a new path
  // id, moves onto it, asks the counterpart to switch the media there, and the audio flows from the new port.
  async 'channel-second-socket'(server) {
    const t = await startChannelTool(server, ['--kind', '1', '--config', 'open_second_socket=true',
      '--config', 'ice_inactive_timeout=5000'], 'wlan0');
    const first = await t.wait((e) => e.ev === 'pair', 5000);
    const firstFrom = first.local;
    t.send('audio on');
    await server.waitFor(() => echoedSeqs(t).length > 20, 5000);
    await fault(`udp sport ${firstFrom.split(':')[1]} drop`);
    const opened = await t.wait((e) => e.ev === 'report' && e.args[0] === '100006', 15000);
    const moved = await t.wait((e) => e.ev === 'report' && e.args[0] === '100007', 5000);
    // The counterpart's echoes of audio that came from another port than the first.
    const fromNew = () => server.data.filter((d) => d.text.startsWith('a') && d.from !== firstFrom);
    await server.waitFor(() => fromNew().length > 10, 5000);
    const newSeqs = new Set(fromNew().map((d) => Number(d.text.slice(1))));
    const resumed = await server.waitFor(() => echoedSeqs(t).some((q) => newSeqs.has(q)), 5000)
      .then(() => true, () => false);
    t.send('audio off');
    await t.close();
    const order = t.events.filter((e) => e.ev === 'report').map((e) => e.args[0]);
    const fromFirst = server.checks.filter((c) => c.from === firstFrom);
    const fromSecond = server.checks.filter((c) => c.from !== firstFrom);
    // The audio that reached the counterpart after the last packet from the first port.
    const audio = server.data.filter((d) => d.text.startsWith('a'))
      .map((d) => ({ from: d.from, seq: Number(d.text.slice(1)) }));
    const lastFromFirst = Math.max(...audio.filter((d) => d.from === firstFrom).map((d) => d.seq));
    const laterAudio = audio.filter((d) => d.seq > lastFromFirst);
    return { firstFrom, opened: opened.args, moved: moved.args, order,
      firstPathIds: [...new Set(fromFirst.map((c) => c.tags[2][0]))],
      secondChecks: fromSecond.map((c) => ({ from: c.from, path: c.tags[2][0],
        switchTo: c.tags[0] ? c.tags[0][0] : null })),
      audioFrom: [...new Set(laterAudio.map((d) => d.from))], laterAudio: laterAudio.length, resumed };
  },

  // Peer connections of kinds 3 and 2, each against a counterpart of its own, follow the main channel from
  // wlan0 to rmnet0 when wlan0 goes dark; their adapter reports reach the observer (kind 3) or the call
  // (kind 2).
  async follow(server) {
    const counterparts = { 3: await startMediaServer({ address: LINK_SERVER }),
      2: await startMediaServer({ address: LINK_SERVER }) };
    try {
      const t = await startChannelTool(server, ['--kind', '1']);
      await t.wait((e) => e.ev === 'pair', 5000);
      t.send('audio on');
      // With loss statistics on both paths the main channel moves on the interruption alone, well before the
      // followers' own wlan0 pairs stop receiving (and their own sort would move them).
      await server.waitFor((srv) => checksFrom(srv, WLAN) > 101 && checksFrom(srv, RMNET) > 101, 15000);
      for (const [kind, c] of Object.entries(counterparts)) {
        t.send(`pc ${kind} ${c.address} ${c.port} ${c.ufrag} ${c.pwd}`);
      }
      // Each follower has answered checks over both links before the fault.
      for (const c of Object.values(counterparts)) {
        await c.waitFor((srv) => checksFrom(srv, WLAN) > 0 && checksFrom(srv, RMNET) > 0, 5000);
      }
      // The followers are on a path, and its adapter has been reported, before the fault.
      await t.wait((e) => e.ev === 'pc-adapter' && e.kind === 3, 5000);
      await t.wait((e) => e.ev === 'adapter-type', 5000);
      const faultAt = t.events.length;
      await blackholeWlan();
      const after = (pred) => (e) => t.events.indexOf(e) >= faultAt && pred(e);
      await t.wait(after((e) => e.ev === 'pair' && e.local.startsWith(RMNET)), 10000);
      for (const kind of [3, 2]) {
        await t.wait(after((e) => e.ev === 'pc-pair' && e.kind === kind && e.local.startsWith(RMNET) &&
          e.reason === 'Global adapter change'), 5000);
      }
      await t.wait(after((e) => e.ev === 'pc-adapter' && e.kind === 3 && e.ip === RMNET), 5000);
      await t.wait(after((e) => e.ev === 'adapter-type' && e.type === 4), 5000);
      // The followers asked their counterparts to move over rmnet0.
      const moved = {};
      for (const [kind, c] of Object.entries(counterparts)) {
        moved[kind] = await c.waitFor((srv) => srv.checks.find((k) => k.from.startsWith(RMNET) && k.tags[0]), 5000)
          .then(() => true, () => false);
      }
      await t.close();
      const pick = (ev) => t.events.map((e, i) => ({ ...e, afterFault: i >= faultAt })).filter((e) => e.ev === ev);
      return { pairs: pick('pc-pair'), adapters: pick('pc-adapter'), lists: pick('pc-adapters'),
        types: pick('adapter-type'), moved, errors: t.events.filter((e) => e.ev === 'error'),
        reports: t.events.filter((e) => e.ev === 'report' && e.args[0] === '100005').map((e) => e.args[2]) };
    } finally {
      for (const c of Object.values(counterparts)) await c.close();
    }
  },

  // Gateway probing on a quiet link; a remote probe configured with interval 0 does not spin.
  async icmp(server) {
    const t = await startTool(server, { icmp_2_gateway_interval_ms: 20, icmp_2_remote_interval_ms: 0 });
    t.send('gateway');
    await t.wait((e) => e.ev === 'icmp' && e.gateway, 3000);
    t.send(`probe ${REMOTE}`);
    await sleep(2100);
    t.send('unprobe');
    const state = await t.state();
    await t.close();
    const gw = icmpResults(t, true);
    return { gateway: state.gateway, icmpSocket: state.icmpSocket, gatewayReplies: gw.length,
      lastLoss: gw[gw.length - 1].loss, maxRtt: Math.max(...gw.map((e) => e.rtt)),
      remoteReplies: icmpResults(t, false).length, dropped: state.icmpDropped };
  },
  // 30 % of the echo replies dropped on their way out of the gateway.
  async 'icmp-loss'(server) {
    await fault('icmp type echo-reply numgen random mod 100 < 30 drop');
    const t = await startTool(server, { icmp_2_gateway_interval_ms: 5 });
    t.send('gateway');
    const start = Date.now();
    while (icmpResults(t, true).length < 400 && Date.now() - start < 15000) await sleep(50);
    await t.close();
    const gw = icmpResults(t, true);
    const tail = gw.slice(-200).map((e) => e.loss);
    return { replies: gw.length, meanLoss: tail.reduce((a, b) => a + b, 0) / tail.length };
  },
  // A gateway that never answers: probing stops 10 s after it started.
  async 'icmp-silent'(server) {
    await fault(`ip daddr ${GATEWAY} icmp type echo-request counter drop`);
    const t = await startTool(server, { icmp_2_gateway_interval_ms: 200 });
    t.send('gateway');
    await sleep(500);
    const early = await t.state();
    await sleep(10000);
    const late = await t.state();
    const probesAtStop = nftCounter();
    await sleep(1000);
    const probesLater = nftCounter();
    await t.close();
    return { startedEarly: early.gatewayStarted, startedLate: late.gatewayStarted, probesAtStop, probesLater,
      replies: icmpResults(t, true).length };
  },
  // Sends from the port's socket are refused by the system: the reset rule opens a second socket, whose checks
  // reach the counterpart from a new port, and a fast answer makes it the port's socket.
  async 'second-socket'(server) {
    const t = await startTool(server, { reset_socket_on_error_nos: '1,105', reset_socket_send_failed_count: 3 });
    t.send('ids 3 4');
    t.send('ping');
    await t.wait((e) => e.ev === 'writable' && e.writable);
    const first = (await t.state()).local;
    await fault(`udp sport ${first.split(':')[1]} drop`);
    const results = [];
    for (let i = 0; i < 6; i++) {
      const from = t.events.length;
      t.send(`send fail ${i}`);
      results.push((await t.wait((e) => e.ev === 'sent' && t.events.indexOf(e) >= from)).result);
    }
    await t.wait((e) => e.ev === 'report' && e.args[0] === '100007', 5000);
    const after = await t.state();
    t.send('send through the second socket');
    await server.waitFor((s) => s.data.find((d) => d.text === 'through the second socket'));
    await t.close();
    const reports = t.events.filter((e) => e.ev === 'report').map((e) => e.args[0]);
    const secondChecks = server.checks.filter((c) => c.from !== `${OURS}:${first.split(':')[1]}`);
    return { first, after: after.local, secondSocket: after.secondSocket, sendResults: results, reports,
      secondCheckTag2: secondChecks.length ? secondChecks[0].tags[2] : null,
      dataFrom: server.data.find((d) => d.text === 'through the second socket').from };
  },
};

(async () => {
  let result;
  const onLinks = ['switch', 'follow', 'channel-second-socket'].includes(process.argv[2]);
  const server = await startMediaServer({ address: onLinks ? LINK_SERVER : GATEWAY });
  try {
    result = await scenarios[process.argv[2]](server);
  } catch (e) {
    result = { error: String((e && e.stack) || e) };
  } finally {
    await server.close();
  }
  // Done even when a failed scenario left its tool running (the tool ends when its input closes).
  process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(0));
})();
