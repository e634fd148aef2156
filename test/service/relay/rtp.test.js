'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { seqNewer, seqNewerOrEqual, isVp8KeyFrameStart, isH264KeyFrameStart, keyFrameDetector, rtxWrap, rtxUnwrap } =
  require('./rtp');

const b = (...bytes) => Buffer.from(bytes);

test('sequence numbers compare across the wrap', () => {
  const cases = [[1, 0, true], [0, 1, false], [0, 65535, true], [65535, 0, false], [5, 5, false],
    [0x8000, 0, false], [0x7fff, 0, true]];
  for (const [a, c, newer] of cases) assert.strictEqual(seqNewer(a, c), newer, `${a} after ${c}`);
  assert.ok(seqNewerOrEqual(5, 5));
});

test('a VP8 key frame starts with S set, partition 0 and the P bit clear', () => {
  const cases = [
    ['key frame, plain descriptor', b(0x10, 0x00, 0x9d), true],
    ['delta frame', b(0x10, 0x01), false],
    ['continuation packet', b(0x00, 0x00), false],
    ['start of partition 1', b(0x11, 0x00), false],
    ['7-bit picture id', b(0x90, 0x80, 0x05, 0x00), true],
    ['15-bit picture id', b(0x90, 0x80, 0x85, 0x01, 0x00), true],
    ['15-bit picture id, delta', b(0x90, 0x80, 0x85, 0x01, 0x01), false],
    ['picture id, TL0PICIDX and TID', b(0x90, 0xe0, 0x05, 0x07, 0x40, 0x00), true],
    ['cut short', b(0x90, 0x80), false],
    ['empty', b(), false],
  ];
  for (const [what, payload, key] of cases) assert.strictEqual(isVp8KeyFrameStart(payload), key, what);
});

test('an H.264 key frame starts with an IDR or the SPS before it, alone, aggregated or fragmented', () => {
  const cases = [
    ['IDR slice', b(0x65, 0x88), true],
    ['SPS', b(0x67, 0x42), true],
    ['PPS alone', b(0x68, 0xce), false],
    ['non-IDR slice', b(0x41, 0x9a), false],
    ['STAP-A with SPS and PPS', b(0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xce), true],
    ['STAP-A of slices', b(0x78, 0x00, 0x02, 0x41, 0x9a), false],
    ['STAP-A whose size runs past the end', b(0x78, 0x00, 0x09, 0x41), false],
    ['FU-A start of an IDR', b(0x7c, 0x85, 0x88), true],
    ['FU-A middle of an IDR', b(0x7c, 0x05, 0x88), false],
    ['FU-A start of a non-IDR slice', b(0x7c, 0x81, 0x9a), false],
    ['empty', b(), false],
  ];
  for (const [what, payload, key] of cases) assert.strictEqual(isH264KeyFrameStart(payload), key, what);
});

test('codecs without key frames have no detector', () => {
  assert.strictEqual(keyFrameDetector('audio/opus'), null);
  assert.strictEqual(keyFrameDetector('video/VP8'), isVp8KeyFrameStart);
  assert.strictEqual(keyFrameDetector('VIDEO/H264'), isH264KeyFrameStart);
});

test('an RTX payload leads with the original sequence number', () => {
  const wrapped = rtxWrap(0x1234, b(9, 8, 7));
  assert.deepStrictEqual([...wrapped], [0x12, 0x34, 9, 8, 7]);
  assert.deepStrictEqual(rtxUnwrap(wrapped), { osn: 0x1234, payload: b(9, 8, 7) });
  assert.strictEqual(rtxUnwrap(b(1)), null);
});
