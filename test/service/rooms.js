// The service's state as plain records: rooms hold peers (one per user, with a stable peer id) and the
// streams published in them; peers hold their signalling session, link, media transports and consumers.
'use strict';
const crypto = require('crypto');

function newPeer(room, id, userId) {
  return {
    id,               // decimal text, stable for the user in this room
    userId,
    nickName: '',
    room,
    sid: '',          // signalling session; a reconnect names it as "hsid"
    road: '',         // "sio" or "dc"
    link: null,       // {road, push(name, data), drop(), closeByServer(), close()} while connected
    connectAnswered: false,
    joined: false,
    query: {},        // connect parameters, secrets redacted
    c2pData: undefined,
    joinBody: null,
    transports: new Map(),  // transport id → transport record
    producers: new Map(),   // producer id (its stream id) → producer record
    consumers: new Map(),   // consumer id → consumer record (media and data)
    channelConsumers: null, // the room audio channels' consumers, once asked for
    nextStreamNumber: 1,
    lingerTimer: null,
  };
}

function newTransport(peer, direction, createdBy) {
  return {
    id: crypto.randomUUID(),
    peer,
    direction,        // "send", "recv" or "stream" (one subscription's own transport)
    createdBy,        // "request" (CreateWebRtcTransport), "join" (data-channel join) or "subscription"
    state: 'new',     // new, connecting, connected, failed, closed
    server: null,     // the werift side: {pc, mid, params}
    clientDtls: null,
    rtp: null,        // the relay's demultiplexer of the transport's RTP and RTCP
    channelIds: new Set(),   // SCTP streams of the router's data channels
    nextConsumerStream: 0,
  };
}

class Registry {
  constructor() {
    this.rooms = new Map();     // room key (the application's room id) → room
    this.sessions = new Map();  // sid → peer
    this.nextRoomNumber = 1001;
  }

  room(key) {
    let room = this.rooms.get(key);
    if (!room) {
      room = { key, id: String(this.nextRoomNumber++), peers: new Map(), userPeers: new Map(), nextPeerNumber: 1,
        streams: new Map(), audio: null, messages: new Map(), mixes: new Map(), chatForbidden: false };
      this.rooms.set(key, room);
    }
    return room;
  }

  findRoom(keyOrId) {
    if (this.rooms.has(keyOrId)) return this.rooms.get(keyOrId);
    return [...this.rooms.values()].find((r) => r.id === keyOrId) || null;
  }

  // The user's peer in the room, made on first sight.
  peerFor(room, userId) {
    let id = room.userPeers.get(userId);
    if (!id) {
      id = String(room.nextPeerNumber++);
      room.userPeers.set(userId, id);
    }
    let peer = room.peers.get(id);
    if (!peer) {
      peer = newPeer(room, id, userId);
      room.peers.set(id, peer);
    }
    return peer;
  }

  startSession(peer) {
    if (peer.sid) this.sessions.delete(peer.sid);
    peer.sid = crypto.randomUUID();
    this.sessions.set(peer.sid, peer);
    return peer.sid;
  }

  endSession(peer) {
    if (peer.sid) this.sessions.delete(peer.sid);
    peer.sid = '';
  }

  joinedPeers(room, except) {
    return [...room.peers.values()].filter((p) => p.joined && p !== except);
  }

  // Peers a command names: by peer id or user id, in the named room (by key or number) or in any room.
  findPeers({ room, peer, user }) {
    const rooms = room ? [this.findRoom(String(room))].filter(Boolean) : [...this.rooms.values()];
    const found = [];
    for (const r of rooms) {
      for (const p of r.peers.values()) {
        if (peer !== undefined && p.id !== String(peer)) continue;
        if (user !== undefined && p.userId !== String(user)) continue;
        found.push(p);
      }
    }
    return found;
  }

  snapshot() {
    return [...this.rooms.values()].map((r) => ({
      key: r.key,
      id: r.id,
      peers: [...r.peers.values()].map((p) => ({
        id: p.id, userId: p.userId, nickName: p.nickName, road: p.road, linked: !!p.link, joined: p.joined,
        transports: [...p.transports.values()].map((t) => ({ id: t.id, direction: t.direction, createdBy: t.createdBy,
          state: t.state })),
      })),
    }));
  }
}

module.exports = { Registry, newTransport };
