// The signalling requests of both roads, answered on the room records. Every reply is
// {status (1 success), data, msg}; the road adds what it needs (the request id) and carries it back.
'use strict';
const { routerRtpCapabilities } = require('./capabilities');
const { ruledReply } = require('./rules');
const { streamRequests } = require('./stream_requests');
const { roomRequests } = require('./room_requests');

const ok = (data = {}) => ({ status: 1, data, msg: '' });
const fail = (status, msg) => ({ status, data: null, msg });
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// A room-wide capability holds when every peer's list has the value 0 for it.
function roomCapabilities(peers) {
  const lists = peers.map((p) => {
    const caps = p.joinBody && isObject(p.joinBody.sdkCapabilities) ? p.joinBody.sdkCapabilities.cs : null;
    return isObject(caps) ? caps : {};
  });
  const ids = new Set(lists.flatMap((cs) => Object.keys(cs)));
  const cs = {};
  for (const id of [...ids].sort()) {
    cs[id] = lists.every((l) => Array.isArray(l[id]) && l[id].includes(0)) ? [0] : [];
  }
  return { v: '1', cs: ids.size ? cs : null };
}

function peerEntry(p) {
  const entry = { peerId: p.id, userId: p.userId, nickName: p.nickName };
  if (typeof p.c2pData === 'string') entry.c2pData = p.c2pData;
  return entry;
}

class Signalling {
  // service: {registry, media, streams, rules, options, report(event), notifyRoom(room, name, data, except)}
  constructor(service) {
    this.service = service;
    this.handlers = {
      ...streamRequests(service.streams),
      ...roomRequests(service),
      'ZRTC:Signal:GetRtpCapabilities': () => ok({ rtpCapabilities: routerRtpCapabilities() }),
      'ZRTC:Signal:CreateWebRtcTransport': (peer, body) => this.createTransport(peer, body),
      'ZRTC:Signal:ConnectWebRtcTransport': (peer, body) => this.connectTransport(peer, body),
      'ZRTC:Signal:JoinRoom': (peer, body) => this.joinRoom(peer, body),
      'ZRTC:Signal:LeaveRoom': (peer, body) => this.leaveRoom(peer, body),
    };
  }

  // The reply to one request, or null when none is to be sent.
  async handle(peer, name, body) {
    const rule = this.service.rules.take(name, peer);
    return ruledReply(rule, async () => {
      if (!peer.connectAnswered) return fail(-1, 'not connected');
      const handler = this.handlers[name];
      if (!handler) return fail(0, `unknown request ${name}`);
      try {
        return await handler(peer, isObject(body) ? body : {});
      } catch (e) {
        // A refused request answers with its status; anything else is the service's own fault.
        if (Number.isInteger(e.status)) return fail(e.status, e.message);
        this.service.report({ ev: 'error', what: `${name}: ${e.stack || e.message}` });
        return fail(0, String(e.message));
      }
    });
  }

  async createTransport(peer, body) {
    if (typeof body.producing !== 'boolean') return fail(2, 'producing is not a boolean');
    const t = await this.service.media.createTransport(peer, body.producing ? 'send' : 'recv', 'request');
    return ok(this.service.media.describe(t));
  }

  async connectTransport(peer, body) {
    const t = typeof body.transportId === 'string' ? peer.transports.get(body.transportId) : null;
    if (!t) return fail(2, 'no such transport');
    if (!isObject(body.dtlsParameters)) return fail(2, 'only DTLS transports are served');
    await this.service.media.connect(t, body.dtlsParameters);
    return ok({});
  }

  async joinRoom(peer, body) {
    if (peer.joined) return fail(2, 'already joined');
    const { media, registry, streams, options } = this.service;
    const others = registry.joinedPeers(peer.room, peer);
    const answer = {
      peers: others.map(peerEntry),
      streamInfos: streams.publishedStreams(peer.room, peer, false),
      dataStreamInfos: streams.publishedStreams(peer.room, peer, true),
      videoSubMode: options.videoSubMode,
      videoSubModePeerLimit: options.videoSubModePeerLimit,
      sdkCapabilities: null,
    };
    // The data-channel road: the client made its receive transport itself and sends its DTLS side here; the
    // send transport is made for it and described in the answer.
    const recvInfo = body.createRecvTransportInfo;
    if (isObject(recvInfo)) {
      if (!isObject(recvInfo.dtlsParameters)) return fail(2, 'only DTLS transports are served');
      const recv = await media.createTransport(peer, 'recv', 'join');
      await media.connect(recv, recvInfo.dtlsParameters);
      answer.recvTransportInfo = media.describe(recv);
      answer.fixAudioConsumerList = streams.channelConsumers(peer, recv);
    }
    if (body.createSendTransport === 1 || body.createSendTransport === true) {
      answer.sendTransportInfo = media.describe(await media.createTransport(peer, 'send', 'join'));
    }
    const before = roomCapabilities(others);
    peer.joinBody = body;
    peer.joined = true;
    answer.sdkCapabilities = roomCapabilities([...others, peer]);
    this.service.report({ ev: 'joined', room: peer.room.key, peer: peer.id, user: peer.userId });
    this.service.notifyRoom(peer.room, 'ZRTC:Client:UserJoinRoom', peerEntry(peer), peer);
    this.service.capabilitiesChanged(peer.room, before, peer);
    return ok(answer);
  }

  async leaveRoom(peer, body) {
    // The SDK names no peer (it sends the ids 0): the link tells whose leave it is.
    const named = body.peerId === undefined ? '0' : String(body.peerId);
    if (named !== '0' && named !== peer.id) return fail(2, 'not this peer');
    await this.service.leave(peer, 'leave');
    return ok({});
  }
}

module.exports = { Signalling, roomCapabilities };
