// Producers and consumers of a room, media and data, over the relay: publishing makes a producer on the
// peer's send transport and announces it to the others; subscribing makes a consumer on the subscriber's
// receive transport (or a transport of its own) and pushes what the client needs to make its side; closing
// either side tells whom it concerns. Stream ids are "<room>.<peer>.<kind>.<deviceType>.<n>" with kind 1
// audio, 2 video, 4 data; a producer's id is its stream id.
'use strict';
const crypto = require('crypto');
const { routerRtpCapabilities } = require('./capabilities');
const { acceptProducerParameters, consumerParameters, extensionMap, canConsume } = require('./relay/parameters');
const { ProducerRelay } = require('./relay/producer_relay');
const { ConsumerRelay } = require('./relay/consumer_relay');
const { OutStream } = require('./relay/out_stream');
const { AudioChannels } = require('./relay/audio_channels');
const { DataProducerRelay, DataConsumerRelay } = require('./relay/data_relay');
const { streamOfferSdp } = require('./stream_sdp');

const kKindNumber = { audio: 1, video: 2, data: 4 };
const kChannelPeer = '0';  // the peer piece of the room audio channels' stream ids

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

class StreamError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function randomSsrc(taken) {
  for (;;) {
    const ssrc = crypto.randomBytes(4).readUInt32BE(0);
    if (ssrc !== 0 && !taken.has(ssrc)) return ssrc;
  }
}

class Streams {
  // service: {registry, media, report(event), notify(peer, name, data, ack), notifyRoom(room, name, data, except),
  //           options: {audioChannels}}
  constructor(service) {
    this.service = service;
    this.caps = routerRtpCapabilities();
  }

  get media() { return this.service.media; }

  // --- publishing ---

  streamId(peer, kind, deviceType) {
    return `${peer.room.id}.${peer.id}.${kKindNumber[kind]}.${deviceType}.${peer.nextStreamNumber++}`;
  }

  sendTransport(peer, transportId) {
    const t = typeof transportId === 'string' ? peer.transports.get(transportId) : null;
    if (!t || t.direction !== 'send') throw new StreamError(2, 'no such send transport');
    return t;
  }

  produce(peer, body) {
    const t = this.sendTransport(peer, body.transportId);
    const accepted = acceptProducerParameters(body.kind, body.rtpParameters, this.caps);
    if (accepted.error) throw new StreamError(2, accepted.error);
    for (const e of accepted.encodings) {
      for (const ssrc of [e.ssrc, e.rtxSsrc]) {
        if (ssrc !== null && t.rtp.producerBySsrc.has(ssrc)) throw new StreamError(2, `ssrc ${ssrc} is taken`);
      }
    }
    const deviceType = Number.isInteger(body.deviceType) ? body.deviceType : 0;
    const id = this.streamId(peer, accepted.kind, deviceType);
    const relay = new ProducerRelay({ id, accepted, peerId: Number(peer.id), sendRtcp: (packets) => t.sendRtcp(packets) });
    t.rtp.addProducer(relay);
    const producer = {
      id, streamId: id, peer, kind: accepted.kind, transport: t, relay, deviceType,
      streamName: typeof body.streamName === 'string' ? body.streamName : '',
      resolution: typeof body.resolution === 'string' ? body.resolution : '',
      customStreamType: typeof body.customStreamType === 'string' ? body.customStreamType : '0',
      highPriority: Number.isInteger(body.highPriority) ? body.highPriority : 0,
      appData: isObject(body.appData) ? body.appData : {},
      rtpParameters: body.rtpParameters,
      consumers: new Set(),
    };
    this.register(producer);
    if (producer.kind === 'audio') this.audioChannels(peer.room).addProducer(relay, peer);
    this.announcePublished(producer);
    return { streamId: id, producerId: id };
  }

  produceData(peer, body) {
    const t = this.sendTransport(peer, body.transportId);
    const sctp = body.sctpStreamParameters;
    if (!isObject(sctp) || !Number.isInteger(sctp.streamId)) throw new StreamError(2, 'sctpStreamParameters.streamId is missing');
    const label = typeof body.label === 'string' ? body.label : '';
    const protocol = typeof body.protocol === 'string' ? body.protocol : '';
    let channel;
    try {
      channel = this.media.openChannel(t, { label, id: sctp.streamId, protocol, ordered: sctp.ordered !== false });
    } catch (e) {
      throw new StreamError(2, e.message);
    }
    const id = this.streamId(peer, 'data', 0);
    const producer = { id, streamId: id, peer, kind: 'data', transport: t, label, protocol,
      sctpStreamParameters: sctp, appData: isObject(body.appData) ? body.appData : {},
      relay: new DataProducerRelay({ channel }), consumers: new Set() };
    this.register(producer);
    this.announcePublished(producer);
    return { streamId: id, producerId: id };
  }

  register(producer) {
    producer.paused = false;
    producer.peer.producers.set(producer.id, producer);
    producer.peer.room.streams.set(producer.streamId, producer);
    this.service.report({ ev: 'produced', room: producer.peer.room.key, peer: producer.peer.id, stream: producer.id,
      kind: producer.kind });
  }

  // The announcement of a stream, as the join answer lists it and the publication carries it.
  streamInfo(p) {
    if (p.kind === 'data') {
      return { streamId: p.streamId, peerId: p.peer.id, userId: p.peer.userId, label: p.label, protocol: p.protocol };
    }
    return { kind: p.kind, peerId: p.peer.id, userId: p.peer.userId, streamId: p.streamId, streamName: p.streamName,
      deviceType: p.deviceType, customStreamType: p.customStreamType, paused: p.paused };
  }

  publishedStreams(room, except, data) {
    return [...room.streams.values()].filter((p) => p.peer !== except && p.peer.joined && (p.kind === 'data') === data)
      .map((p) => this.streamInfo(p));
  }

  announcePublished(p) {
    const { peer } = p;
    if (p.kind === 'data') {
      this.service.notifyRoom(peer.room, 'ZRTC:Client:DataStreamPublished', { streamInfos: [this.streamInfo(p)] }, peer);
      return;
    }
    this.service.notifyRoom(peer.room, 'ZRTC:Client:StreamPublished', { peerId: peer.id, userId: peer.userId,
      nickName: peer.nickName, streamInfos: [this.streamInfo(p)] }, peer);
  }

  ownProducer(peer, producerId) {
    const p = typeof producerId === 'string' ? peer.producers.get(producerId) : null;
    if (!p) throw new StreamError(2, 'no such producer');
    return p;
  }

  // Closes a producer and its consumers; the room hears it was withdrawn.
  closeProducer(p, why = 'closed') {
    if (p.closed) return;
    p.closed = true;
    p.peer.producers.delete(p.id);
    if (p.peer.room.streams.get(p.streamId) === p) p.peer.room.streams.delete(p.streamId);
    for (const c of [...p.consumers]) this.closeConsumer(c, { why: 'producer closed' });
    if (p.kind !== 'data') p.transport.rtp.removeProducer(p.relay);
    p.relay.close();
    this.service.report({ ev: 'producerClosed', room: p.peer.room.key, peer: p.peer.id, stream: p.id, why });
    const { peer } = p;
    if (p.kind === 'data') {
      this.service.notifyRoom(peer.room, 'ZRTC:Client:DataStreamUnpublish', { streamId: p.streamId, peerId: peer.id,
        label: p.label }, peer);
    } else {
      this.service.notifyRoom(peer.room, 'ZRTC:Client:StreamUnpublish', { streamId: p.streamId, peerId: peer.id,
        kind: p.kind, userId: peer.userId }, peer);
    }
  }

  setProducerPaused(p, paused) {
    if (p.kind === 'data') throw new StreamError(2, 'a data producer cannot pause');
    if (p.paused === paused) return;
    p.paused = paused;
    p.relay.paused = paused;
    for (const c of p.consumers) {
      c.relay.producerPausedChanged();
      this.service.notify(c.peer, paused ? 'ZRTC:Client:PauseConsumer' : 'ZRTC:Client:ResumeConsumer',
        { consumerId: c.id });
    }
    if (!paused) for (const s of p.relay.streams) p.relay.requestKeyFrame(s);
  }

  // --- subscribing ---

  // The peer's current receive transport (the latest one made).
  recvTransport(peer) {
    const list = [...peer.transports.values()].filter((t) => t.direction === 'recv' && t.state !== 'closed');
    return list.length ? list[list.length - 1] : null;
  }

  mediaProducer(room, streamId) {
    const p = typeof streamId === 'string' ? room.streams.get(streamId) : null;
    return p && p.kind !== 'data' && !p.closed ? p : null;
  }

  // A media consumer of `p` for `peer` on transport `t`.
  createConsumer(peer, p, t, { paused, spatialLayer, tid = '' }) {
    const accepted = p.relay.accepted;
    const taken = new Set(t.rtp.consumerBySsrc.keys());
    const ssrc = randomSsrc(taken);
    taken.add(ssrc);
    const rtxSsrc = accepted.kind === 'video' && accepted.rtx ? randomSsrc(taken) : null;
    const rtp = consumerParameters(accepted, this.caps, { ssrc, rtxSsrc });
    const ids = extensionMap(accepted, rtp);
    const relay = new ConsumerRelay({
      producer: p.relay,
      out: { ssrc, rtxSsrc, payloadType: rtp.codecs[0].payloadType, rtxPayloadType: rtxSsrc === null ? null :
        rtp.codecs[1].payloadType, clockRate: rtp.codecs[0].clockRate, extensionIds: () => ids,
      send: (header, payload) => t.sendRtp(header, payload) },
      sendRtcp: (packets) => t.sendRtcp(packets),
      preferredLayer: spatialLayer,
      paused,
    });
    relay.canSend = () => t.state === 'connected';
    t.rtp.addConsumer(relay, rtxSsrc === null ? [ssrc] : [ssrc, rtxSsrc]);
    const c = { id: crypto.randomUUID(), kind: p.kind, producer: p, peer, transport: t, relay, rtp, tid,
      paused, closed: false };
    peer.consumers.set(c.id, c);
    p.consumers.add(c);
    this.service.report({ ev: 'consumer', room: peer.room.key, peer: peer.id, consumer: c.id, stream: p.streamId,
      transport: t.direction });
    return c;
  }

  consumersPush(c) {
    const p = c.producer;
    return { streamId: p.streamId, peerId: p.peer.id, userId: p.peer.userId, consumerId: c.id, producerId: p.id,
      kind: p.kind, rtpParameters: c.rtp, appData: p.appData, producerPaused: p.paused, type: p.relay.streams.length > 1
        ? 'simulcast' : 'simple' };
  }

  // "ZRTC:Signal:SubscribeStreams" and "...ByInfo": consumers on the shared receive transport.
  subscribe(peer, entries, paused) {
    const t = this.recvTransport(peer);
    if (!t) throw new StreamError(2, 'no receive transport');
    for (const { streamId, spatialLayer } of entries) {
      const p = this.mediaProducer(peer.room, streamId);
      if (!p || !this.canReceive(peer, p)) {
        this.service.report({ ev: 'subscribeSkipped', room: peer.room.key, peer: peer.id, stream: String(streamId),
          why: p ? 'codec' : 'no such stream' });
        continue;
      }
      const c = this.createConsumer(peer, p, t, { paused, spatialLayer });
      this.service.notify(peer, 'ZRTC:Client:Consumers', this.consumersPush(c));
    }
  }

  canReceive(peer, p) {
    const caps = peer.joinBody && peer.joinBody.rtpCapabilities;
    return canConsume(p.relay.accepted, caps);
  }

  // "ZRTC:Signal:SubscribeStreamsBySdp": each entry gets its own transport, offered in full.
  async subscribeBySdp(peer, entries, paused) {
    for (const entry of entries) {
      const p = this.mediaProducer(peer.room, entry.streamId);
      const appData = isObject(entry.appData) ? entry.appData : {};
      const tid = appData.tid === undefined ? '' : String(appData.tid);
      if (!p || p.kind !== 'video' || !isObject(entry.dtlsParameters)) {
        this.service.report({ ev: 'subscribeSkipped', room: peer.room.key, peer: peer.id, stream: String(entry.streamId),
          why: !p ? 'no such stream' : !isObject(entry.dtlsParameters) ? 'no dtlsParameters' : 'not video' });
        continue;
      }
      const t = await this.media.createTransport(peer, 'stream', 'subscription');
      try {
        await this.media.connect(t, entry.dtlsParameters);
      } catch (e) {
        this.service.report({ ev: 'subscribeSkipped', room: peer.room.key, peer: peer.id, stream: p.streamId,
          why: e.message });
        await this.media.close(t);
        continue;
      }
      const resub = appData.isResub === 1;
      const older = resub ? [...peer.consumers.values()].filter((c) => c.producer === p && c.transport.direction === 'stream') : [];
      const c = this.createConsumer(peer, p, t, { paused, spatialLayer: entry.spatialLayer, tid });
      t.consumer = c;
      const sdp = streamOfferSdp({ transport: t.server.params, rtp: c.rtp, streamId: p.streamId, trackId: c.id,
        sessionId: Date.now() });
      const data = { consumerId: c.id, sdp, streamId: p.streamId, peerId: p.peer.id, userId: p.peer.userId,
        producerId: p.id, kind: 'video', producerPaused: p.paused, appData: resub ? { tid, isResub: 1 } : { tid } };
      this.service.notify(peer, 'ZRTC:Client:ConsumerSdp', data);
      // The client lets its old consumer go when the answer to a re-subscription arrives.
      for (const o of older) this.closeConsumer(o, { why: 'resubscribed' });
    }
  }

  // "ZRTC:Signal:SubscribeDataStreamsByInfo": a channel on the receive transport per data stream.
  subscribeData(peer, streamIds) {
    const t = this.recvTransport(peer);
    if (!t) throw new StreamError(2, 'no receive transport');
    for (const streamId of streamIds) {
      const p = typeof streamId === 'string' ? peer.room.streams.get(streamId) : null;
      if (!p || p.kind !== 'data' || p.closed) {
        this.service.report({ ev: 'subscribeSkipped', room: peer.room.key, peer: peer.id, stream: String(streamId),
          why: 'no such data stream' });
        continue;
      }
      const sid = this.media.nextConsumerStream(t);
      let channel;
      try {
        channel = this.media.openChannel(t, { label: p.label, id: sid, protocol: p.protocol });
      } catch (e) {
        this.service.report({ ev: 'subscribeSkipped', room: peer.room.key, peer: peer.id, stream: p.streamId, why: e.message });
        continue;
      }
      const relay = new DataConsumerRelay({ channel });
      p.relay.consumers.add(relay);
      const c = { id: crypto.randomUUID(), kind: 'data', producer: p, peer, transport: t, relay, sctpStreamId: sid,
        closed: false };
      peer.consumers.set(c.id, c);
      p.consumers.add(c);
      this.service.report({ ev: 'consumer', room: peer.room.key, peer: peer.id, consumer: c.id, stream: p.streamId,
        transport: 'recv' });
      this.service.notify(peer, 'ZRTC:Client:DataConsumers', { streamId: p.streamId, peerId: p.peer.id, consumerId: c.id,
        producerId: p.id, label: p.label, protocol: p.protocol, appData: p.appData,
        sctpStreamParameters: { streamId: sid, ordered: true } });
    }
  }

  unsubscribe(peer, streamIds) {
    const ids = new Set(streamIds.filter((s) => typeof s === 'string'));
    for (const c of [...peer.consumers.values()]) {
      if (ids.has(c.producer.streamId)) this.closeConsumer(c, { why: 'unsubscribed' });
    }
  }

  ownConsumer(peer, consumerId) {
    const c = typeof consumerId === 'string' ? peer.consumers.get(consumerId) : null;
    if (!c) throw new StreamError(2, 'no such consumer');
    return c;
  }

  setConsumerPaused(c, paused) {
    if (c.kind === 'data') throw new StreamError(2, 'a data consumer cannot pause');
    c.paused = paused;
    if (paused) c.relay.pause();
    else c.relay.resume();
  }

  // notify: push the closing to the consumer's client (the service closed it on its own).
  closeConsumer(c, { why = 'closed', notify = false } = {}) {
    if (c.closed) return;
    c.closed = true;
    c.peer.consumers.delete(c.id);
    c.producer.consumers.delete(c);
    if (c.kind === 'data') {
      c.producer.relay.consumers.delete(c.relay);
      c.relay.close();
    } else {
      c.transport.rtp.removeConsumer(c.relay);
      c.relay.close();
    }
    if (notify) {
      this.service.notify(c.peer, c.kind === 'data' ? 'ZRTC:Client:DataConsumerClosed' : 'ZRTC:Client:ConsumerClosed',
        { consumerId: c.id });
    }
    this.service.report({ ev: 'consumerClosed', room: c.peer.room.key, peer: c.peer.id, consumer: c.id, why });
    // A subscription's own transport ends with its consumer.
    if (c.transport.direction === 'stream' && c.transport.consumer === c) this.media.close(c.transport);
  }

  // --- the room audio channels ---

  audioChannels(room) {
    if (!room.audio) room.audio = new AudioChannels({ count: this.service.options.audioChannels });
    return room.audio;
  }

  // The channel consumers of a peer on its receive transport, made once per transport.
  channelConsumers(peer, t) {
    if (peer.channelConsumers && peer.channelConsumers.transport === t) return peer.channelConsumers.list;
    const room = peer.room;
    const channels = this.audioChannels(room);
    const opus = this.caps.codecs.find((c) => c.kind === 'audio' && c.mimeType.toLowerCase() === 'audio/opus');
    const accepted = { kind: 'audio', media: { routerCodec: opus, parameters: { ...opus.parameters } }, rtx: null,
      cname: `room-${room.id}-audio`, extensions: new Map() };
    const taken = new Set(t.rtp.consumerBySsrc.keys());
    const list = [];
    const outs = [];
    const ignoreFeedback = { onFeedback: () => {} };
    for (let k = 1; k <= channels.count; k += 1) {
      const ssrc = randomSsrc(taken);
      taken.add(ssrc);
      const rtp = consumerParameters(accepted, this.caps, { ssrc, rtxSsrc: null });
      const maps = new WeakMap();
      outs.push(new OutStream({ ssrc, payloadType: opus.preferredPayloadType, clockRate: opus.clockRate,
        extensionIds: (producer) => {
          if (!maps.has(producer)) maps.set(producer, extensionMap(producer.accepted, rtp));
          return maps.get(producer);
        },
        send: (header, payload) => t.sendRtp(header, payload) }));
      t.rtp.addConsumer(ignoreFeedback, [ssrc]);
      const streamId = `${room.id}.${kChannelPeer}.1.0.${k}`;
      list.push({ streamId, consumerId: crypto.randomUUID(), producerId: streamId, kind: 'audio', rtpParameters: rtp,
        appData: { channel: k } });
    }
    channels.removeListener(peer);
    channels.addListener(peer, outs);
    peer.channelConsumers = { transport: t, list };
    return list;
  }

  // --- a peer goes ---

  // Its consumers close quietly; its producers are withdrawn from the room.
  closePeer(peer) {
    for (const c of [...peer.consumers.values()]) this.closeConsumer(c, { why: 'left' });
    for (const p of [...peer.producers.values()]) this.closeProducer(p, 'left');
    if (peer.room.audio) peer.room.audio.removeListener(peer);
    peer.channelConsumers = null;
  }

  // A transport went: what lived on it goes too.
  transportClosed(t) {
    const peer = t.peer;
    for (const c of [...peer.consumers.values()]) if (c.transport === t) this.closeConsumer(c, { why: 'transport closed' });
    for (const p of [...peer.producers.values()]) if (p.transport === t) this.closeProducer(p, 'transport closed');
    if (peer.channelConsumers && peer.channelConsumers.transport === t) {
      if (peer.room.audio) peer.room.audio.removeListener(peer);
      peer.channelConsumers = null;
    }
  }

  snapshot(room) {
    return {
      producers: [...room.streams.values()].map((p) => ({
        id: p.id, peer: p.peer.id, kind: p.kind, paused: !!p.paused, consumers: p.consumers.size,
        ...(p.kind === 'data' ? { label: p.label, received: p.relay.received } : {
          counts: { ...p.relay.counts },
          layers: p.relay.streams.map((s) => ({ layer: s.layer, ssrc: s.ssrc, rtxSsrc: s.rtxSsrc, rid: s.rid,
            packets: s.packets, octets: s.octets, keyFrames: s.keyFrames,
            indications: { ...s.indications }, indication: s.indication })),
        }),
      })),
      consumers: [...room.peers.values()].flatMap((peer) => [...peer.consumers.values()].map((c) => ({
        id: c.id, peer: peer.id, stream: c.producer.streamId, kind: c.kind, transport: c.transport.direction,
        ...(c.kind === 'data' ? { sent: c.relay.sent, sctpStreamId: c.sctpStreamId } : {
          paused: c.relay.paused, ssrc: c.relay.ssrc, layer: c.relay.currentLayer, preferredLayer: c.relay.preferredLayer,
          packets: c.relay.out.packets, octets: c.relay.out.octets, switches: c.relay.out.switches,
          feedback: { ...c.relay.counts },
        }),
      }))),
      audioChannels: room.audio ? room.audio.snapshot() : {},
    };
  }
}

module.exports = { Streams, StreamError };
