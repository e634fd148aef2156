// The relay between a producer and its consumers, on a fake clock: layer choice, switching at key frames
// with continuous numbering, feedback to the producer, RTX back to the consumer that asked, pauses.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { routerRtpCapabilities } = require('../capabilities');
const { acceptProducerParameters, Uri } = require('./parameters');
const { ProducerRelay } = require('./producer_relay');
const { ConsumerRelay, chooseLayer, layerIndex } = require('./consumer_relay');

const caps = routerRtpCapabilities();
const kRid = 10;
const kRepairedRid = 11;
const kAbsSendTime = 2;

function clock() {
  let t = 1000;
  return { now: () => t, advance: (ms) => { t += ms; } };
}

// A VP8 producer with `layers` encodings told apart by rid (or one by SSRC), and what the router sends it.
function producer(c, { layers = 1, rtx = true, peerId = 0 } = {}) {
  const encodings = layers === 1 ? [{ ssrc: 500, rtx: { ssrc: 501 } }] : [...Array(layers).keys()].map((l) => ({ rid: `r${l}` }));
  const codecs = [{ mimeType: 'video/VP8', payloadType: 96, clockRate: 90000, parameters: {}, rtcpFeedback: [] }];
  if (rtx) codecs.push({ mimeType: 'video/rtx', payloadType: 97, clockRate: 90000, parameters: { apt: 96 }, rtcpFeedback: [] });
  const accepted = acceptProducerParameters('video', { codecs, encodings, rtcp: { cname: 'p' },
    headerExtensions: [{ uri: Uri.rid, id: kRid }, { uri: Uri.repairedRid, id: kRepairedRid },
      { uri: Uri.absSendTime, id: kAbsSendTime }] }, caps);
  assert.ifError(accepted.error);
  const upstream = [];
  const relay = new ProducerRelay({ id: 'p', accepted, peerId, sendRtcp: (packets) => upstream.push(...packets),
    now: c.now });
  return { relay, upstream };
}

function consumer(c, p, { preferredLayer = 0, paused = false, rtxSsrc = 901 } = {}) {
  const sent = [];
  const feedback = [];
  const relay = new ConsumerRelay({
    producer: p.relay,
    out: { ssrc: 900, rtxSsrc, payloadType: 102, rtxPayloadType: 103, clockRate: 90000,
      extensionIds: () => new Map([[kAbsSendTime, 4]]), send: (header, payload) => sent.push({ header, payload }) },
    sendRtcp: (packets) => feedback.push(...packets),
    preferredLayer, paused, now: c.now, random: () => 0.5,
  });
  return { relay, sent, feedback };
}

// Packets of each layer: its own SSRC, numbering and timestamps, the rid on every packet.
function layerSource(layer, { ssrc = 600 + layer, rtxSsrc = 700 + layer, rid = `r${layer}` } = {}) {
  let seq = 100 + 1000 * layer;
  let rtxSeq = 5;
  let ts = 90000 * (layer + 1);
  return {
    ssrc,
    frame(key, tag = 0) {
      ts += 3000;
      const packets = [Buffer.from([0x10, key ? 0x00 : 0x01, layer, tag]), Buffer.from([0x00, 0xff, layer, tag])];
      return packets.map((payload, i) => ({ header: { ssrc, payloadType: 96, sequenceNumber: (seq++) & 0xffff,
        timestamp: ts, marker: i === 1, extensions: [{ id: kRid, payload: Buffer.from(rid) },
          { id: kAbsSendTime, payload: Buffer.from([1, 2, 3]) }] }, payload }));
    },
    // A padding-only probe on this layer's own SSRC: it takes a sequence number and carries nothing.
    padding() {
      return { header: { ssrc, payloadType: 96, sequenceNumber: (seq++) & 0xffff, timestamp: ts, marker: false,
        padding: true, extensions: [{ id: kRid, payload: Buffer.from(rid) }] }, payload: Buffer.alloc(0) };
    },
    rtx(original) {
      const osn = Buffer.alloc(2);
      osn.writeUInt16BE(original.header.sequenceNumber);
      return { header: { ...original.header, ssrc: rtxSsrc, payloadType: 97, sequenceNumber: rtxSeq++,
        extensions: [{ id: kRepairedRid, payload: Buffer.from(rid) }] }, payload: Buffer.concat([osn, original.payload]) };
    },
  };
}

// A producer of two layers, their sources and a consumer preferring layer 1.
function twoLayers(c) {
  const p = producer(c, { layers: 2 });
  return { p, l0: layerSource(0), l1: layerSource(1), make: () => consumer(c, p, { preferredLayer: 1 }) };
}

const deliver = (p, packets) => { for (const x of packets) p.relay.receive(x); };
const pli = (packets) => packets.filter((x) => x.type === 206).map((x) => x.feedback.mediaSsrc);
const layersOf = (sent) => sent.map((s) => s.payload[2]);

test('the layer to receive: the best active one up to the preferred one', () => {
  const cases = [[2, [0, 1], 1], [0, [0, 1, 2], 0], [1, [2, 3], 2], [3, [1], 1], [0, [], -1], [2, [0, 2, 3], 2]];
  for (const [preferred, active, want] of cases) assert.strictEqual(chooseLayer(preferred, active), want, `${preferred} of ${active}`);
  const indices = [[0, 4, 0], [3, 4, 3], [7, 4, 3], [-1, 4, 0], [11, 4, 1], [13, 4, 3], [undefined, 4, 3], [2, 1, 0]];
  for (const [spatial, layers, want] of indices) assert.strictEqual(layerIndex(spatial, layers), want, `${spatial}/${layers}`);
});

test('a consumer starts at a key frame, numbered on from its own base, with its own SSRC and payload type', () => {
  const c = clock();
  const p = producer(c);
  const con = consumer(c, p);
  const src = layerSource(0, { ssrc: 500, rid: '' });
  deliver(p, src.frame(false));
  assert.deepStrictEqual(con.sent, [], 'a delta frame cannot start the stream');
  assert.deepStrictEqual(pli(p.upstream), [500], 'a key frame is asked for');
  deliver(p, src.frame(true, 1));
  deliver(p, src.frame(false, 2));
  assert.deepStrictEqual(con.sent.map((s) => [s.header.ssrc, s.header.payloadType, s.payload[3]]),
    [[900, 102, 1], [900, 102, 1], [900, 102, 2], [900, 102, 2]]);
  const seqs = con.sent.map((s) => s.header.sequenceNumber);
  assert.deepStrictEqual(seqs, [seqs[0], seqs[0] + 1, seqs[0] + 2, seqs[0] + 3]);
  assert.strictEqual(seqs[0], 0x4000 + 1, 'the consumer\'s own base, not the producer\'s numbers');
  assert.deepStrictEqual(con.sent[0].header.extensions, [{ id: 4, payload: Buffer.from([1, 2, 3]) }],
    'the rid is gone, the others mapped');
});

test('forwarded packets name the publishing peer in their first CSRC, on the wire too', () => {
  for (const [peerId, want] of [[7, [7]], [0xfffffffe, [0xfffffffe]], [0, []], [-3, []], [1.5, []]]) {
    const c = clock();
    const p = producer(c, { peerId });
    const con = consumer(c, p);
    deliver(p, layerSource(0, { ssrc: 500, rid: '' }).frame(true));
    assert.strictEqual(con.sent.length, 2, String(peerId));
    for (const { header } of con.sent) {
      assert.deepStrictEqual(header.csrc, want, String(peerId));
      const wire = header.serialize(header.serializeSize);
      assert.strictEqual(wire[0] & 0x0f, want.length, String(peerId));
      if (want.length) assert.strictEqual(wire.readUInt32BE(12), want[0], String(peerId));
    }
  }
});

test('padding on the media SSRC is not relayed and leaves no gap in the consumer\'s numbering', () => {
  const c = clock();
  const p = producer(c);
  const con = consumer(c, p);
  const src = layerSource(0, { ssrc: 500, rid: '' });
  deliver(p, [src.padding()]);  // before anything is sent: nothing to close
  deliver(p, src.frame(true));
  deliver(p, [src.padding(), src.padding()]);
  deliver(p, src.frame(false));
  const late = src.padding();
  const next = src.frame(false);
  deliver(p, next);
  deliver(p, [late]);  // behind what was sent: its gap stays, the numbers already sent stand
  deliver(p, src.frame(false));
  const seqs = con.sent.map((s) => s.header.sequenceNumber - con.sent[0].header.sequenceNumber);
  assert.deepStrictEqual(seqs, [0, 1, 2, 3, 5, 6, 7, 8]);
  assert.ok(con.sent.every((s) => s.payload.length > 0));
  assert.deepStrictEqual([p.relay.counts.padding, p.relay.counts.dropped, p.relay.counts.media], [4, 0, 8]);
});

test('switching layers waits for the new layer\'s key frame; numbering and timestamps go on', () => {
  const c = clock();
  const p = producer(c, { layers: 3 });
  const l0 = layerSource(0);
  const l1 = layerSource(1);
  // Both layers send; the consumer, made once they do, wants layer 1.
  deliver(p, l0.frame(false));
  deliver(p, l1.frame(false));
  const con = consumer(c, p, { preferredLayer: 1 });
  deliver(p, l0.frame(true));
  deliver(p, l1.frame(true));
  deliver(p, l0.frame(false));
  deliver(p, l1.frame(false));
  assert.deepStrictEqual(layersOf(con.sent), [1, 1, 1, 1]);

  p.upstream.length = 0;
  c.advance(400);
  con.relay.setPreferredLayer(0);
  deliver(p, l1.frame(false));  // the old layer goes on until the new one's key frame
  deliver(p, l0.frame(false));
  assert.deepStrictEqual(pli(p.upstream), [600]);
  deliver(p, l1.frame(false));
  deliver(p, l0.frame(true));
  deliver(p, l1.frame(false));  // no longer wanted
  deliver(p, l0.frame(false));
  assert.deepStrictEqual(layersOf(con.sent), [1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0]);
  const seqs = con.sent.map((s) => s.header.sequenceNumber);
  for (let i = 1; i < seqs.length; i += 1) assert.strictEqual(seqs[i], (seqs[i - 1] + 1) & 0xffff, `gap at ${i}`);
  const ts = con.sent.map((s) => s.header.timestamp);
  for (let i = 1; i < ts.length; i += 1) assert.ok(((ts[i] - ts[i - 1]) >>> 0) < 0x80000000, `step back at ${i}`);
  assert.strictEqual(con.relay.out.switches, 2);

  // The key frame that does not come is asked for again after a second.
  p.upstream.length = 0;
  con.relay.setPreferredLayer(1);
  deliver(p, l1.frame(false));
  deliver(p, l1.frame(false));
  assert.deepStrictEqual(pli(p.upstream), [601]);
  c.advance(1100);
  deliver(p, l1.frame(false));
  assert.deepStrictEqual(pli(p.upstream), [601, 601]);
});

test('a layer that stops sending is left for the next best at its key frame', () => {
  const c = clock();
  const { p, l0, l1, make } = twoLayers(c);
  deliver(p, l1.frame(false));
  const con = make();
  deliver(p, l0.frame(true));
  deliver(p, l1.frame(true));
  assert.deepStrictEqual(layersOf(con.sent), [1, 1]);
  // Layer 1 falls silent; within 1.5 s it still counts, then layer 0 takes over at a key frame.
  c.advance(1000);
  deliver(p, l0.frame(false));
  assert.strictEqual(con.sent.length, 2);
  c.advance(600);
  p.upstream.length = 0;
  deliver(p, l0.frame(false));
  assert.deepStrictEqual(pli(p.upstream), [600]);
  deliver(p, l0.frame(true));
  assert.deepStrictEqual(layersOf(con.sent), [1, 1, 0, 0]);
});

test('a consumer starts on the layer there is and moves up when its preferred one appears', () => {
  const c = clock();
  const { p, l0, l1, make } = twoLayers(c);
  const con = make();
  deliver(p, l0.frame(true));
  deliver(p, l1.frame(false));
  deliver(p, l0.frame(false));
  deliver(p, l1.frame(true));
  deliver(p, l0.frame(false));
  assert.deepStrictEqual(layersOf(con.sent), [0, 0, 0, 0, 1, 1]);
  assert.deepStrictEqual(pli(p.upstream), [601]);
});

test('late packets of the old source or from before the switch are not sent', () => {
  const c = clock();
  const p = producer(c);
  const src = layerSource(0, { ssrc: 500, rid: '' });
  const con = consumer(c, p);
  const early = src.frame(false);
  const key = src.frame(true);
  deliver(p, key);
  deliver(p, early);  // reordered: from before the key frame
  assert.strictEqual(con.sent.length, 2);
  const reordered = src.frame(false);
  deliver(p, [reordered[1], reordered[0]]);
  assert.deepStrictEqual(con.sent.slice(2).map((s) => s.header.sequenceNumber - con.sent[0].header.sequenceNumber), [3, 2],
    'reordered packets keep their order\'s numbers');
});

test('a NACK is asked of the producer in its numbers; its RTX goes back on the consumer\'s RTX stream', () => {
  const c = clock();
  const p = producer(c);
  const src = layerSource(0, { ssrc: 500, rid: '' });
  const a = consumer(c, p);
  const b = consumer(c, p);
  const key = src.frame(true);
  deliver(p, key);
  deliver(p, src.frame(false));
  p.upstream.length = 0;
  const lostSeq = a.sent[1].header.sequenceNumber;
  a.relay.onFeedback('nack', [lostSeq, (lostSeq + 500) & 0xffff]);
  const nacks = p.upstream.filter((x) => x.type === 205);
  assert.deepStrictEqual(nacks.map((x) => [x.feedback.mediaSourceSsrc, x.feedback.lost]), [[500, [key[1].header.sequenceNumber]]],
    'only what was sent is asked for');

  const before = [a.sent.length, b.sent.length];
  p.relay.receive({ ...src.rtx(key[1]), header: { ...src.rtx(key[1]).header, ssrc: 501 } });
  assert.strictEqual(b.sent.length, before[1], 'not to a consumer that did not ask');
  const rtx = a.sent[a.sent.length - 1];
  assert.deepStrictEqual([rtx.header.ssrc, rtx.header.payloadType, rtx.header.timestamp], [901, 103, a.sent[1].header.timestamp]);
  assert.strictEqual(rtx.payload.readUInt16BE(0), lostSeq);
  assert.deepStrictEqual(rtx.payload.subarray(2), key[1].payload);
  // A second copy of the same answer is not sent again.
  p.relay.receive({ ...src.rtx(key[1]), header: { ...src.rtx(key[1]).header, ssrc: 501 } });
  assert.strictEqual(a.sent.length, before[0] + 1);
});

test('without RTX a retransmission goes out as the media packet again', () => {
  const c = clock();
  const p = producer(c, { rtx: false });
  const src = layerSource(0, { ssrc: 500, rid: '' });
  const con = consumer(c, p, { rtxSsrc: null });
  const key = src.frame(true);
  deliver(p, key);
  const seq = con.sent[0].header.sequenceNumber;
  con.relay.onFeedback('nack', [seq]);
  con.relay.onRtx(p.relay.streams[0], key[0].header.sequenceNumber, key[0].header, key[0].payload);
  assert.deepStrictEqual([con.sent[2].header.ssrc, con.sent[2].header.sequenceNumber], [900, seq]);
});

test('PLI and FIR go to the producer stream the consumer receives', () => {
  const c = clock();
  const { p, l0, l1, make } = twoLayers(c);
  const con = make();
  deliver(p, l0.frame(true));
  deliver(p, l1.frame(true));
  c.advance(500);
  p.upstream.length = 0;
  con.relay.onFeedback('pli');
  c.advance(500);
  con.relay.onFeedback('fir');
  con.relay.onFeedback('fir');  // at once again: the request just made serves
  assert.deepStrictEqual(pli(p.upstream), [601, 0]);
  assert.deepStrictEqual(p.upstream[1].feedback.fir, [{ ssrc: 601, sequenceNumber: 1 }]);
});

test('paused, by its client or with its producer, a consumer sends nothing and starts again at a key frame', () => {
  const c = clock();
  const p = producer(c);
  const src = layerSource(0, { ssrc: 500, rid: '' });
  const con = consumer(c, p, { paused: true });
  deliver(p, src.frame(true));
  assert.strictEqual(con.sent.length, 0);
  con.relay.resume();
  deliver(p, src.frame(false));
  assert.strictEqual(con.sent.length, 0);
  deliver(p, src.frame(true));
  assert.strictEqual(con.sent.length, 2);
  const last = con.sent[1].header.sequenceNumber;

  p.relay.paused = true;
  con.relay.producerPausedChanged();
  deliver(p, src.frame(true));
  assert.strictEqual(con.sent.length, 2);
  p.relay.paused = false;
  con.relay.producerPausedChanged();
  deliver(p, src.frame(false));
  deliver(p, src.frame(true));
  assert.deepStrictEqual(con.sent.slice(2).map((s) => s.header.sequenceNumber), [last + 1, last + 2], 'numbered on');

  // A consumer whose transport cannot send yet waits: what it missed would not decode.
  let ready = false;
  con.relay.canSend = () => ready;
  deliver(p, src.frame(true));
  ready = true;
  deliver(p, src.frame(false));
  assert.strictEqual(con.sent.length, 4);
});

test('the producer learns its layers\' SSRCs from their rids and drops what it cannot place', () => {
  const c = clock();
  const p = producer(c, { layers: 2 });
  const l1 = layerSource(1, { ssrc: 777 });
  deliver(p, l1.frame(true));
  assert.deepStrictEqual(p.relay.streams.map((s) => s.ssrc), [null, 777]);
  assert.deepStrictEqual(p.relay.activeLayers(), [1]);
  // A packet of an unknown SSRC without rid, or of another payload type.
  p.relay.receive({ header: { ssrc: 999, payloadType: 96, sequenceNumber: 1, timestamp: 1, extensions: [] }, payload: Buffer.from([0]) });
  p.relay.receive({ header: { ssrc: 777, payloadType: 50, sequenceNumber: 1, timestamp: 1, extensions: [] }, payload: Buffer.from([0]) });
  assert.deepStrictEqual([p.relay.counts.media, p.relay.counts.dropped], [2, 2]);
  // Padding-only RTX (a probe) has nothing to relay.
  p.relay.receive({ header: { ssrc: 888, payloadType: 97, sequenceNumber: 1, timestamp: 1,
    extensions: [{ id: kRepairedRid, payload: Buffer.from('r1') }] }, payload: Buffer.alloc(0) });
  assert.deepStrictEqual([p.relay.streams[1].rtxSsrc, p.relay.counts.rtx], [888, 0]);
});

test('each layer keeps the layer-indicator bytes its sender wrote, and consumers never see the extension', () => {
  const c = clock();
  const kIndicator = 13;
  const encodings = [0, 1].map((l) => ({ rid: `r${l}` }));
  const codecs = [{ mimeType: 'video/VP8', payloadType: 96, clockRate: 90000, parameters: {}, rtcpFeedback: [] }];
  const accepted = acceptProducerParameters('video', { codecs, encodings, rtcp: { cname: 'p' },
    headerExtensions: [{ uri: Uri.rid, id: kRid }, { uri: Uri.layerIndicator, id: kIndicator }] }, caps);
  assert.ifError(accepted.error);
  const relay = new ProducerRelay({ id: 'p', accepted, sendRtcp: () => {}, now: c.now });
  const packet = (layer, seq, indicator) => ({ header: { ssrc: 600 + layer, payloadType: 96, sequenceNumber: seq,
    timestamp: 3000 * seq, marker: true, extensions: [{ id: kRid, payload: Buffer.from(`r${layer}`) },
      ...(indicator === undefined ? [] : [{ id: kIndicator, payload: Buffer.from(indicator) }])] },
  payload: Buffer.from([0x10, 0x00, layer]) });
  // Layer 0 pushing with a low bitrate state; layer 1 the urgent one, then stable, then one bad length and one
  // packet without the extension, which change nothing.
  relay.receive(packet(0, 1, [0x40 | 0x10]));
  relay.receive(packet(1, 2, [0x80]));
  relay.receive(packet(1, 3, [0xc0 | 0x20 | 0x04 | 0x01]));
  relay.receive(packet(1, 4, [0xc0, 0x00]));
  relay.receive(packet(1, 5));
  assert.deepStrictEqual(relay.streams[0].indications, { 0x50: 1 });
  assert.deepStrictEqual(relay.streams[0].indication, { urgent: 0, stable: 1, bitrateState: 1, bwtl: 0, r: 0 });
  assert.deepStrictEqual(relay.streams[1].indications, { 0x80: 1, 0xe5: 1 });
  assert.deepStrictEqual(relay.streams[1].indication, { urgent: 1, stable: 1, bitrateState: 2, bwtl: 1, r: 1 });
  // A consumer's parameters and extension map leave it out.
  const { consumerParameters, extensionMap } = require('./parameters');
  const rtp = consumerParameters(accepted, caps, { ssrc: 900, rtxSsrc: 901 });
  assert.ok(!rtp.headerExtensions.some((h) => h.uri === Uri.layerIndicator));
  assert.ok(!extensionMap(accepted, rtp).has(kIndicator));
});
