// One consumer: the layer of its producer that it receives (the best active layer at or below its preferred
// one, switched at a key frame), forwarded through an OutStream, and the feedback of its receiver (PLI, FIR,
// NACK) passed to the producer. Paused, by its client or with its producer, it forwards nothing and starts
// again at a key frame.
'use strict';
const { requirePeer } = require('../lib/peer_modules');
const { OutStream } = require('./out_stream');

const werift = requirePeer('werift');
const kKeyFrameRetryMs = 1000;  // a switch still waiting for its key frame asks again after this

// The layer to receive: the highest active one not above `preferred`, else the lowest active one; -1 when
// none is active.
function chooseLayer(preferred, active) {
  if (active.length === 0) return -1;
  const below = active.filter((l) => l <= preferred);
  return below.length ? Math.max(...below) : Math.min(...active);
}

// A preferred spatial layer as clients send it: an index, or the adaptive subscription's index + 10.
function layerIndex(spatialLayer, layers) {
  let l = Number.isInteger(spatialLayer) ? spatialLayer : layers - 1;
  if (l >= 10) l -= 10;
  return Math.max(0, Math.min(layers - 1, l));
}

class ConsumerRelay {
  // producer: ProducerRelay; out: OutStream options (ssrc, rtxSsrc, payload types, clockRate, extensionIds,
  // send); sendRtcp(packets) towards the consumer's client; paused: until its client resumes it.
  constructor({ producer, out, sendRtcp, preferredLayer, paused = false, now = Date.now, random = Math.random }) {
    this.producer = producer;
    this.now = now;
    this.out = new OutStream({ ...out, now, random });
    this.sendRtcp = sendRtcp;
    this.paused = paused;
    this.closed = false;
    this.preferredLayer = layerIndex(preferredLayer, producer.streams.length);
    this.targetLayer = -1;
    this.waitingSince = 0;
    this.counts = { pli: 0, fir: 0, nack: 0 };
    this.canSend = () => true;  // false while the consumer's transport is not connected
    producer.sinks.add(this);
  }

  get ssrc() { return this.out.ssrc; }
  get currentLayer() { return this.out.source ? this.out.source.layer : -1; }

  setPreferredLayer(spatialLayer) {
    this.preferredLayer = layerIndex(spatialLayer, this.producer.streams.length);
  }

  pause() {
    this.paused = true;
    this.out.detach();
  }

  resume() {
    if (!this.paused) return;
    this.paused = false;
    this.out.detach();
    this.targetLayer = -1;  // the next packet picks the layer and asks for its key frame
  }

  // The producer paused or resumed: the stream starts again at a key frame.
  producerPausedChanged() {
    this.out.detach();
    this.targetLayer = -1;
  }

  onPadding(stream, header) {
    if (!this.paused && !this.closed) this.out.skip(stream, header);
  }

  onMedia(stream, header, payload, key) {
    if (this.paused || this.closed) return;
    if (!this.canSend()) {
      // What cannot reach the client now is not started: the key frame is asked for once it can.
      this.out.detach();
      this.targetLayer = -1;
      return;
    }
    const target = chooseLayer(this.preferredLayer, this.producer.activeLayers());
    if (target < 0) return;
    const targetStream = this.producer.streams[target];
    const now = this.now();
    if (target !== this.targetLayer) {
      this.targetLayer = target;
      this.waitingSince = now;
      // The target's own key frame needs no request.
      if (this.out.source !== targetStream && !(stream === targetStream && key)) {
        this.producer.requestKeyFrame(targetStream);
      }
    }
    if (stream === targetStream) {
      if (this.out.source !== stream) {
        if (!key) {
          if (now - this.waitingSince > kKeyFrameRetryMs) {
            this.waitingSince = now;
            this.producer.requestKeyFrame(targetStream);
          }
          return;
        }
        this.out.switchTo(stream, header);
      }
      this.out.forward(stream, header, payload, this.producer);
      return;
    }
    // The layer received so far goes on until the new one's key frame.
    if (stream === this.out.source) this.out.forward(stream, header, payload, this.producer);
  }

  onRtx(stream, osn, header, payload) {
    if (this.paused || this.closed) return;
    this.out.retransmit(stream, osn, header, payload, this.producer);
  }

  onSenderReport(stream, senderInfo) {
    const sr = this.out.senderReport(stream, senderInfo);
    if (!sr) return;
    this.sendRtcp([new werift.RtcpSrPacket({ ssrc: sr.ssrc, senderInfo: new werift.RtcpSenderInfo({
      ntpTimestamp: sr.ntpTimestamp, rtpTimestamp: sr.rtpTimestamp, packetCount: sr.packetCount,
      octetCount: sr.octetCount }) })]);
  }

  // The receiver's feedback, one RTCP packet addressed to this consumer.
  onFeedback(kind, lost = []) {
    if (this.closed) return;
    const stream = this.out.source || this.producer.streams[Math.max(0, this.targetLayer)];
    if (kind === 'pli' || kind === 'fir') {
      this.counts[kind] += 1;
      this.producer.requestKeyFrame(stream, kind === 'fir');
      return;
    }
    if (kind === 'nack') {
      this.counts.nack += 1;
      const bySource = new Map();
      for (const { source, inSeq } of this.out.lost(lost)) {
        if (!bySource.has(source)) bySource.set(source, []);
        bySource.get(source).push(inSeq);
      }
      for (const [source, seqs] of bySource) this.producer.requestRetransmission(source, seqs);
    }
  }

  // The loss (0..1) the client's receiver report names for this stream.
  onReceiverReport(loss) {
    this.receiverLoss = loss;
    this.receiverLossAt = this.now();
  }

  onProducerClosed() {
    this.close();
  }

  close() {
    this.closed = true;
    this.producer.sinks.delete(this);
  }
}

module.exports = { ConsumerRelay, chooseLayer, layerIndex };
