// The router's estimate of a client's downlink on one transport, told to the client as "zrtc"
// SendSideBweFeedback (RTCP application packet, sub-type 18): the estimate backs off to a little under what
// arrives while the client's receiver reports loss, and grows while it reports none, up to twice what is
// sent; with it go the bitrates of the layers each of the transport's video consumers could receive.
'use strict';

const kIntervalMs = 500;
const kStartBps = 2000000;
const kMinBps = 50000;
const kMaxBps = 20000000;
const kHighLoss = 0.1;
const kLowLoss = 0.02;
const kBackOff = 0.85;
const kGrowth = 1.15;
const kGrowthHeadroomBps = 500000;
// IP, UDP, RTP header and SRTP tag of a forwarded packet, about: the limit a link puts counts them too.
const kPacketOverhead = 50;
// A receiver report older than this says nothing about the last interval.
const kReportFreshMs = 2000;
const kRttMs = 20;

class DownlinkEstimate {
  constructor(startBps = kStartBps) {
    this.bps = startBps;
  }

  // sentBps over the last interval, and the loss (0..1) the receiver reported of it.
  update(sentBps, loss) {
    if (loss > kHighLoss) {
      this.bps = Math.max(kMinBps, sentBps * (1 - loss) * kBackOff);
    } else if (loss < kLowLoss) {
      const ceiling = Math.min(kMaxBps, 2 * sentBps + kGrowthHeadroomBps);
      this.bps = Math.max(this.bps, Math.min(this.bps * kGrowth, ceiling));
    }
    return Math.round(this.bps);
  }
}

// The packet: version 1, sequence, estimate and per-layer bitrates in kbit/s (16 bits), round trip, loss
// (0..255), then per stream its SSRC and its spatial layers, each with its temporal layers' bitrates.
function sendSideBweFeedback({ sequence, bps, rttMs = kRttMs, fractionLost = 0, streams = [], senderSsrc = 0 }) {
  const body = [];
  const u8 = (v) => body.push(v & 0xff);
  const u16 = (v) => {
    u8(v >> 8);
    u8(v);
  };
  const kbps = (v) => Math.min(0xffff, Math.floor(v / 1000));
  u8(1);
  u16(sequence);
  u16(kbps(bps));
  u16(rttMs);
  u8(fractionLost);
  u8(streams.length);
  for (const { ssrc, layers } of streams) {
    u16(ssrc >>> 16);
    u16(ssrc & 0xffff);
    u8(layers.length);
    layers.forEach((temporals, spatial) => {
      u8(spatial);
      u8(temporals.length);
      temporals.forEach((bitrate, temporal) => {
        u8(temporal);
        u16(kbps(bitrate));
      });
    });
  }
  while (body.length % 4) body.push(0);
  const packet = Buffer.alloc(12 + body.length);
  packet[0] = 0x80 | 18;
  packet[1] = 204;
  packet.writeUInt16BE(2 + body.length / 4, 2);
  packet.writeUInt32BE(senderSsrc >>> 0, 4);
  packet.write('zrtc', 8, 'ascii');
  Buffer.from(body).copy(packet, 12);
  return packet;
}

// Every interval, on a connected transport with consumers: what went to them (and the loss their receiver
// reports named), the estimate, and the layers of their producers.
class DownlinkFeedback {
  // transport: {state, rtp: TransportRtp, sendRtcp(packets)}.
  constructor(transport, { now = Date.now } = {}) {
    this.t = transport;
    this.now = now;
    this.estimate = new DownlinkEstimate();
    this.sequence = 0;
    this.lastAt = now();
    this.counted = new Map();  // consumer or producer stream → {packets, octets} at the last interval
  }

  start() {
    this.timer = setInterval(() => this.tick(), kIntervalMs);
    this.timer.unref();
  }

  stop() {
    clearInterval(this.timer);
  }

  // Bits since the last interval.
  bitsOf(key, packets, octets, seen) {
    const before = this.counted.get(key) || { packets, octets };
    seen.set(key, { packets, octets });
    return ((octets - before.octets) + kPacketOverhead * (packets - before.packets)) * 8;
  }

  tick() {
    const now = this.now();
    const seconds = (now - this.lastAt) / 1000;
    this.lastAt = now;
    // The consumers of producers (the room audio channels' streams only listen for feedback).
    const consumers = [...new Set(this.t.rtp.consumerBySsrc.values())].filter((c) => c.out && c.producer);
    if (this.t.state !== 'connected' || consumers.length === 0 || seconds <= 0) return;
    const seen = new Map();
    let sentBits = 0;
    let lostBits = 0;
    const streams = [];
    for (const c of consumers) {
      const bits = this.bitsOf(c, c.out.packets, c.out.octets, seen);
      sentBits += bits;
      if (c.receiverLossAt !== undefined && now - c.receiverLossAt < kReportFreshMs) lostBits += bits * c.receiverLoss;
      if (c.producer.kind !== 'video') continue;
      const layers = c.producer.streams.map((s) => [this.bitsOf(s, s.packets, s.octets, seen) / seconds]);
      streams.push({ ssrc: c.ssrc, layers });
    }
    this.counted = seen;
    const loss = sentBits > 0 ? lostBits / sentBits : 0;
    const bps = this.estimate.update(sentBits / seconds, loss);
    this.sequence = (this.sequence + 1) & 0xffff;
    const packet = sendSideBweFeedback({ sequence: this.sequence, bps, fractionLost: Math.min(255, Math.round(loss * 256)),
      streams });
    this.t.sendRtcp([{ serialize: () => packet }]);
  }
}

module.exports = { DownlinkEstimate, DownlinkFeedback, sendSideBweFeedback, kIntervalMs };
