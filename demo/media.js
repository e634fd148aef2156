// The demo's media: the test picture with its frame counter, the tone, and the files a side writes of what
// it received (WAV and PNG, written here without any library but node:zlib).
'use strict';
const zlib = require('node:zlib');

// The picture is laid out on a 320x180 grid and read back at whatever size it arrives (an encoder may send
// it scaled down while its bit rate ramps up). The counter is a row of 16 blocks of 16x16 luma, most
// significant bit first, black for 0 and white for 1, beside a white and a black reference block; every
// block sits on a macroblock, over a still grey band, so H.264 at a low bit rate keeps it readable. Below
// the band the background moves with the counter.
const kWidth = 320;
const kHeight = 180;
const kBlock = 16;
const kBits = 16;
const kBandRows = 48;
const kBlack = 16;
const kWhite = 235;
// Block x positions on the grid: the two references, then the bits.
const kWhiteRefX = 0;
const kBlackRefX = kBlock;
const bitX = (bit) => (bit + 2) * kBlock;
const kBlockY = kBlock;

function fillRect(plane, stride, x0, y0, w, h, value) {
  for (let y = y0; y < y0 + h; ++y) plane.fill(value, y * stride + x0, y * stride + x0 + w);
}

// One I420 picture carrying `counter` (0..65535), kWidth x kHeight.
function drawPattern(counter) {
  const w = kWidth, h = kHeight, cw = w >> 1, ch = h >> 1;
  const frame = new Uint8Array(w * h + 2 * cw * ch);
  const y = frame.subarray(0, w * h);
  const u = frame.subarray(w * h, w * h + cw * ch);
  const v = frame.subarray(w * h + cw * ch);
  // A diagonal gradient that slides by 4 pixels a frame, and a bar that sweeps across.
  for (let row = kBandRows; row < h; ++row) {
    for (let col = 0; col < w; ++col) y[row * w + col] = 40 + ((col + row + counter * 4) % 160);
  }
  const bar = (counter * 6) % w;
  fillRect(y, w, bar, kBandRows, Math.min(12, w - bar), h - kBandRows, kWhite);
  fillRect(y, w, 0, 0, w, kBandRows, 128);
  fillRect(y, w, kWhiteRefX, kBlockY, kBlock, kBlock, kWhite);
  fillRect(y, w, kBlackRefX, kBlockY, kBlock, kBlock, kBlack);
  for (let bit = 0; bit < kBits; ++bit) {
    const set = (counter >> (kBits - 1 - bit)) & 1;
    fillRect(y, w, bitX(bit), kBlockY, kBlock, kBlock, set ? kWhite : kBlack);
  }
  // Colour below the band only; the band stays neutral.
  for (let row = 0; row < ch; ++row) {
    const band = row < kBandRows / 2;
    for (let col = 0; col < cw; ++col) {
      u[row * cw + col] = band ? 128 : 64 + ((col * 2 + counter) % 128);
      v[row * cw + col] = band ? 128 : 192 - ((row * 2) % 128);
    }
  }
  return frame;
}

// The counter a picture carries, read through `luma(x, y)` of a width x height picture; null when the
// reference blocks do not stand apart (not this pattern, or too damaged to read).
function readCounter(luma, width, height) {
  const sx = width / kWidth, sy = height / kHeight;
  // The mean of the middle half of a block.
  const mean = (gx) => {
    const x0 = Math.floor((gx + kBlock / 4) * sx), x1 = Math.max(x0 + 1, Math.floor((gx + 3 * kBlock / 4) * sx));
    const y0 = Math.floor((kBlockY + kBlock / 4) * sy), y1 = Math.max(y0 + 1, Math.floor((kBlockY + 3 * kBlock / 4) * sy));
    let sum = 0;
    for (let yy = y0; yy < y1; ++yy) for (let xx = x0; xx < x1; ++xx) sum += luma(xx, yy);
    return sum / ((x1 - x0) * (y1 - y0));
  };
  const white = mean(kWhiteRefX), black = mean(kBlackRefX);
  if (white - black < 80) return null;
  const threshold = (white + black) / 2;
  let counter = 0;
  for (let bit = 0; bit < kBits; ++bit) counter = (counter << 1) | (mean(bitX(bit)) > threshold ? 1 : 0);
  return counter;
}

// The counter of a packed I420 frame {width, height, data}.
function readI420Counter(frame) {
  const y = new Uint8Array(frame.data, 0, frame.width * frame.height);
  return readCounter((x, row) => y[row * frame.width + x], frame.width, frame.height);
}

// 10 ms of a sine tone: `rate` / 100 samples of 16-bit mono from sample number `first` on.
function toneFrame(frequency, rate, first, amplitude = 8000) {
  const pcm = new Int16Array(rate / 100);
  for (let i = 0; i < pcm.length; ++i) pcm[i] = Math.round(amplitude * Math.sin(2 * Math.PI * frequency * (first + i) / rate));
  return pcm;
}

// A RIFF/WAVE file of 16-bit PCM.
function wavFile(pcmChunks, sampleRate, channels) {
  const bytes = pcmChunks.reduce((n, c) => n + c.length, 0);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + bytes, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(bytes, 40);
  return Buffer.concat([header, ...pcmChunks]);
}

// Packed I420 to RGB (BT.601, studio range), 3 bytes a pixel.
function i420ToRgb({ width, height, data }) {
  const src = new Uint8Array(data);
  const cw = (width + 1) >> 1, ch = (height + 1) >> 1;
  const uOff = width * height, vOff = uOff + cw * ch;
  const rgb = Buffer.alloc(width * height * 3);
  const clamp = (v) => (v < 0 ? 0 : v > 255 ? 255 : Math.round(v));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const c = 1.164 * (src[y * width + x] - 16);
      const ci = (y >> 1) * cw + (x >> 1);
      const d = src[uOff + ci] - 128, e = src[vOff + ci] - 128;
      const o = (y * width + x) * 3;
      rgb[o] = clamp(c + 1.596 * e);
      rgb[o + 1] = clamp(c - 0.392 * d - 0.813 * e);
      rgb[o + 2] = clamp(c + 2.017 * d);
    }
  }
  return rgb;
}

const kCrcTable = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

function crc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function pngChunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])));
  return Buffer.concat([head, body, crc]);
}

// An 8-bit RGB PNG of a packed I420 frame.
function pngFile(frame) {
  const { width, height } = frame;
  const rgb = i420ToRgb(frame);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(rows)), pngChunk('IEND', Buffer.alloc(0))]);
}

module.exports = { kWidth, kHeight, drawPattern, readCounter, readI420Counter, toneFrame, wavFile, pngFile, i420ToRgb };
