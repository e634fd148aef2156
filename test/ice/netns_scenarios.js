// Scenarios of our ICE path tool against the media-server counterpart inside a network namespace made by
// test/node/ice_netns.test.js: veth0 10.77.0.2/24 (ours) and veth1 10.77.0.1/24 (the counterpart, and the
// "gateway" of our network; 10.77.0.3 beside it), with faults from nftables. Run as `node netns_scenarios.js NAME`; prints one
// JSON line with the measures, or {"error": ...}.
'use strict';
const { execFileSync } = require('node:child_process');
const { startMediaServer } = require('./media_server');
const { startPathTool } = require('./path_tool');
const path = require('node:path');
const { spawnJsonLines } = require('../service/lib/json_lines');

const OURS = '10.77.0.2';
const GATEWAY = '10.77.0.1';
const REMOTE = '10.77.0.3';  // a second address of the far end, the target of remote probing
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function nft(...rules) {
  for (const rule of rules) execFileSync('nft', rule.split(' '), { stdio: 'pipe' });
}
// An output filter chain for the rules of one scenario.
function outputChain() {
  nft('add table inet fault', 'add chain inet fault out { type filter hook output priority 0 ; }');
}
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

async function startChannelTool(server, args = []) {
  const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
  const peer = spawnJsonLines(path.join(buildDir, 'test', 'ice', 'ice_tool'),
    ['--interfaces', 'wlan0,rmnet0', '--remote-lite', '--controlling', ...args], 'ICE_TOOL_LOG');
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

const scenarios = {
  // Audio at 50 packets/s over the main channel; a blackhole on wlan0 moves it to rmnet0.
  async switch(server) {
    const t = await startChannelTool(server, ['--kind', '1', '--config', `weak_detect_destination=${DETECT}`]);
    const first = await t.wait((e) => e.ev === 'pair', 5000);
    t.send('audio on');
    // Both links up: the back connection carries a copy of every audio packet.
    const twice = await server.waitFor((srv) => {
      const froms = {};
      for (const d of srv.data) (froms[d.text] = froms[d.text] || new Set()).add(d.from.split(':')[0]);
      return Object.keys(froms).find((k) => froms[k].size === 2);
    }, 8000);
    await server.waitFor(() => echoedSeqs(t).length > 50, 5000);
    outputChain();
    nft(`add rule inet fault out ip daddr ${DETECT} icmp type echo-request counter`,
      `add rule inet fault out ip saddr ${WLAN} drop`, `add rule inet fault out ip daddr ${WLAN} drop`);
    const faultSeq = Math.max(...echoedSeqs(t));
    const switched = await t.wait((e) => e.ev === 'pair' && e.local.startsWith(RMNET), 10000);
    const report = await t.wait((e) => e.ev === 'report' && e.args[0] === '100005', 1000);
    await server.waitFor(() => echoedSeqs(t).some((q) => q > faultSeq + 10), 5000);
    t.send('audio off');
    const probes = nftCounter();
    await t.close();
    const seqs = echoedSeqs(t);
    let gap = 0;
    for (let i = 1; i < seqs.length; i++) gap = Math.max(gap, seqs[i] - seqs[i - 1]);
    const requests = server.checks.filter((c) => c.from.startsWith(RMNET) && c.tags[0]).map((c) => c.tags[0][0]);
    return { firstLocal: first.local, firstAdapter: first.adapter, duplicated: twice, switchedLocal: switched.local,
      switchedAdapter: switched.adapter, reason: switched.reason, report: report.args, gapMs: gap * 20,
      switchRequests: [...new Set(requests)], resumed: seqs.some((q) => q > faultSeq + 10), detectProbes: probes };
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
    outputChain();
    nft(`add rule inet fault out icmp type echo-reply numgen random mod 100 < 30 drop`);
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
    outputChain();
    nft(`add rule inet fault out ip daddr ${GATEWAY} icmp type echo-request counter drop`);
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
    outputChain();
    nft(`add rule inet fault out udp sport ${first.split(':')[1]} drop`);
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
  const server = await startMediaServer({ address: process.argv[2] === 'switch' ? LINK_SERVER : GATEWAY });
  try {
    result = await scenarios[process.argv[2]](server);
  } catch (e) {
    result = { error: String((e && e.stack) || e) };
  } finally {
    await server.close();
  }
  process.stdout.write(JSON.stringify(result) + '\n');
})();
