// The messages of test/pc/message_pattern.h, for the Node and in-page sides of the data-channel tests.
'use strict';
function isBinary(i) { return i % 2 === 1; }
function size(i) { return i % 100 === 99 ? 64 * 1024 : 1 + ((i * 7919) % 2048); }
function bytes(i) {
  const n = size(i);
  const b = new Uint8Array(n);
  for (let k = 0; k < n; ++k) b[k] = isBinary(i) ? (i + k * 31) & 0xff : 97 + ((i + k) % 26);
  return b;
}
module.exports = { isBinary, size, bytes, source: `${isBinary};${size};${bytes};` };
