// Senders of synthetic media for the relay's tests: VP8-shaped video frames (a payload descriptor and the
// key-frame bit, then a tag naming layer and frame) and Opus-shaped audio, with the RTX answer to NACKs a
// real sender gives. Each sender writes on one rtpTransport.
'use strict';

const Uri = {
  mid: 'urn:ietf:params:rtp-hdrext:sdes:mid',
  rid: 'urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id',
  repairedRid: 'urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id',
  absSendTime: 'http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time',
  audioLevel: 'urn:ietf:params:rtp-hdrext:ssrc-audio-level',
};
const kExtIds = { [Uri.mid]: 1, [Uri.rid]: 2, [Uri.repairedRid]: 3, [Uri.absSendTime]: 4, [Uri.audioLevel]: 10 };

// The client's VP8 payload types (as the SDK's engine numbers them).
const kVp8 = 96;
const kVp8Rtx = 97;
const kOpus = 111;

function videoParameters({ mid = '0', encodings }) {
  return {
    mid,
    codecs: [
      { mimeType: 'video/VP8', payloadType: kVp8, clockRate: 90000, parameters: {},
        rtcpFeedback: [{ type: 'nack', parameter: '' }, { type: 'nack', parameter: 'pli' }] },
      { mimeType: 'video/rtx', payloadType: kVp8Rtx, clockRate: 90000, parameters: { apt: kVp8 }, rtcpFeedback: [] },
    ],
    headerExtensions: [Uri.mid, Uri.rid, Uri.repairedRid, Uri.absSendTime].map((uri) => ({ uri, id: kExtIds[uri],
      encrypt: false, parameters: {} })),
    encodings,
    rtcp: { cname: 'sender-cname', reducedSize: true },
  };
}

function audioParameters({ mid = '1', ssrc }) {
  return {
    mid,
    codecs: [{ mimeType: 'audio/opus', payloadType: kOpus, clockRate: 48000, channels: 2,
      parameters: { minptime: 10, useinbandfec: 1 }, rtcpFeedback: [] }],
    headerExtensions: [Uri.mid, Uri.absSendTime, Uri.audioLevel].map((uri) => ({ uri, id: kExtIds[uri],
      encrypt: false, parameters: {} })),
    encodings: [{ ssrc }],
    rtcp: { cname: 'sender-cname', reducedSize: true },
  };
}

const ext = (uri, value) => ({ id: kExtIds[uri], payload: Buffer.isBuffer(value) ? value : Buffer.from(value) });
const absSendTime = () => ext(Uri.absSendTime, Buffer.from([1, 2, 3]));

// One video layer: {ssrc, rtxSsrc, rid (or null), mid}. A frame is two packets; the tag is
// [layer, frame number].
class VideoLayerSender {
  constructor(transport, { layer = 0, ssrc, rtxSsrc, rid = null, mid = '0' }) {
    Object.assign(this, { transport, layer, ssrc, rtxSsrc, rid, mid });
    this.seq = 1000 + layer * 7000;
    this.rtxSeq = 40000 + layer;
    this.ts = 5000 + layer * 1000000;
    this.frames = 0;
    this.sent = new Map();  // seq → {payload, ts, marker}
    this.retransmitted = [];
    this.unsubscribe = transport.dtls.onRtcp.subscribe((p) => this.onRtcp(p)).unSubscribe;
  }

  extensions(rtx) {
    const list = [ext(Uri.mid, this.mid), absSendTime()];
    if (this.rid) list.push(ext(rtx ? Uri.repairedRid : Uri.rid, this.rid));
    return list;
  }

  // Sends one frame; resolves with the sequence numbers used.
  async frame(key) {
    this.frames += 1;
    this.ts = (this.ts + 3000) >>> 0;
    // Both packets carry the tag at bytes 2 and 3.
    const tag = Buffer.from([this.layer, this.frames & 0xff]);
    const payloads = [Buffer.concat([Buffer.from([0x10, key ? 0x00 : 0x01]), tag, Buffer.alloc(60, 7)]),
      Buffer.concat([Buffer.from([0x00, 0xff]), tag, Buffer.alloc(60, 8)])];
    const seqs = [];
    for (let i = 0; i < payloads.length; i += 1) {
      const seq = this.seq;
      this.seq = (this.seq + 1) & 0xffff;
      const marker = i === payloads.length - 1;
      this.sent.set(seq, { payload: payloads[i], ts: this.ts, marker });
      await this.transport.send({ payloadType: kVp8, ssrc: this.ssrc, sequenceNumber: seq, timestamp: this.ts, marker,
        extensions: this.extensions(false) }, payloads[i]);
      seqs.push(seq);
    }
    return seqs;
  }

  // A real sender answers a NACK for its stream with RTX packets (RFC 4588).
  onRtcp(p) {
    if (p.type !== 205 || !p.feedback || !Array.isArray(p.feedback.lost)) return;
    if (p.feedback.mediaSourceSsrc !== this.ssrc) return;
    for (const seq of p.feedback.lost) {
      const sent = this.sent.get(seq & 0xffff);
      if (!sent || !this.rtxSsrc) continue;
      const osn = Buffer.alloc(2);
      osn.writeUInt16BE(seq & 0xffff);
      this.rtxSeq = (this.rtxSeq + 1) & 0xffff;
      this.retransmitted.push(seq & 0xffff);
      this.transport.send({ payloadType: kVp8Rtx, ssrc: this.rtxSsrc, sequenceNumber: this.rtxSeq, timestamp: sent.ts,
        marker: sent.marker, extensions: this.extensions(true) }, Buffer.concat([osn, sent.payload]));
    }
  }

  close() {
    this.unsubscribe();
  }
}

class AudioSender {
  constructor(transport, { ssrc, mid = '1', level = 30, tag = 0 }) {
    Object.assign(this, { transport, ssrc, mid, level, tag });
    this.seq = 300;
    this.ts = 960;
  }

  async packet() {
    this.seq = (this.seq + 1) & 0xffff;
    this.ts = (this.ts + 960) >>> 0;
    const payload = Buffer.concat([Buffer.from([0xfc, this.tag]), Buffer.alloc(40, this.tag)]);
    await this.transport.send({ payloadType: kOpus, ssrc: this.ssrc, sequenceNumber: this.seq, timestamp: this.ts,
      extensions: [ext(Uri.mid, this.mid), ext(Uri.audioLevel, Buffer.from([this.level]))] }, payload);
  }
}

// Runs `step` every `ms` until `done()` holds or `limit` ms passed; resolves true when done.
async function repeatUntil(step, done, { ms = 20, limit = 8000 } = {}) {
  const t0 = Date.now();
  while (!done()) {
    if (Date.now() - t0 > limit) return false;
    await step();
    await new Promise((r) => setTimeout(r, ms));
  }
  return true;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = { Uri, kExtIds, kVp8, kVp8Rtx, kOpus, videoParameters, audioParameters, VideoLayerSender,
  AudioSender, repeatUntil, sleep };
