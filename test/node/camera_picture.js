// The stand-in camera's picture: its frame counter, 16 bits as black or white cells across the top eighth,
// read back from the luma plane of a frame (any scale) as the platform stand-in's own reader does.
'use strict';

const kCounterBits = 16;

// -1 when the cells are unreadable (a cell neither dark nor bright, or a picture too small).
function readCameraCounter(luma, width, height, stride = width) {
  if (width < kCounterBits || height < 8 || luma.length < stride * height) return -1;
  const y = Math.floor(height / 16);
  let value = 0;
  for (let bit = 0; bit < kCounterBits; ++bit) {
    const x = Math.floor((2 * bit + 1) * width / (2 * kCounterBits));
    const v = luma[y * stride + x];
    if (v > 64 && v < 192) return -1;
    value = (value << 1) | (v >= 128 ? 1 : 0);
  }
  return value;
}

module.exports = { readCameraCounter };
