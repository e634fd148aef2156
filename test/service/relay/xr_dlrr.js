// Round trips for clients that only receive: their extended reports (RTCP XR, RFC 3611) carry receiver
// reference times (block 4), which the router answers at once with a DLRR block (5) naming the time and the
// delay it waited here (nearly none). werift parses no XR, so the decrypted compound packets are read here.
'use strict';

const kXr = 207;
const kRrtr = 4;
const kDlrr = 5;

// The receiver reference times in a decrypted compound packet: [{ssrc, lastRr}] (lastRr the middle 32 bits
// of the NTP time). Anything that does not parse ends the walk.
function referenceTimes(buf) {
  const found = [];
  let pos = 0;
  while (pos + 4 <= buf.length) {
    const length = 4 * (buf.readUInt16BE(pos + 2) + 1);
    if ((buf[pos] >> 6) !== 2 || pos + length > buf.length) break;
    if (buf[pos + 1] === kXr && length >= 8) {
      const ssrc = buf.readUInt32BE(pos + 4);
      let at = pos + 8;
      while (at + 4 <= pos + length) {
        const blockLength = 4 * buf.readUInt16BE(at + 2);
        if (at + 4 + blockLength > pos + length) break;
        if (buf[at] === kRrtr && blockLength === 8) {
          found.push({ ssrc, lastRr: ((buf.readUInt32BE(at + 4) & 0xffff) << 16 | buf.readUInt32BE(at + 8) >>> 16) >>> 0 });
        }
        at += 4 + blockLength;
      }
    }
    pos += length;
  }
  return found;
}

// The router's XR answer from `senderSsrc`: one DLRR sub-block per reference time.
function dlrrPacket(senderSsrc, times, delaySeconds = 0) {
  const out = Buffer.alloc(12 + 12 * times.length);
  out[0] = 0x80;
  out[1] = kXr;
  out.writeUInt16BE(out.length / 4 - 1, 2);
  out.writeUInt32BE(senderSsrc >>> 0, 4);
  out[8] = kDlrr;
  out.writeUInt16BE(3 * times.length, 10);
  const delay = Math.min(0xffffffff, Math.round(delaySeconds * 65536));
  times.forEach((t, i) => {
    out.writeUInt32BE(t.ssrc >>> 0, 12 + 12 * i);
    out.writeUInt32BE(t.lastRr >>> 0, 16 + 12 * i);
    out.writeUInt32BE(delay, 20 + 12 * i);
  });
  return out;
}

module.exports = { referenceTimes, dlrrPacket };
