// Our peer connection (test/pc/pc_peer) offers to werift acting as an ICE-lite answerer on loopback: the data
// channel carries patterned messages both ways intact and in order, and an ICE restart keeps it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { runInterop } = require('../dtls/run_interop');
const { toolPath } = require('./pc_tool');
const { peerSkip } = require('./json_lines_peer');

const werift = path.join(__dirname, '..', 'peers', 'node_modules', 'werift');
const missing = peerSkip(!fs.existsSync(toolPath) ? 'pc_peer not built' : !fs.existsSync(werift) ? 'no werift' : null);
const COUNT = 2000;

test('our offer, werift (ICE-lite) answers: data both ways, ICE restart', { skip: missing || false, timeout: 150000 },
  async () => {
    const r = await runInterop(path.join(__dirname, '..', 'pc', 'werift_answerer.js'), [String(COUNT)], 140000);
    assert.strictEqual(r.error, undefined, r.error);
    assert.ok(r.lite, 'werift answered as ICE-lite');
    assert.deepStrictEqual(r.wToWerift, { next: COUNT + 100, ok: true, firstBad: -1 });
    assert.deepStrictEqual(r.wFromWerift, { ok: true, firstBad: -1 });
    assert.strictEqual(r.ufragChanged, true);
    assert.ok(r.states.includes('connected'), JSON.stringify(r.states));
    for (const type of ['transport', 'candidate-pair', 'data-channel']) assert.ok(r.statsTypes.includes(type), type);
    assert.strictEqual(r.toolExit, 0);
  });
