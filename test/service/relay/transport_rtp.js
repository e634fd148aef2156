// RTP and RTCP of one werift transport, taken from its DTLS transport (werift's own router knows none of
// the streams): media goes to the producer its SSRC, mid or rid names; feedback and the loss of receiver
// reports to the consumer whose SSRC it is about; sender reports to the producer that sent them; receiver
// reference times are answered with DLRR.
'use strict';
const { Uri } = require('./rtp');
const { extensionId } = require('./parameters');
const { PictureLossIndication } = require('../lib/peer_modules').requirePeer('werift');
const { referenceTimes, dlrrPacket } = require('./xr_dlrr');

const kRtcpSr = 200;
const kRtcpRr = 201;
const kRtcpRtpfb = 205;
const kRtcpPsfb = 206;
// The SSRC the router's own answers (DLRR) come from.
const kRouterSsrc = 0x52545201;

// werift parses no extended reports: each SRTCP packet it decrypts is read for reference times first.
function watchReferenceTimes(dtls, onTimes) {
  const wrap = (session) => {
    if (!session || session.xrWatched) return session;
    const decrypt = session.decrypt.bind(session);
    session.decrypt = (data) => {
      const dec = decrypt(data);
      const times = referenceTimes(dec);
      if (times.length) onTimes(times);
      return dec;
    };
    session.xrWatched = true;
    return session;
  };
  let current = wrap(dtls.srtcp);
  Object.defineProperty(dtls, 'srtcp', { configurable: true, enumerable: true, get: () => current,
    set: (v) => { current = wrap(v); } });
}

class TransportRtp {
  constructor() {
    this.producers = new Set();
    this.producerBySsrc = new Map();
    this.consumerBySsrc = new Map();
    this.unrouted = 0;
  }

  addProducer(relay) {
    this.producers.add(relay);
    for (const ssrc of relay.ssrcs()) this.producerBySsrc.set(ssrc, relay);
  }

  removeProducer(relay) {
    this.producers.delete(relay);
    for (const [ssrc, r] of this.producerBySsrc) if (r === relay) this.producerBySsrc.delete(ssrc);
  }

  // consumer: {onFeedback(kind, lost), onReceiverReport(loss)}
  addConsumer(consumer, ssrcs) {
    for (const ssrc of ssrcs) this.consumerBySsrc.set(ssrc, consumer);
  }

  removeConsumer(consumer) {
    for (const [ssrc, c] of this.consumerBySsrc) if (c === consumer) this.consumerBySsrc.delete(ssrc);
  }

  producerFor(header) {
    const bySsrc = this.producerBySsrc.get(header.ssrc);
    if (bySsrc) return bySsrc;
    const candidates = [...this.producers];
    for (const p of candidates) {
      const id = extensionId(p.accepted, Uri.mid);
      const mid = id && header.extensions.find((e) => e.id === id);
      if (mid && p.accepted.mid && mid.payload.toString('utf8') === p.accepted.mid) return p;
    }
    const claimed = candidates.filter((p) => p.claims(header));
    if (claimed.length === 1) return claimed[0];
    const byType = candidates.filter((p) => p.accepted.media.pt === header.payloadType ||
      (p.accepted.rtx && p.accepted.rtx.pt === header.payloadType));
    return byType.length === 1 ? byType[0] : null;
  }

  onRtp(packet) {
    const producer = this.producerFor(packet.header);
    if (!producer) {
      this.unrouted += 1;
      return;
    }
    producer.receive(packet);
    if (!this.producerBySsrc.has(packet.header.ssrc) && producer.bySsrc.has(packet.header.ssrc)) {
      this.producerBySsrc.set(packet.header.ssrc, producer);
    }
  }

  onRtcp(packet) {
    switch (packet.type) {
      case kRtcpSr: {
        const producer = this.producerBySsrc.get(packet.ssrc);
        if (producer) producer.onSenderReport(packet);
        break;
      }
      case kRtcpRr: {
        for (const report of packet.reports || []) {
          const c = this.consumerBySsrc.get(report.ssrc);
          if (c && c.onReceiverReport) c.onReceiverReport(report.fractionLost / 256);
        }
        break;
      }
      case kRtcpPsfb: {
        const fb = packet.feedback;
        if (!fb) break;
        if (Array.isArray(fb.fir)) {
          for (const entry of fb.fir) {
            const c = this.consumerBySsrc.get(entry.ssrc);
            if (c) c.onFeedback('fir');
          }
        } else if (fb instanceof PictureLossIndication) {
          const c = this.consumerBySsrc.get(fb.mediaSsrc);
          if (c) c.onFeedback('pli');
        }
        break;
      }
      case kRtcpRtpfb: {
        const fb = packet.feedback;
        if (!fb || !Array.isArray(fb.lost)) break;  // transport-wide feedback: nobody here estimates
        const c = this.consumerBySsrc.get(fb.mediaSourceSsrc);
        if (c) c.onFeedback('nack', fb.lost.map((s) => s & 0xffff));
        break;
      }
      default:
        break;
    }
  }
}

// Hooks a werift peer connection's RTP and RTCP to `rtp`; {sendRtp(header, payload), sendRtcp(packets)}.
function attachTransportRtp(pc, rtp) {
  const dtls = pc.sctpTransport.dtlsTransport;
  dtls.onRtp.allUnsubscribe();
  dtls.onRtcp.allUnsubscribe();
  dtls.onRtp.subscribe((p) => rtp.onRtp(p));
  dtls.onRtcp.subscribe((p) => rtp.onRtcp(p));
  const ready = () => dtls.srtpStarted && dtls.state === 'connected';
  watchReferenceTimes(dtls, (times) => {
    if (ready()) dtls.sendRtcp([{ serialize: () => dlrrPacket(kRouterSsrc, times) }]).catch(() => {});
  });
  return {
    sendRtp: (header, payload) => {
      if (ready()) dtls.sendRtp(payload, header).catch(() => {});
    },
    sendRtcp: (packets) => {
      if (ready()) dtls.sendRtcp(packets).catch(() => {});
    },
  };
}

module.exports = { TransportRtp, attachTransportRtp };
