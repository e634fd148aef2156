// One RTP stream the router sends: its own SSRC, payload types and sequence numbers, fed by one producer
// stream at a time (a simulcast layer, or a room audio channel's current speaker). Switching sources keeps
// the sequence numbers and timestamps continuous; a history maps what was sent back to the source packet,
// so a receiver's NACK can be asked of the producer and its RTX answer relayed.
'use strict';
const { RtpHeader } = require('../lib/peer_modules').requirePeer('werift');
const { seq16, seqNewer, seqNewerOrEqual, rtxWrap } = require('./rtp');

const kHistorySize = 2048;  // a power of two: indexed by the low bits of the sequence number
const kNackAnswerMs = 2000;  // how long a NACKed packet waits for the producer's retransmission

class OutStream {
  // ssrc, rtxSsrc (or null), payloadType, rtxPayloadType, clockRate; extensionIds(producer) → Map of the
  // producer's extension ids onto this stream's; send(header, payload); now() in ms; random() in [0, 1).
  constructor({ ssrc, rtxSsrc = null, payloadType, rtxPayloadType = null, clockRate, extensionIds, send,
    now = Date.now, random = Math.random }) {
    Object.assign(this, { ssrc, rtxSsrc, payloadType, rtxPayloadType, clockRate, extensionIds, send, now });
    this.source = null;        // the producer stream being forwarded
    this.started = false;      // whether anything was sent: later sources continue its numbering
    this.seqDelta = 0;
    this.tsDelta = 0;
    this.firstInSeq = 0;       // the first packet of the current source; older ones are not sent
    this.lastSeq = Math.floor(random() * 0x8000);
    this.lastTs = Math.floor(random() * 0x7fffffff) >>> 0;
    this.lastAt = 0;
    this.rtxSeq = Math.floor(random() * 0x8000);
    this.history = new Array(kHistorySize);
    this.asked = new Map();    // source → Map(source sequence number → history entry): NACKs not answered yet
    this.packets = 0;
    this.octets = 0;
    this.switches = 0;
  }

  // The next packet from `source` starts it: the numbering goes on from what was sent.
  switchTo(source, header) {
    const now = this.now();
    if (this.started) {
      const elapsed = Math.max(1, Math.round(((now - this.lastAt) * this.clockRate) / 1000));
      this.seqDelta = seq16(this.lastSeq + 1 - header.sequenceNumber);
      this.tsDelta = (this.lastTs + elapsed - header.timestamp) >>> 0;
    } else {
      this.seqDelta = seq16(this.lastSeq + 1 - header.sequenceNumber);
      this.tsDelta = (this.lastTs - header.timestamp) >>> 0;
    }
    this.source = source;
    this.firstInSeq = header.sequenceNumber;
    this.switches += 1;
  }

  // Nothing is forwarded until the next switchTo (a pause, or the source went away).
  detach() {
    this.source = null;
  }

  // One media packet of the current source; false when it is not sent (another source, or older than the
  // switch).
  forward(source, header, payload, producer) {
    if (source !== this.source || !seqNewerOrEqual(header.sequenceNumber, this.firstInSeq)) return false;
    const seq = seq16(header.sequenceNumber + this.seqDelta);
    const ts = (header.timestamp + this.tsDelta) >>> 0;
    if (!this.started || seqNewer(seq, this.lastSeq)) {
      this.lastSeq = seq;
      this.lastTs = ts;
      this.lastAt = this.now();
    }
    this.started = true;
    this.history[seq & (kHistorySize - 1)] = { seq, source, inSeq: header.sequenceNumber, tsDelta: this.tsDelta,
      nackedAt: 0 };
    this.packets += 1;
    this.octets += payload.length;
    this.send(this.header(producer, header, this.payloadType, this.ssrc, seq, ts), payload);
    return true;
  }

  // A padding-only packet of the current source is not sent: later packets are numbered as if it never was.
  // One that comes after a newer packet was sent leaves its gap (that number is already behind the receiver).
  skip(source, header) {
    if (source !== this.source || !this.started) return;
    if (!seqNewer(seq16(header.sequenceNumber + this.seqDelta), this.lastSeq)) return;
    this.seqDelta = seq16(this.seqDelta - 1);
  }

  // The source packets behind the sequence numbers a receiver lost: [{source, inSeq}], marked as asked for.
  lost(seqs) {
    const now = this.now();
    const found = [];
    for (const s of seqs) {
      const e = this.history[seq16(s) & (kHistorySize - 1)];
      if (!e || e.seq !== seq16(s)) continue;
      e.nackedAt = now;
      if (!this.asked.has(e.source)) this.asked.set(e.source, new Map());
      const asked = this.asked.get(e.source);
      asked.set(e.inSeq, e);
      if (asked.size > kHistorySize) {
        for (const [k, v] of asked) if (now - v.nackedAt > kNackAnswerMs) asked.delete(k);
      }
      found.push({ source: e.source, inSeq: e.inSeq });
    }
    return found;
  }

  // The producer's retransmission of a source packet: sent on this stream's RTX when this stream asked for
  // it (or as the media packet again when it has no RTX).
  retransmit(source, osn, header, payload, producer) {
    const asked = this.asked.get(source);
    const entry = asked && asked.get(osn);
    if (!entry) return false;
    asked.delete(osn);
    // An entry reused for a later packet, or asked for too long ago, is not answered.
    const current = this.history[entry.seq & (kHistorySize - 1)] === entry;
    if (!current || this.now() - entry.nackedAt > kNackAnswerMs) return false;
    const ts = (header.timestamp + entry.tsDelta) >>> 0;
    if (this.rtxSsrc === null || this.rtxPayloadType === null) {
      this.send(this.header(producer, header, this.payloadType, this.ssrc, entry.seq, ts), payload);
      return true;
    }
    this.rtxSeq = seq16(this.rtxSeq + 1);
    this.send(this.header(producer, header, this.rtxPayloadType, this.rtxSsrc, this.rtxSeq, ts),
      rtxWrap(entry.seq, payload));
    return true;
  }

  // A sender report of the current source, in this stream's terms; null for another source.
  senderReport(source, senderInfo) {
    if (source !== this.source || !this.started) return null;
    return { ssrc: this.ssrc, ntpTimestamp: senderInfo.ntpTimestamp,
      rtpTimestamp: (senderInfo.rtpTimestamp + this.tsDelta) >>> 0, packetCount: this.packets,
      octetCount: this.octets };
  }

  header(producer, h, payloadType, ssrc, sequenceNumber, timestamp) {
    const ids = this.extensionIds(producer);
    const extensions = [];
    for (const e of h.extensions) {
      const id = ids.get(e.id);
      if (id && e.payload.length >= 1 && e.payload.length <= 16) extensions.push({ id, payload: e.payload });
    }
    // As a room's media server does, the first CSRC names the publishing peer: receivers tell whose stream
    // (or, on a room audio channel, whose voice) a packet carries.
    const csrc = producer && producer.peerId ? [producer.peerId] : [];
    return new RtpHeader({ payloadType, ssrc, sequenceNumber, timestamp, marker: h.marker, extensions,
      extension: extensions.length > 0, csrc, csrcLength: csrc.length });
  }
}

module.exports = { OutStream, kHistorySize };
