'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { referenceTimes, dlrrPacket } = require('./xr_dlrr');

// A receiver report with no blocks, then an XR of one unknown block and one reference time.
const compound = Buffer.from([
  0x80, 201, 0x00, 0x01, 0, 0, 0, 7,
  0x80, 207, 0x00, 0x07, 0x0c, 0x0c, 0x0c, 0x0c,
  0x07, 0x00, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8,
  0x04, 0x00, 0x00, 0x02, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
]);

test('the reference times of a compound packet are found past other packets and blocks', () => {
  assert.deepStrictEqual(referenceTimes(compound), [{ ssrc: 0x0c0c0c0c, lastRr: 0x13141516 }]);
  // Cut inside the XR: nothing of it is taken.
  assert.deepStrictEqual(referenceTimes(compound.subarray(0, 30)), []);
  assert.deepStrictEqual(referenceTimes(Buffer.alloc(0)), []);
});

test('the answer names each reference time with the delay in 1/65536 s', () => {
  const out = dlrrPacket(0x01020304, [{ ssrc: 0x0c0c0c0c, lastRr: 0x13141516 }], 0.5);
  assert.deepStrictEqual([...out], [0x80, 207, 0x00, 0x05, 1, 2, 3, 4, 0x05, 0x00, 0x00, 0x03,
    0x0c, 0x0c, 0x0c, 0x0c, 0x13, 0x14, 0x15, 0x16, 0x00, 0x00, 0x80, 0x00]);
});
