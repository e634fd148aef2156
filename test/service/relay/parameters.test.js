'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { routerRtpCapabilities } = require('../capabilities');
const { acceptProducerParameters, consumerParameters, extensionMap, canConsume, Uri } = require('./parameters');

const caps = routerRtpCapabilities();

// What the SDK's transport client sends for a camera: its own payload types (VP8 96, RTX 97).
const vp8 = () => ({
  mid: '0',
  codecs: [{ mimeType: 'video/VP8', payloadType: 96, clockRate: 90000, parameters: {}, rtcpFeedback: [] },
    { mimeType: 'video/rtx', payloadType: 97, clockRate: 90000, parameters: { apt: 96 }, rtcpFeedback: [] }],
  headerExtensions: [{ uri: Uri.mid, id: 4 }, { uri: Uri.rid, id: 10 }, { uri: Uri.absSendTime, id: 2 },
    { uri: Uri.videoOrientation, id: 13 }],
  encodings: [{ ssrc: 11, rtx: { ssrc: 12 } }],
  rtcp: { cname: 'c1' },
});

test('producer parameters the router refuses', () => {
  const change = (f) => { const p = vp8(); f(p); return p; };
  const cases = [
    ['a kind other than audio and video', 'data', vp8(), /kind/],
    ['no codecs', 'video', change((p) => { p.codecs = []; }), /codecs/],
    ['a codec without a payload type', 'video', change((p) => { delete p.codecs[0].payloadType; }), /payloadType/],
    ['a codec of the other kind', 'audio', vp8(), /not of kind audio/],
    ['only RTX', 'video', change((p) => { p.codecs = [p.codecs[1]]; }), /no media codec/],
    ['a codec the router lacks', 'video', change((p) => { p.codecs[0].mimeType = 'video/AV1'; }), /does not take/],
    ['H.264 in another packetization mode', 'video', change((p) => {
      p.codecs[0] = { mimeType: 'video/H264', payloadType: 102, clockRate: 90000,
        parameters: { 'packetization-mode': 0 } };
    }), /does not take/],
    ['no encodings', 'video', change((p) => { p.encodings = []; }), /encodings/],
    ['an encoding with neither SSRC nor rid', 'video', change((p) => { p.encodings = [{}]; }), /ssrc or a rid/],
    ['an SSRC too large', 'video', change((p) => { p.encodings = [{ ssrc: 2 ** 32 }]; }), /32-bit/],
    ['an RTX without SSRC', 'video', change((p) => { p.encodings[0].rtx = {}; }), /rtx needs an ssrc/],
    ['an extension id of 15', 'video', change((p) => { p.headerExtensions[0].id = 15; }), /1 to 14/],
    ['not an object', 'video', 'x', /must be an object/],
  ];
  for (const [what, kind, params, msg] of cases) {
    const r = acceptProducerParameters(kind, params, caps);
    assert.match(r.error || '', msg, what);
  }
});

test('a consumer gets the router\'s payload types, its own SSRCs and the extensions a receiver uses', () => {
  const accepted = acceptProducerParameters('video', vp8(), caps);
  assert.ifError(accepted.error);
  assert.deepStrictEqual([accepted.media.pt, accepted.rtx], [96, { pt: 97, routerPt: 103 }]);
  assert.deepStrictEqual(accepted.encodings, [{ ssrc: 11, rtxSsrc: 12, rid: null, active: true }]);

  const rtp = consumerParameters(accepted, caps, { ssrc: 1000, rtxSsrc: 1001 });
  assert.deepStrictEqual(rtp.codecs.map((c) => [c.mimeType, c.payloadType, c.parameters]),
    [['video/VP8', 102, {}], ['video/rtx', 103, { apt: 102 }]]);
  assert.deepStrictEqual(rtp.codecs[0].rtcpFeedback.map((f) => `${f.type} ${f.parameter}`),
    ['nack ', 'nack pli', 'ccm fir', 'rrtr '], 'only the feedback the router answers');
  assert.deepStrictEqual(rtp.encodings, [{ ssrc: 1000, rtx: { ssrc: 1001 } }]);
  assert.deepStrictEqual(rtp.rtcp, { cname: 'c1', reducedSize: true, mux: true });
  const uris = rtp.headerExtensions.map((h) => h.uri);
  for (const sender of [Uri.mid, Uri.rid, Uri.repairedRid, Uri.transportCc]) assert.ok(!uris.includes(sender), sender);
  // The producer's ids map onto the consumer's by URI; the stream-naming ones go.
  assert.deepStrictEqual([...extensionMap(accepted, rtp)].sort(), [[13, 11], [2, 4]]);

  const noRtx = consumerParameters(accepted, caps, { ssrc: 1000, rtxSsrc: null });
  assert.deepStrictEqual([noRtx.codecs.length, noRtx.encodings], [1, [{ ssrc: 1000 }]]);
});

test('a client that announced its codecs consumes only those', () => {
  const accepted = acceptProducerParameters('video', vp8(), caps);
  assert.ok(canConsume(accepted, undefined), 'nothing announced');
  assert.ok(canConsume(accepted, { codecs: [{ mimeType: 'VIDEO/vp8' }] }));
  assert.ok(!canConsume(accepted, { codecs: [{ mimeType: 'video/H264' }] }));
});
