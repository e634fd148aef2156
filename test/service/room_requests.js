// The room's control traffic between its peers: messages to the room or one peer (and their revocation),
// nick names, custom signals, moderation (whose effect on media the service carries out itself), and the
// mixing, live-relay and cross-room forwarding requests, which are recorded and acknowledged. Every push
// names its sender as "fromPeer" {peerId, userId, nickName}.
'use strict';
const crypto = require('crypto');
const { StreamError } = require('./streams');

const ok = (data = {}) => ({ status: 1, data, msg: '' });
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

const fromPeer = (peer) => ({ peerId: peer.id, userId: peer.userId, nickName: peer.nickName });
const appData = (body) => (isObject(body.appData) ? body.appData : { data: text(body.appData) });

function roomRequests(service) {
  const { streams } = service;
  const joined = (peer) => {
    if (!peer.joined) throw new StreamError(2, 'not joined');
  };
  // The joined peer of the room a body names by its peer id.
  const target = (peer, id) => {
    const other = typeof id === 'string' || Number.isInteger(id) ? peer.room.peers.get(String(id)) : null;
    if (!other || !other.joined) throw new StreamError(2, 'no such peer');
    return other;
  };
  const toOthers = (peer, name, data) => service.notifyRoom(peer.room, name, data, peer);
  const toAll = (peer, name, data) => service.notifyRoom(peer.room, name, data, null);
  const chatAllowed = (peer) => {
    if (peer.room.chatForbidden) throw new StreamError(2, 'chat is forbidden in this room');
  };
  // Messages are kept by id for their revocation.
  const keep = (peer, body, to) => {
    const msgId = text(body.msgId);
    if (msgId) peer.room.messages.set(msgId, { from: peer, to, groupId: text(body.groupId) });
    return msgId;
  };
  const message = (peer, body) => {
    const m = { fromPeer: fromPeer(peer), msg: text(body.msg), timestamp: Date.now() };
    if (text(body.msgId)) m.msgId = body.msgId;
    if (text(body.groupId)) m.groupId = body.groupId;
    return m;
  };
  // The media the server closes for a moderation command: the producers of `kind` of each peer named.
  const closeMedia = (peers, kind) => {
    for (const p of peers) {
      for (const producer of [...p.producers.values()]) {
        if (producer.kind === kind) streams.closeProducer(producer, 'closed by a moderator');
      }
    }
  };
  const moderation = (name, kind) => ({
    room: (peer, body) => {
      joined(peer);
      toAll(peer, `ZRTC:Client:${name}ToRoom`, { fromPeer: fromPeer(peer), appData: appData(body) });
      closeMedia(service.registry.joinedPeers(peer.room, peer), kind);
      return ok();
    },
    peer: (peer, body) => {
      joined(peer);
      const other = target(peer, body.targetPeerId);
      service.notify(other, `ZRTC:Client:${name}ToPeer`, { fromPeer: fromPeer(peer), appData: appData(body),
        targetPeerId: other.id });
      closeMedia([other], kind);
      return ok();
    },
  });
  const audioMute = moderation('AudioMute', 'audio');
  const videoClose = moderation('VideoClose', 'video');
  // Requests the service only records: the answer carries the body back.
  const recorded = (peer, body) => {
    joined(peer);
    const { requestId, ...rest } = body;
    return ok(rest);
  };

  return {
    'ZRTC:Signal:SendMessageToRoom': (peer, body) => {
      joined(peer);
      chatAllowed(peer);
      const msgId = keep(peer, body, null);
      toOthers(peer, 'ZRTC:Client:ReceiveUserMessage', message(peer, body));
      return ok(msgId ? { msgId } : {});
    },
    'ZRTC:Signal:SendMessageToPeer': (peer, body) => {
      joined(peer);
      chatAllowed(peer);
      const other = target(peer, body.peerId);
      const msgId = keep(peer, body, other);
      service.notify(other, 'ZRTC:Client:ReceiveUserMessage', { ...message(peer, body), toPeerId: other.id });
      return ok(msgId ? { msgId } : {});
    },
    // Only its sender revokes a message; its receivers hear of it.
    'ZRTC:Signal:RevokeMessage': (peer, body) => {
      joined(peer);
      const msgId = text(body.msgId);
      const m = peer.room.messages.get(msgId);
      if (!m) throw new StreamError(2, 'no such message');
      if (m.from !== peer) throw new StreamError(2, 'not the sender of this message');
      peer.room.messages.delete(msgId);
      const data = { fromPeer: fromPeer(peer), msgId, groupId: text(body.groupId) || m.groupId };
      if (m.to) {
        if (m.to.joined) service.notify(m.to, 'ZRTC:Client:RevokeMessage', data);
      } else {
        toOthers(peer, 'ZRTC:Client:RevokeMessage', data);
      }
      return ok({ msgId });
    },
    'ZRTC:Signal:UpdateNickName': (peer, body) => {
      joined(peer);
      if (typeof body.nickName !== 'string') throw new StreamError(2, 'nickName must be a text');
      if (body.peerId !== undefined && String(body.peerId) !== peer.id) throw new StreamError(2, 'not this peer');
      peer.nickName = body.nickName;
      toOthers(peer, 'ZRTC:Client:UpdateNickName', { peerId: peer.id, userId: peer.userId, nickName: peer.nickName });
      return ok();
    },
    'ZRTC:Signal:CustomSignalToRoom': (peer, body) => {
      joined(peer);
      toOthers(peer, 'ZRTC:Client:CustomSignalToRoom', { fromPeer: fromPeer(peer), eventName: text(body.eventName),
        appData: appData(body) });
      return ok();
    },
    'ZRTC:Signal:CustomSignalToPeer': (peer, body) => {
      joined(peer);
      const other = target(peer, body.targetPeerId);
      service.notify(other, 'ZRTC:Client:CustomSignalToPeer', { fromPeer: fromPeer(peer), eventName: text(body.eventName),
        appData: appData(body), targetPeerId: other.id });
      return ok();
    },
    'ZRTC:Signal:AudioMuteToRoom': audioMute.room,
    'ZRTC:Signal:AudioMuteToPeer': audioMute.peer,
    'ZRTC:Signal:VideoCloseToRoom': videoClose.room,
    'ZRTC:Signal:VideoCloseToPeer': videoClose.peer,
    'ZRTC:Signal:ForbiddenChatToRoom': (peer, body) => {
      joined(peer);
      peer.room.chatForbidden = true;
      toAll(peer, 'ZRTC:Client:ForbiddenChatToRoom', { fromPeer: fromPeer(peer), appData: appData(body) });
      return ok();
    },
    'ZRTC:Signal:UnforbiddenChatToRoom': (peer, body) => {
      joined(peer);
      peer.room.chatForbidden = false;
      toAll(peer, 'ZRTC:Client:UnforbiddenChatToRoom', { fromPeer: fromPeer(peer), appData: appData(body) });
      return ok();
    },
    // The removed peer hears it, then leaves the room and its link is closed.
    'ZRTC:Signal:UserRemovePeer': async (peer, body) => {
      joined(peer);
      const other = target(peer, body.targetPeerId);
      if (other === peer) throw new StreamError(2, 'a peer cannot remove itself');
      service.notify(other, 'ZRTC:Client:Removed', { fromPeer: fromPeer(peer), appData: appData(body) });
      const link = other.link;
      await service.leave(other, 'removed');
      if (link) link.closeByServer();
      return ok();
    },
    'ZRTC:Signal:StartMixStream': (peer, body) => {
      joined(peer);
      const { requestId, ...mix } = body;
      const taskId = crypto.randomUUID();
      peer.room.mixes.set(taskId, { peer, mix });
      return ok({ ...mix, taskId });
    },
    'ZRTC:Signal:UpdateMixStream': recorded,
    'ZRTC:Signal:CloseMixStream': (peer, body) => {
      joined(peer);
      if (typeof body.destStreamId !== 'string' || !body.destStreamId) throw new StreamError(2, 'destStreamId is missing');
      return ok({ destStreamId: body.destStreamId });
    },
    'ZRTC:Signal:StartLiveConnectMcu': recorded,
    'ZRTC:Signal:StopLiveConnectMcu': recorded,
    'ZRTC:Signal:StartUserStreamForwarding': recorded,
    'ZRTC:Signal:StopUserStreamForwarding': recorded,
    'ZRTC:Signal:ExitRoomsUserStreamForwarding': recorded,
  };
}

module.exports = { roomRequests, fromPeer };
