// Our ICE path tool and transport channel against the media-server counterpart inside network namespaces this
// suite makes (veth pairs, two of them typed Wi-Fi and cellular by their names; faults from nftables): the
// second socket opened by real failing sends or by a timed-out connection, ICMP probing of the namespace's
// "gateway" with loss and silence, the main channel's moves between the links, and peer connections that
// follow it. Each scenario (test/ice/netns_scenarios.js) runs in a fresh namespace, all of them at once: they
// mostly wait on their links and timers.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFile, spawnSync } = require('node:child_process');
const { peerSkip } = require('./json_lines_peer');

const buildDir = path.resolve(process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const tools = ['ice_path_tool', 'ice_tool'].map((name) => path.join(buildDir, 'test', 'ice', name));
const scenarios = path.join(__dirname, '..', 'ice', 'netns_scenarios.js');

function missing() {
  const absent = tools.find((tool) => !fs.existsSync(tool));
  if (absent) return `${path.basename(absent)} not built`;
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
  return new Promise((resolve, reject) => {
    execFile('unshare', ['-n', 'sh', '-c', `${setup} && exec "$0" "$@"`, process.execPath, scenarios, name], {
      env: { ...process.env, BRISVEL_BUILD_DIR: buildDir }, encoding: 'utf8', timeout: timeoutMs, maxBuffer: 64 << 20,
    }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`scenario ${name}: ${err.message}\n${stdout}\n${stderr}`));
      const result = JSON.parse(stdout.trim().split('\n').pop());
      if (result.error !== undefined) return reject(new Error(`scenario ${name}: ${result.error}`));
      resolve(result);
    });
  });
}

describe('ICE in network namespaces', { skip, concurrency: true }, () => {
  it('failing sends open the second socket, which reaches the counterpart from a new port and takes over', async () => {
    const r = await runScenario('second-socket');
    assert.notStrictEqual(r.after, r.first);
    assert.strictEqual(r.secondSocket, false, 'the second socket became the port\'s socket');
    assert.deepStrictEqual(r.secondCheckTag2, [4], 'the second-socket check names the second-socket path');
    assert.strictEqual(r.dataFrom, r.after);
    // EPERM from the drop rule: the fourth failure (run count 3 before it) opens the second socket.
    assert.deepStrictEqual(r.sendResults.slice(0, 4), [-1, -1, -1, -1]);
    assert.strictEqual(r.reports.filter((c) => c === '100011').length, 1, 'one failure report per socket');
    assert.ok(r.reports.includes('100007'));
  });

  it('gateway probing: RTT and no loss on a quiet link; a remote probe with interval 0 runs once a second',
    async () => {
      const r = await runScenario('icmp');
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

  it('30 % of the gateway\'s replies dropped reads as about 30 % loss', async () => {
    const r = await runScenario('icmp-loss');
    assert.ok(r.replies >= 200, JSON.stringify(r));
    assert.ok(Math.abs(r.meanLoss - 30) <= 8, JSON.stringify(r));
  });

  it('a silent gateway stops being probed 10 s after the start', async () => {
    const r = await runScenario('icmp-silent');
    assert.strictEqual(r.startedEarly, true);
    assert.strictEqual(r.startedLate, false);
    assert.strictEqual(r.replies, 0);
    // 200 ms apart for 10 s, then nothing more.
    assert.ok(r.probesAtStop >= 45 && r.probesAtStop <= 52, JSON.stringify(r));
    assert.strictEqual(r.probesLater, r.probesAtStop);
  });

  it('a blackhole on wlan0 moves the main channel\'s audio to rmnet0 and back to Wi-Fi once it clears', async () => {
    const r = await runScenario('switch', 40000, LINKS);
    const all = JSON.stringify(r);
    assert.strictEqual(r.firstLocal.split(':')[0], '10.78.1.2', all);
    assert.strictEqual(r.firstAdapter, 2, 'wlan0 is Wi-Fi');
    assert.ok(r.duplicated, 'audio went over both links while both were up');
    assert.strictEqual(r.switchedLocal.split(':')[0], '10.78.2.2', all);
    assert.strictEqual(r.switchedAdapter, 4, 'rmnet0 is cellular');
    assert.strictEqual(r.reason, 'Wifi is weak switch to other', all);
    assert.deepStrictEqual(r.report.slice(2), ['Wifi is weak switch to other', '1004'], all);
    assert.strictEqual(r.report[0], '100005');
    // The first selection asked for switch id 0 over wlan0; the move asks over rmnet0 with a later id.
    assert.ok(r.switchRequests.length >= 1 && r.switchRequests.every((id) => id >= 1), all);
    // The counterpart acknowledges with tag 1, and the channel takes it.
    assert.ok(r.switchRequests.every((id) => r.acked.includes(id)), all);
    assert.ok(r.resumed, all);
    assert.ok(r.weakAtFault, all);
    assert.ok(r.detectProbes > 0, 'the weak channel probed the detect destination by ICMP: ' + all);
    // The good Wi-Fi path comes back (reason 4) from the cellular one, and only once.
    assert.strictEqual(r.back.reason, 'Wifi is strong switch to Wifi', all);
    assert.strictEqual(r.back.local.split(':')[0], '10.78.1.2');
    assert.strictEqual(r.back.adapter, 2);
    assert.deepStrictEqual(r.reports, ['Wifi is weak switch to other', 'Wifi is strong switch to Wifi'], all);
    assert.ok(r.twiceAgain, 'audio goes over both links again after the return: ' + all);
    assert.ok(r.resumedAfterBack, all);
    console.log(`echo gap over the switch: ${r.switchGapMs} ms; over both moves: ${r.gapMs} ms`);
    assert.ok(r.gapMs < 10000, all);
  });

  it('a dropped port: the timed-out connection moves onto a second socket under a new path id', async () => {
    const r = await runScenario('channel-second-socket', 40000, LINKS);
    const opened = r.order.indexOf('100006');
    assert.ok(opened >= 0 && opened < r.order.indexOf('100007'), JSON.stringify(r.order));
    assert.strictEqual(r.order.filter((c) => c === '100006').length, 1, JSON.stringify(r.order));
    assert.strictEqual(r.order.filter((c) => c === '100007').length, 1, JSON.stringify(r.order));
    assert.strictEqual(r.firstPathIds.length, 1, JSON.stringify(r));
    // The new port's first checks are second-socket checks under a path id of their own; once moved, the
    // connection's own checks (its path id) ask the counterpart to switch the media to the new port.
    const [check] = r.secondChecks;
    assert.ok(check && check.from !== r.firstFrom, JSON.stringify(r));
    assert.notStrictEqual(check.path, r.firstPathIds[0]);
    assert.strictEqual(check.switchTo, null);
    const requests = r.secondChecks.filter((c) => c.switchTo !== null);
    assert.ok(requests.length > 0 && requests.every((c) => c.path === r.firstPathIds[0] && c.switchTo >= 1),
      JSON.stringify(r.secondChecks));
    assert.ok(r.secondChecks.every((c) => c.from === check.from));
    assert.deepStrictEqual(r.audioFrom, [check.from], 'after the move the audio leaves from the new port');
    assert.ok(r.laterAudio > 10, JSON.stringify(r));
    assert.ok(r.resumed, JSON.stringify(r));
  });

  it('peer connections of kinds 3 and 2 follow the main channel to rmnet0; their adapter reports arrive', async () => {
    const r = await runScenario('follow', 40000, LINKS);
    assert.deepStrictEqual(r.errors, []);
    for (const kind of [3, 2]) {
      const pairs = r.pairs.filter((p) => p.kind === kind);
      const before = pairs.filter((p) => !p.afterFault);
      assert.ok(before.length && before[before.length - 1].local.startsWith('10.78.1.2:'), JSON.stringify(pairs));
      const followed = pairs.filter((p) => p.afterFault);
      assert.strictEqual(followed.length, 1, JSON.stringify(pairs));
      assert.strictEqual(followed[0].reason, 'Global adapter change');
      assert.ok(followed[0].local.startsWith('10.78.2.2:'), JSON.stringify(pairs));
      assert.strictEqual(r.moved[kind], true, `kind ${kind} asked its counterpart to switch over rmnet0`);
    }
    assert.ok(r.reports.filter((reason) => reason === 'Global adapter change').length >= 2, JSON.stringify(r.reports));
    // Kind 3: the observer hears the selected adapter, Wi-Fi then cellular, and no path lists (a following
    // channel that does not publish sends none).
    const kind3 = r.adapters.filter((a) => a.kind === 3);
    assert.deepStrictEqual(kind3.filter((a) => !a.afterFault).map((a) => [a.type, a.ip]).pop(), [2, '10.78.1.2']);
    assert.deepStrictEqual(kind3.filter((a) => a.afterFault).map((a) => [a.type, a.ip]), [[4, '10.78.2.2']]);
    assert.deepStrictEqual(r.lists.filter((l) => l.kind === 3), []);
    // Kind 2: every report goes to the call's send-side controller instead of the observer.
    assert.deepStrictEqual(r.adapters.filter((a) => a.kind === 2), []);
    assert.deepStrictEqual(r.lists.filter((l) => l.kind === 2), []);
    assert.ok(r.types.some((t) => !t.afterFault && t.type === 2), JSON.stringify(r.types));
    assert.strictEqual(r.types[r.types.length - 1].type, 4, JSON.stringify(r.types));
  });
});
