// What the relay needs to know of RTP itself: 16-bit sequence arithmetic, the header extensions it reads
// or strips, the start of a key frame in VP8 and H.264 payloads, and the RTX payload (RFC 4588).
'use strict';

const Uri = Object.freeze({
  mid: 'urn:ietf:params:rtp-hdrext:sdes:mid',
  rid: 'urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id',
  repairedRid: 'urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id',
  absSendTime: 'http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time',
  transportCc: 'http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01',
  audioLevel: 'urn:ietf:params:rtp-hdrext:ssrc-audio-level',
  videoOrientation: 'urn:3gpp:video-orientation',
  toffset: 'urn:ietf:params:rtp-hdrext:toffset',
  layerIndicator: 'urn:brisvel:rtp-header-ext:video-layer-indicator',
});

// Extensions that name a stream of the sender's own session (or feed its bandwidth estimate, or tell the
// server the state of the sender's layer): a consumer's packets never carry them.
const kSenderOnlyUris = new Set([Uri.mid, Uri.rid, Uri.repairedRid, Uri.transportCc, Uri.layerIndicator]);

const seq16 = (n) => n & 0xffff;
// a comes after b (within half the number space).
const seqNewer = (a, b) => a !== b && seq16(a - b) < 0x8000;
const seqNewerOrEqual = (a, b) => a === b || seqNewer(a, b);

// The first packet of a key frame: the place where a receiver can start decoding.
function isVp8KeyFrameStart(payload) {
  if (payload.length < 1) return false;
  const b0 = payload[0];
  const start = (b0 & 0x10) !== 0 && (b0 & 0x07) === 0;  // S bit, partition 0
  if (!start) return false;
  let i = 1;
  if (b0 & 0x80) {  // X: extension byte follows
    if (payload.length < 2) return false;
    const x = payload[1];
    i = 2;
    if (x & 0x80) i += payload.length > i && (payload[i] & 0x80) ? 2 : 1;  // picture id (7 or 15 bits)
    if (x & 0x40) i += 1;  // TL0PICIDX
    if (x & 0x30) i += 1;  // TID / KEYIDX
  }
  return payload.length > i && (payload[i] & 0x01) === 0;  // P bit clear: a key frame
}

const kH264Idr = 5;
const kH264Sps = 7;

// An IDR slice or the SPS that leads one, alone, in a STAP-A, or starting an FU-A.
function isH264KeyFrameStart(payload) {
  if (payload.length < 1) return false;
  const type = payload[0] & 0x1f;
  if (type === kH264Idr || type === kH264Sps) return true;
  if (type === 24) {  // STAP-A: 16-bit sizes, each followed by a NAL unit
    for (let i = 1; i + 2 < payload.length;) {
      const size = payload.readUInt16BE(i);
      const nal = payload[i + 2] & 0x1f;
      if (nal === kH264Idr || nal === kH264Sps) return true;
      i += 2 + size;
    }
    return false;
  }
  if (type === 28 && payload.length >= 2) {  // FU-A: start bit and the fragmented unit's type
    const fu = payload[1];
    return (fu & 0x80) !== 0 && ((fu & 0x1f) === kH264Idr || (fu & 0x1f) === kH264Sps);
  }
  return false;
}

// mimeType → (payload) => bool; null for codecs without key frames (audio).
function keyFrameDetector(mimeType) {
  switch (String(mimeType).toLowerCase()) {
    case 'video/vp8': return isVp8KeyFrameStart;
    case 'video/h264': return isH264KeyFrameStart;
    default: return null;
  }
}

// RTX: the original sequence number leads the payload.
function rtxUnwrap(payload) {
  if (payload.length < 2) return null;
  return { osn: payload.readUInt16BE(0), payload: payload.subarray(2) };
}

function rtxWrap(osn, payload) {
  const out = Buffer.allocUnsafe(payload.length + 2);
  out.writeUInt16BE(seq16(osn), 0);
  payload.copy(out, 2);
  return out;
}

module.exports = { Uri, kSenderOnlyUris, seq16, seqNewer, seqNewerOrEqual, isVp8KeyFrameStart, isH264KeyFrameStart,
  keyFrameDetector, rtxUnwrap, rtxWrap };
