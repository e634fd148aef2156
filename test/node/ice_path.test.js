// One connection of ours (test/ice/ice_path_tool) against the media-server counterpart (test/ice/
// media_server.js, on the npm `stun` package) on loopback: the checks' attributes and tagged values as the
// counterpart decodes them, switch acknowledgements and exit-address changes, the clock offset, and a
// standard SOFTWARE attribute in the answers.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { peerSkip } = require('./json_lines_peer');
const { startMediaServer } = require('../ice/media_server');
const { startPathTool, toolPath } = require('../ice/path_tool');

const skip = peerSkip(fs.existsSync(toolPath) ? false : 'ice_path_tool not built');

const startTool = (server) => startPathTool(server);

// Sends `line` and waits for the counterpart to record a check that `pred` accepts.
async function checkAfter(server, t, line, pred = () => true) {
  const from = server.checks.length;
  t.send(line);
  return server.waitFor((s) => s.checks.slice(from).find(pred));
}

const MI_FP = ['MESSAGE-INTEGRITY', 'FINGERPRINT'];

// Asks the tool for its state until `pred` accepts it (5 s at most).
async function waitForState(t, pred, what) {
  for (let i = 0; i < 250; ++i) {
    if (pred(await t.state())) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail(`${what}: not within 5 s`);
}

test('the counterpart decodes our checks: attribute order for role, nomination, switch, timeout and clock', { skip }, async () => {
  const server = await startMediaServer();
  const t = await startTool(server);
  try {
    const cases = [
      { name: 'controlling, no nomination', cmds: [], line: 'ping',
        expected: ['USERNAME', 'tag2=1', 'NETWORK-INFO', 'ICE-CONTROLLING', 'PRIORITY/110', ...MI_FP] },
      { name: 'controlled with RETRANSMIT-COUNT', cmds: ['role controlled', 'rtxcount 1'], line: 'ping',
        expected: ['USERNAME', 'RETRANSMIT-COUNT=0', 'tag2=1', 'NETWORK-INFO', 'ICE-CONTROLLED', 'PRIORITY/110', ...MI_FP] },
      { name: 'nomination', cmds: ['role controlling', 'rtxcount 0', 'nominate 2'], line: 'ping', acked: 2,
        expected: ['USERNAME', 'tag2=1', 'NETWORK-INFO', 'ICE-CONTROLLING', 'NOMINATION=2', 'PRIORITY/110', ...MI_FP] },
      { name: 'switch request', cmds: [], line: 'switch 5', pred: (ch) => ch.tags[0],
        expected: ['USERNAME', 'tag2=1', 'NETWORK-INFO', 'ICE-CONTROLLING', 'PRIORITY/110', 'tag0=5', ...MI_FP] },
      { name: 'switch request with inactive timeout', cmds: ['inactive 8000'], line: 'switch 6', pred: (ch) => ch.tags[0],
        expected: ['USERNAME', 'tag2=1', 'NETWORK-INFO', 'ICE-CONTROLLING', 'PRIORITY/110', 'tag0=6', 'tag4=8000', ...MI_FP] },
    ];
    // Once acknowledged nominations are not repeated: the nomination case comes before the answers ack it,
    // and the next case waits until our side has read the answer that does (the counterpart records the check
    // before it answers).
    for (const c of cases) {
      for (const cmd of c.cmds) t.send(cmd);
      const check = await checkAfter(server, t, c.line, c.pred);
      assert.deepStrictEqual(check.attrs, c.expected, c.name);
      if (c.acked) await waitForState(t, (s) => s.ackedNomination >= c.acked, `${c.name}: acknowledged`);
    }
    // The clock exchange: tag 5 in an answer is answered at once by a check with tag 6, tag 7 by one with tag 8.
    server.startClock();
    const from = server.checks.length;
    t.send('ping');
    const delayReq = await server.waitFor((s) => s.checks.slice(from).find((ch) => ch.tags[6]));
    assert.deepStrictEqual(delayReq.attrs.map((a) => a.replace(/=\d+$/, '')),
      ['USERNAME', 'tag2', 'tag6', 'NETWORK-INFO', 'ICE-CONTROLLING', 'PRIORITY/110', ...MI_FP]);
    assert.ok(Math.abs(delayReq.tags[6][0] - Date.now() % 2 ** 32) < 1000, 'tag 6 is our wall clock');
    const end = await server.waitFor((s) => s.checks.slice(from).find((ch) => ch.tags[8]));
    assert.deepStrictEqual(end.tags[8], [0]);
    assert.strictEqual(server.rejected, 0);
  } finally {
    await t.close();
    await server.close();
  }
});

test('switch acknowledgements and exit-address changes; data echoed on the media path', { skip }, async () => {
  const server = await startMediaServer();
  const t = await startTool(server);
  try {
    server.autoAck = false;
    await checkAfter(server, t, 'switch 9', (ch) => ch.tags[0]);
    // An acknowledgement below the switch id changes nothing; at it, the switch is done.
    server.next = [[1, 8]];
    await checkAfter(server, t, 'ping');
    await checkAfter(server, t, 'ping', (ch) => ch.tags[0]);
    assert.strictEqual((await t.state()).switchPending, true);
    server.next = [[1, 9]];
    await checkAfter(server, t, 'ping');
    await t.wait((e) => e.ev === 'switched' && e.id === 9);
    assert.strictEqual((await t.state()).switchPending, false);
    // Tag 3 acts only for our path id.
    server.next = [[3, 2]];
    await checkAfter(server, t, 'ping');
    await checkAfter(server, t, 'ping');
    assert.ok(!t.events.some((e) => e.ev === 'exit'));
    server.next = [[3, 1]];
    await checkAfter(server, t, 'ping');
    await t.wait((e) => e.ev === 'exit' && e.path === 1);

    const echoed = t.ask('send hello server', (e) => e.ev === 'data');
    assert.strictEqual((await echoed).text, 'hello server');
  } finally {
    await t.close();
    await server.close();
  }
});

test('a full clock exchange finds the counterpart\'s offset; a late leg moves it by half the delay', { skip }, async () => {
  const cases = [
    { name: 'server 5 s ahead', offset: 5000, delay: 0, expected: -5000 },
    { name: 'server 3 s behind', offset: -3000, delay: 0, expected: 3000 },
    { name: 'server 5 s ahead, its sync leg 200 ms late', offset: 5000, delay: 200, expected: -5000 + 100 },
  ];
  for (const c of cases) {
    // A fresh process per case: the estimate is process-wide and keeps a minute of samples.
    const server = await startMediaServer();
    const t = await startTool(server);
    try {
      server.clockOffsetMs = c.offset;
      server.syncDelayMs = c.delay;
      await checkAfter(server, t, 'ping');
      server.startClock();
      const from = server.checks.length;
      t.send('ping');
      await server.waitFor((s) => s.checks.slice(from).find((ch) => ch.tags[8]));
      const state = await t.state();
      assert.ok(state.ptpValid, c.name);
      assert.ok(Math.abs(state.ptpOffset - c.expected) <= 15, `${c.name}: ${state.ptpOffset} vs ${c.expected}`);
    } finally {
      await t.close();
      await server.close();
    }
  }
});

test('answers with a standard SOFTWARE attribute are still read', { skip }, async () => {
  const server = await startMediaServer();
  server.software = true;
  const t = await startTool(server);
  try {
    t.send('ping');
    await t.wait((e) => e.ev === 'writable' && e.writable);
    server.next = [[3, 1]];
    await checkAfter(server, t, 'ping');
    await t.wait((e) => e.ev === 'exit');
  } finally {
    await t.close();
    await server.close();
  }
});
