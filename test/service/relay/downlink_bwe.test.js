// The router's downlink estimate and the feedback packet that carries it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { DownlinkEstimate, DownlinkFeedback, sendSideBweFeedback } = require('./downlink_bwe');

test('the estimate backs off under loss, holds in between and grows without it up to twice what is sent', () => {
  const e = new DownlinkEstimate(2000000);
  const steps = [
    // [sent bit/s, loss, estimate after]
    [3000000, 0.5, 1275000],  // 3 Mbit/s sent, half lost: a little under the 1.5 that arrives
    [1500000, 0.05, 1275000],  // some loss: hold
    [1000000, 0, 1466250],     // none: grow by 15 %
    [1000000, 0, 1686187],
    [1000000, 0, 1939116],
    [1000000, 0, 2229983],     // ... up to twice the sent rate and a margin
    [1000000, 0, 2500000],
    [1000000, 0, 2500000],
    [200000, 0, 2500000],      // less sent: no lower
  ];
  for (const [sent, loss, expected] of steps) assert.strictEqual(e.update(sent, loss), expected, `${sent} ${loss}`);
});

test('the feedback packet is a zrtc application packet of sub-type 18 with every layer in kbit/s', () => {
  const p = sendSideBweFeedback({ sequence: 0x1234, bps: 812345, rttMs: 40, fractionLost: 12, senderSsrc: 7,
    streams: [{ ssrc: 0xabcdef01, layers: [[150000], [600000]] }] });
  assert.strictEqual(p.length % 4, 0);
  assert.deepStrictEqual([p[0], p[1], p.readUInt16BE(2)], [0x80 | 18, 204, p.length / 4 - 1]);
  assert.strictEqual(p.readUInt32BE(4), 7);
  assert.strictEqual(p.toString('ascii', 8, 12), 'zrtc');
  const body = [...p.subarray(12)];
  assert.deepStrictEqual(body, [1, 0x12, 0x34, 0x03, 0x2c, 0, 40, 12, 1, 0xab, 0xcd, 0xef, 0x01, 2,
    0, 1, 0, 0, 150, 1, 1, 0, 0x02, 0x58]);
  // Values past 16 bits of kbit/s are capped.
  const big = sendSideBweFeedback({ sequence: 1, bps: 1e9 });
  assert.strictEqual(big.readUInt16BE(15), 0xffff);
});

test('each interval tells what went to the consumers, the loss their reports name and their layers', () => {
  let t = 1000;
  const sent = [];
  const layer = { packets: 0, octets: 0 };
  const consumer = { ssrc: 99, out: { packets: 0, octets: 0 }, producer: { kind: 'video', streams: [layer] } };
  const audio = { ssrc: 7, out: { packets: 0, octets: 0 }, producer: { kind: 'audio', streams: [{ packets: 0, octets: 0 }] } };
  const transport = { state: 'connected', rtp: { consumerBySsrc: new Map([[99, consumer], [100, consumer], [7, audio], [8, { onFeedback: () => {} }]]) },
    sendRtcp: (packets) => sent.push(...packets.map((x) => x.serialize())) };
  const feedback = new DownlinkFeedback(transport, { now: () => t });
  const interval = (packets, lossReported) => {
    t += 500;
    consumer.out.packets += packets;
    consumer.out.octets += packets * 1200;
    layer.packets += packets;
    layer.octets += packets * 1200;
    if (lossReported !== undefined) Object.assign(consumer, { receiverLoss: lossReported, receiverLossAt: t });
    feedback.tick();
    const p = sent[sent.length - 1];
    return { bps: p.readUInt16BE(15) * 1000, loss: p[19], streams: p[20], layerKbps: p.readUInt16BE(29) };
  };
  interval(0);  // the first interval only starts the count
  // 100 packets of 1250 bytes in 500 ms: 2 Mbit/s, and the video layer at that rate (audio has none).
  let r = interval(100, 0.5);
  assert.deepStrictEqual([r.bps, r.loss, r.streams, r.layerKbps], [850000, 128, 1, 2000]);
  // The report went stale: no loss, the estimate grows.
  t += 3000;
  feedback.lastAt = t;
  r = interval(100);
  assert.deepStrictEqual([r.bps, r.loss], [977000, 0]);
  transport.state = 'closed';
  const before = sent.length;
  interval(100);
  assert.strictEqual(sent.length, before, 'nothing on a transport that is not connected');
});
