'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('zlib');
const { kBrotliQuality, pack, encodeEnvelope, decodeMessage } = require('./dc_envelope');

// An answer of the size the service sends most (the router's capabilities): codec and extension lists.
function bigAnswerText() {
  const codecs = [];
  for (let i = 0; i < 12; ++i) {
    codecs.push({ mimeType: `video/C${i}`, clockRate: 90000, preferredPayloadType: 96 + i,
      parameters: { 'profile-level-id': '42e01f', 'packetization-mode': 1 },
      rtcpFeedback: [{ type: 'nack', parameter: '' }, { type: 'nack', parameter: 'pli' }, { type: 'transport-cc' }] });
  }
  return JSON.stringify({ msgId: 'id-1', msgType: 2, eventName: 'E', eventData: { status: 1, data: { codecs } } });
}

test('Brotli frames are made at the fast quality, not the slow default, and read back whole', () => {
  const text = bigAnswerText();
  const packed = pack(text, true);
  const atQuality = (q) => zlib.brotliCompressSync(Buffer.from(text),
    { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: q } });
  assert.ok(kBrotliQuality < zlib.constants.BROTLI_DEFAULT_QUALITY);
  assert.deepEqual(packed, atQuality(kBrotliQuality));
  assert.notDeepEqual(packed, zlib.brotliCompressSync(Buffer.from(text)));
  assert.equal(zlib.brotliDecompressSync(packed).toString(), text);
});

test('an envelope goes through either method and back', () => {
  const envelope = { msgId: 'm', msgType: 1, eventName: 'ZRTC:Signal:JoinRoom', eventData: { ü: 'ß' }, timeStamp: 1 };
  for (const brotli of [false, true]) {
    assert.deepEqual(decodeMessage(encodeEnvelope(envelope, brotli), brotli).envelope, envelope);
  }
});
