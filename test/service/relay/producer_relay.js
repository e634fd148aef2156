// The router's side of one producer: its RTP streams (one per encoding: a simulcast layer found by SSRC or
// by its rid), their RTX streams, and the feedback the router sends the producer (key-frame requests and
// NACKs on behalf of its consumers). Media and retransmissions go on to the producer's sinks: consumers and
// room audio channels.
'use strict';
const { requirePeer } = require('../lib/peer_modules');
const { Uri, keyFrameDetector, rtxUnwrap } = require('./rtp');
const { extensionId } = require('./parameters');

const werift = requirePeer('werift');
const { FullIntraRequest } = requirePeer('werift/lib/rtp/src/rtcp/psfb/fullIntraRequest');

const kRouterSsrc = 0x5e7f0001;   // the sender SSRC of the router's own feedback
const kActiveMs = 1500;           // a layer without media for this long counts as switched off
const kKeyFrameRequestMs = 300;   // at most one key-frame request per stream in this time
const kAudioLevelSmoothing = 0.2;

class IncomingStream {
  constructor(producer, layer, encoding) {
    this.producer = producer;
    this.layer = layer;
    this.ssrc = encoding.ssrc;
    this.rtxSsrc = encoding.rtxSsrc;
    this.rid = encoding.rid;
    this.lastAt = -Infinity;
    this.packets = 0;
    // Payload bytes of the media packets taken.
    this.octets = 0;
    this.keyFrames = 0;
    // The layer-indicator bytes the sender wrote: how many packets carried each, and the latest.
    this.indications = {};
    this.indication = null;
    this.lastKeyFrameRequestAt = -Infinity;
    this.firSeq = 0;
  }
}

class ProducerRelay {
  // accepted: acceptProducerParameters(); sendRtcp(packets) towards the producer; now() in ms.
  // peerId: the publishing peer's number, which every forwarded packet names as its first CSRC (0: none).
  constructor({ id, accepted, peerId = 0, sendRtcp, now = Date.now }) {
    this.id = id;
    this.peerId = Number.isInteger(peerId) && peerId > 0 ? peerId >>> 0 : 0;
    this.accepted = accepted;
    this.kind = accepted.kind;
    this.sendRtcp = sendRtcp;
    this.now = now;
    this.paused = false;
    this.closed = false;
    // {onMedia(stream, header, payload, key), onRtx(stream, osn, header, payload), onPadding(stream, header)}
    this.sinks = new Set();
    this.streams = accepted.encodings.map((e, i) => new IncomingStream(this, i, e));
    this.bySsrc = new Map();  // ssrc → {stream, rtx}
    for (const s of this.streams) {
      if (s.ssrc !== null) this.bySsrc.set(s.ssrc, { stream: s, rtx: false });
      if (s.rtxSsrc !== null) this.bySsrc.set(s.rtxSsrc, { stream: s, rtx: true });
    }
    this.ridId = extensionId(accepted, Uri.rid);
    this.repairedRidId = extensionId(accepted, Uri.repairedRid);
    this.audioLevelId = extensionId(accepted, Uri.audioLevel);
    this.layerIndicatorId = extensionId(accepted, Uri.layerIndicator);
    this.isKeyFrameStart = keyFrameDetector(accepted.media.mimeType);
    this.loudness = 0;  // smoothed 127 - dBov of the audio-level extension
    this.counts = { media: 0, rtx: 0, padding: 0, dropped: 0, pli: 0, fir: 0, nack: 0 };
  }

  // Whether a packet that no SSRC names belongs here (its rid or repaired rid is one of ours).
  claims(header) {
    return !!this.ridOf(header);
  }

  ridOf(header) {
    for (const e of header.extensions) {
      if ((e.id === this.ridId || e.id === this.repairedRidId) && e.id !== 0) {
        const rid = e.payload.toString('utf8');
        const stream = this.streams.find((s) => s.rid === rid);
        if (stream) return { stream, rtx: e.id === this.repairedRidId };
      }
    }
    return null;
  }

  // The entry for a packet's SSRC, learning it from the rid on the first packets of a layer.
  route(header) {
    const known = this.bySsrc.get(header.ssrc);
    if (known) return known;
    let found = this.ridOf(header);
    if (!found && header.payloadType === (this.accepted.rtx && this.accepted.rtx.pt) && this.streams.length === 1) {
      found = { stream: this.streams[0], rtx: true };
    }
    if (!found && header.payloadType === this.accepted.media.pt && this.streams.length === 1 &&
        this.streams[0].ssrc === null) {
      found = { stream: this.streams[0], rtx: false };
    }
    if (!found) return null;
    this.bySsrc.set(header.ssrc, found);
    if (found.rtx) found.stream.rtxSsrc = header.ssrc;
    else found.stream.ssrc = header.ssrc;
    return found;
  }

  receive(packet) {
    if (this.closed) return;
    const { header, payload } = packet;
    const route = this.route(header);
    if (!route) {
      this.counts.dropped += 1;
      return;
    }
    const { stream } = route;
    if (route.rtx || (this.accepted.rtx && header.payloadType === this.accepted.rtx.pt)) {
      const rtx = rtxUnwrap(payload);
      if (!rtx || rtx.payload.length === 0) return;  // padding-only probes carry nothing to relay
      this.counts.rtx += 1;
      for (const sink of this.sinks) sink.onRtx(stream, rtx.osn, header, rtx.payload);
      return;
    }
    if (header.payloadType === this.accepted.media.pt && payload.length === 0 && header.padding) {
      // A probe on the media SSRC (a sender without RTX, or before its first frame) uses up a sequence
      // number: the consumers close the gap it would leave instead of waiting for a packet never sent.
      this.counts.padding += 1;
      for (const sink of this.sinks) if (sink.onPadding) sink.onPadding(stream, header);
      return;
    }
    if (header.payloadType !== this.accepted.media.pt || payload.length === 0) {
      this.counts.dropped += 1;
      return;
    }
    const now = this.now();
    stream.lastAt = now;
    stream.packets += 1;
    stream.octets += payload.length;
    this.counts.media += 1;
    this.noteAudioLevel(header);
    this.noteLayerIndication(stream, header);
    const key = this.isKeyFrameStart ? this.isKeyFrameStart(payload) : true;
    if (key && this.isKeyFrameStart) stream.keyFrames += 1;
    if (this.paused) return;
    for (const sink of this.sinks) sink.onMedia(stream, header, payload, key);
  }

  noteAudioLevel(header) {
    if (!this.audioLevelId) return;
    const e = header.extensions.find((x) => x.id === this.audioLevelId);
    if (!e || e.payload.length < 1) return;
    const level = 127 - (e.payload[0] & 0x7f);
    this.loudness += kAudioLevelSmoothing * (level - this.loudness);
  }

  // One byte: urgent (bit 7), pushing (6), bitrate state (5-4), then 2 + 2 bits the server keeps as they come.
  noteLayerIndication(stream, header) {
    if (!this.layerIndicatorId) return;
    const e = header.extensions.find((x) => x.id === this.layerIndicatorId);
    if (!e || e.payload.length !== 1) return;
    const b = e.payload[0];
    stream.indications[b] = (stream.indications[b] || 0) + 1;
    stream.indication = { urgent: b >> 7, stable: (b >> 6) & 1, bitrateState: (b >> 4) & 3, bwtl: (b >> 2) & 3, r: b & 3 };
  }

  // Layers with media lately, lowest first.
  activeLayers() {
    const now = this.now();
    return this.streams.filter((s) => now - s.lastAt <= kActiveMs).map((s) => s.layer);
  }

  isActive() {
    return this.activeLayers().length > 0;
  }

  // A PLI (or FIR) to the producer for one stream, unless one went out just now.
  requestKeyFrame(stream, fir = false) {
    if (!stream || stream.ssrc === null || this.closed || this.kind !== 'video') return false;
    const now = this.now();
    if (now - stream.lastKeyFrameRequestAt < kKeyFrameRequestMs) return false;
    stream.lastKeyFrameRequestAt = now;
    let feedback;
    if (fir) {
      stream.firSeq = (stream.firSeq + 1) & 0xff;
      feedback = new FullIntraRequest({ senderSsrc: kRouterSsrc, mediaSsrc: 0,
        fir: [{ ssrc: stream.ssrc, sequenceNumber: stream.firSeq }] });
      this.counts.fir += 1;
    } else {
      feedback = new werift.PictureLossIndication({ senderSsrc: kRouterSsrc, mediaSsrc: stream.ssrc });
      this.counts.pli += 1;
    }
    this.sendRtcp([new werift.RtcpPayloadSpecificFeedback({ feedback })]);
    return true;
  }

  requestRetransmission(stream, seqs) {
    if (!stream || stream.ssrc === null || this.closed || seqs.length === 0) return;
    const lost = [...new Set(seqs)].sort((a, b) => a - b);
    this.counts.nack += 1;
    this.sendRtcp([new werift.RtcpTransportLayerFeedback({
      feedback: new werift.GenericNack({ senderSsrc: kRouterSsrc, mediaSourceSsrc: stream.ssrc, lost }) })]);
  }

  // The producer's sender report for one of its streams: handed to the sinks for their own reports.
  onSenderReport(sr) {
    const route = this.bySsrc.get(sr.ssrc);
    if (!route || route.rtx) return;
    for (const sink of this.sinks) if (sink.onSenderReport) sink.onSenderReport(route.stream, sr.senderInfo);
  }

  ssrcs() {
    return [...this.bySsrc.keys()];
  }

  close() {
    this.closed = true;
    for (const sink of [...this.sinks]) if (sink.onProducerClosed) sink.onProducerClosed(this);
    this.sinks.clear();
  }
}

module.exports = { ProducerRelay, IncomingStream, kRouterSsrc, kActiveMs };
