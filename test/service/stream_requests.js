// The signalling requests of publishing and subscribing: each handler checks its body, acts on the streams
// and answers {status, data, msg}. A stream error answers with its status (2: a bad or unknown request).
'use strict';
const { StreamError } = require('./streams');

const ok = (data = {}) => ({ status: 1, data, msg: '' });
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const noResume = (body) => isObject(body.appData) && body.appData.noResume === 1;

// A subscription entry as both roads send it: {streamId, spatialLayer, subModel, temporalLayer, ...}.
function entries(body) {
  return list(body.subInfos).filter(isObject);
}

function streamRequests(streams) {
  const joined = (peer) => {
    if (!peer.joined) throw new StreamError(2, 'not joined');
  };
  const handlers = {
    'ZRTC:Signal:Produce': (peer, body) => {
      joined(peer);
      return ok(streams.produce(peer, body));
    },
    'ZRTC:Signal:DataProduce': (peer, body) => {
      joined(peer);
      return ok(streams.produceData(peer, body));
    },
    'ZRTC:Signal:CloseProduce': (peer, body) => {
      streams.closeProducer(streams.ownProducer(peer, body.producerId), 'closed by its client');
      return ok();
    },
    'ZRTC:Signal:PauseProducer': (peer, body) => {
      streams.setProducerPaused(streams.ownProducer(peer, body.producerId), true);
      return ok();
    },
    'ZRTC:Signal:ResumeProducer': (peer, body) => {
      streams.setProducerPaused(streams.ownProducer(peer, body.producerId), false);
      return ok();
    },
    'ZRTC:Signal:SubscribeStreams': (peer, body) => {
      joined(peer);
      const ids = list(body.streamIds).filter((s) => typeof s === 'string');
      streams.subscribe(peer, ids.map((streamId) => ({ streamId })), noResume(body));
      return ok();
    },
    'ZRTC:Signal:SubscribeStreamsByInfo': (peer, body) => {
      joined(peer);
      streams.subscribe(peer, entries(body), noResume(body));
      return ok();
    },
    'ZRTC:Signal:SubscribeStreamsBySdp': async (peer, body) => {
      joined(peer);
      await streams.subscribeBySdp(peer, entries(body), noResume(body));
      return ok();
    },
    'ZRTC:Signal:SubscribeDataStreamsByInfo': (peer, body) => {
      joined(peer);
      streams.subscribeData(peer, entries(body).map((e) => e.streamId));
      return ok();
    },
    'ZRTC:Signal:UnsubscribeStreams': (peer, body) => {
      streams.unsubscribe(peer, list(body.streamIds));
      return ok();
    },
    'ZRTC:Signal:ResumeConsumer': (peer, body) => {
      streams.setConsumerPaused(streams.ownConsumer(peer, body.consumerId), false);
      return ok();
    },
    'ZRTC:Signal:PauseConsumer': (peer, body) => {
      streams.setConsumerPaused(streams.ownConsumer(peer, body.consumerId), true);
      return ok();
    },
    'ZRTC:Signal:CloseConsumer': (peer, body) => {
      streams.closeConsumer(streams.ownConsumer(peer, body.consumerId), { why: 'closed by its client' });
      return ok();
    },
    'ZRTC:Signal:ChangeConsumerPreferredLayers': (peer, body) => {
      const c = streams.ownConsumer(peer, body.consumerId);
      if (c.kind === 'data') throw new StreamError(2, 'a data consumer has no layers');
      if (!Number.isInteger(body.spatialLayer)) throw new StreamError(2, 'spatialLayer must be an integer');
      c.relay.setPreferredLayer(body.spatialLayer);
      c.subModel = Number.isInteger(body.subModel) ? body.subModel : c.subModel;
      c.temporalLayer = Number.isInteger(body.temporalLayer) ? body.temporalLayer : c.temporalLayer;
      return ok();
    },
    // The room's audio channels; the answer reaches the client's handler of this name.
    'ZRTC:Signal:GetChannelConsumers': (peer) => {
      joined(peer);
      const t = streams.recvTransport(peer);
      if (!t) throw new StreamError(2, 'no receive transport');
      return ok({ consumerList: streams.channelConsumers(peer, t) });
    },
    'ZRTC:Signal:UpdateCustomStreamType': (peer, body) => {
      const p = streams.ownProducer(peer, body.streamId);
      if (typeof body.customStreamType !== 'string') throw new StreamError(2, 'customStreamType must be a text');
      p.customStreamType = body.customStreamType;
      streams.service.notifyRoom(peer.room, 'ZRTC:Client:UpdateCustomStreamType', { peerId: peer.id,
        userId: peer.userId, streamId: p.streamId, customStreamType: p.customStreamType }, peer);
      return ok();
    },
  };
  return handlers;
}

module.exports = { streamRequests };
