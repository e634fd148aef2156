// Our ICE path tool against the media-server counterpart inside network namespaces this suite makes (veth
// pair, faults from nftables): the second socket opened by real failing sends, and ICMP probing of the
// namespace's "gateway" with loss and silence. Each scenario (test/ice/netns_scenarios.js) runs in a fresh
// namespace.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { peerSkip } = require('./json_lines_peer');

const buildDir = path.resolve(process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const tool = path.join(buildDir, 'test', 'ice', 'ice_path_tool');
const scenarios = path.join(__dirname, '..', 'ice', 'netns_scenarios.js');

function missing() {
  if (!fs.existsSync(tool)) return 'ice_path_tool not built';
  if (spawnSync('unshare', ['-n', 'true']).status !== 0) return 'no network namespace (unshare -n)';
  for (const bin of ['nft', 'ip']) {
    if (spawnSync('sh', ['-c', `command -v ${bin}`]).status !== 0) return `no ${bin}`;
  }
  return false;
}
const skip = peerSkip(missing());

// Ours 10.77.0.2/24 on veth0; the far end 10.77.0.1 and 10.77.0.3 on veth1; ICMP datagram sockets allowed.
const SETUP = [
  'ip link set lo up',
  'ip link add veth0 type veth peer name veth1',
  'ip addr add 10.77.0.2/24 dev veth0',
  'ip addr add 10.77.0.1/24 dev veth1',
  'ip addr add 10.77.0.3/24 dev veth1',
  'ip link set veth0 up',
  'ip link set veth1 up',
  'sysctl -q -w net.ipv4.ping_group_range="0 2147483647"',
].join(' && ');

// Two links of ours, typed by their names: wlan0 (Wi-Fi) 10.78.1.2 and rmnet0 (cellular) 10.78.2.2, each a veth
// to a far end (10.78.1.1, 10.78.2.1) where the counterpart listens.
const LINKS = [
  'ip link set lo up',
  'ip link add wlan0 type veth peer name wsrv',
  'ip link add rmnet0 type veth peer name csrv',
  'ip addr add 10.78.1.2/24 dev wlan0',
  'ip addr add 10.78.1.1/24 dev wsrv',
  'ip addr add 10.78.2.2/24 dev rmnet0',
  'ip addr add 10.78.2.1/24 dev csrv',
  'ip link set wlan0 up', 'ip link set wsrv up', 'ip link set rmnet0 up', 'ip link set csrv up',
  'sysctl -q -w net.ipv4.ping_group_range="0 2147483647"',
].join(' && ');

function runScenario(name, timeoutMs = 30000, setup = SETUP) {
  const r = spawnSync('unshare', ['-n', 'sh', '-c', `${setup} && exec "$0" "$@"`, process.execPath, scenarios, name], {
    env: { ...process.env, BRISVEL_BUILD_DIR: buildDir }, encoding: 'utf8', timeout: timeoutMs,
  });
  assert.strictEqual(r.status, 0, r.stderr);
  const result = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.strictEqual(result.error, undefined, result.error);
  return result;
}

test('failing sends open the second socket, which reaches the counterpart from a new port and takes over', { skip }, () => {
  const r = runScenario('second-socket');
  assert.notStrictEqual(r.after, r.first);
  assert.strictEqual(r.secondSocket, false, 'the second socket became the port\'s socket');
  assert.deepStrictEqual(r.secondCheckTag2, [4], 'the second-socket check names the second-socket path');
  assert.strictEqual(r.dataFrom, r.after);
  // EPERM from the drop rule: the fourth failure (run count 3 before it) opens the second socket.
  assert.deepStrictEqual(r.sendResults.slice(0, 4), [-1, -1, -1, -1]);
  assert.strictEqual(r.reports.filter((c) => c === '100011').length, 1, 'one failure report per socket');
  assert.ok(r.reports.includes('100007'));
});

test('gateway probing: RTT and no loss on a quiet link; a remote probe with interval 0 runs once a second', { skip }, () => {
  const r = runScenario('icmp');
  assert.strictEqual(r.gateway, '10.77.0.1');
  assert.ok(r.icmpSocket);
  assert.ok(r.gatewayReplies >= 20, JSON.stringify(r));
  assert.strictEqual(r.lastLoss, 0);
  // A veth echo answers in well under a millisecond; a loaded machine (two cores, other suites) can hold one
  // for a few hundred, so the bound only shows that a real round trip was measured.
  assert.ok(r.maxRtt >= 0 && r.maxRtt < 1000, JSON.stringify(r));
  assert.ok(r.remoteReplies >= 2 && r.remoteReplies <= 4, JSON.stringify(r));
  assert.strictEqual(r.dropped, 0);
});

test('30 % of the gateway\'s replies dropped reads as about 30 % loss', { skip }, () => {
  const r = runScenario('icmp-loss');
  assert.ok(r.replies >= 200, JSON.stringify(r));
  assert.ok(Math.abs(r.meanLoss - 30) <= 8, JSON.stringify(r));
});

test('a silent gateway stops being probed 10 s after the start', { skip }, () => {
  const r = runScenario('icmp-silent');
  assert.strictEqual(r.startedEarly, true);
  assert.strictEqual(r.startedLate, false);
  assert.strictEqual(r.replies, 0);
  // 200 ms apart for 10 s, then nothing more.
  assert.ok(r.probesAtStop >= 45 && r.probesAtStop <= 52, JSON.stringify(r));
  assert.strictEqual(r.probesLater, r.probesAtStop);
});

test('a blackhole on wlan0 moves the main channel\'s audio to rmnet0; the echoes resume', { skip }, () => {
  const r = runScenario('switch', 40000, LINKS);
  assert.strictEqual(r.firstLocal.split(':')[0], '10.78.1.2', JSON.stringify(r));
  assert.strictEqual(r.firstAdapter, 2, 'wlan0 is Wi-Fi');
  assert.ok(r.duplicated, 'audio went over both links while both were up');
  assert.strictEqual(r.switchedLocal.split(':')[0], '10.78.2.2');
  assert.strictEqual(r.switchedAdapter, 4, 'rmnet0 is cellular');
  assert.strictEqual(r.reason, 'Wifi is weak switch to other');
  assert.strictEqual(r.report[0], '100005');
  assert.strictEqual(r.report[2], 'Wifi is weak switch to other');
  assert.strictEqual(r.report[3], '1004');
  // The first selection asked for switch id 0 over wlan0; the move asks over rmnet0 with a later id.
  assert.ok(r.switchRequests.length >= 1 && r.switchRequests.every((id) => id >= 1), JSON.stringify(r));
  assert.ok(r.resumed);
  assert.ok(r.detectProbes > 0, 'the weak channel probed the detect destination by ICMP: ' + JSON.stringify(r));
  console.log(`echo gap over the switch: ${r.gapMs} ms`);
  assert.ok(r.gapMs < 10000, JSON.stringify(r));
});
