'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openTransport } = require('./werift_transport');

// werift gathers on every interface; what a client is told of (the offer and the parameters) is 127.0.0.1 alone:
// its UDP candidate and its listening (passive) TCP one, UDP first.
test('a transport names only its loopback candidates to a client', async () => {
  const t = await openTransport();
  try {
    const candidates = t.offer.match(/^a=candidate:.*$/gm) || [];
    assert.ok(candidates.length >= 2, t.offer);
    for (const c of candidates) assert.match(c, / (udp \d+ 127\.0\.0\.1 \d+ typ host|tcp \d+ 127\.0\.0\.1 \d+ typ host tcptype passive)/);
    assert.deepStrictEqual(t.params.iceCandidates.map((c) => c.protocol), ['udp', 'tcp']);
    assert.strictEqual(t.params.iceCandidates[1].tcpType, 'passive');
    assert.match(t.offer, /^a=end-of-candidates\r$/m);
    assert.deepStrictEqual(t.params.iceCandidates.map((c) => c.ip), candidates.map(() => '127.0.0.1'));
    const sorted = (a) => [...a].sort((x, y) => x - y);
    assert.deepStrictEqual(sorted(t.params.iceCandidates.map((c) => c.port)),
      sorted(candidates.map((c) => Number(c.split(' ')[5]))));
  } finally {
    await t.pc.close();
  }
});
