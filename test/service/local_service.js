// The local service: one HTTPS port on 127.0.0.1 that serves the HTTP API of the join road, the socket.io
// road (WSS, namespace "/client") and the data-channel road, over one set of room records, with ICE-lite
// werift transports for media. Everything notable is reported as an event; tests script it by commands.
'use strict';
const fs = require('fs');
const https = require('https');
const { makeTestCa } = require('./lib/test_ca');
const { redactSecrets } = require('./lib/redact');
const { roomToken, sameText } = require('./lib/room_token');
const { listenLoopback } = require('./lib/https_stand_in');
const { Registry } = require('./rooms');
const { Rules, sleep } = require('./rules');
const { Media } = require('./media');
const { Signalling, roomCapabilities } = require('./signalling');
const { Streams } = require('./streams');
const { HttpApi } = require('./http_api');
const { SioRoad } = require('./sio_road');
const { DcRoad } = require('./dc_road');

const kDefaults = {
  port: 0,
  signKey: '00000000000000000000000000000000',  // the SDK's default gateway key
  lingerMs: 5000,       // how long a peer whose link dropped stays in its room
  pingInterval: 25000,
  pingTimeout: 20000,
  appKey: '',           // with tokenKey: room tokens are checked, else any non-empty token is taken
  tokenKey: '',
  videoSubMode: 1,      // the join answer's video subscription mode (2: a transport per subscription)
  videoSubModePeerLimit: -1,
  audioChannels: 3,     // the room audio channels every listener gets
  volumeIntervalMs: 0,  // how often joined peers get "ZRTC:Client:AudioVolumes" (0: never)
  pavoAppSecret: '',    // the monitoring client's init key (Base64 of 16 bytes); empty: 16 zero bytes
};

// Pushes the client acknowledges with the consumer's id.
const kAckedPushes = new Set(['ZRTC:Client:Consumers', 'ZRTC:Client:DataConsumers']);

class LocalService {
  // options: kDefaults plus stateDir (CA and certificate), report(event)
  constructor(options) {
    this.options = { ...kDefaults, ...options };
    this.report = this.options.report || (() => {});
    this.registry = new Registry();
    this.rules = new Rules();
    this.media = new Media((e) => this.report(e), (t) => this.streams.transportClosed(t));
    this.streams = new Streams(this);
    this.signalling = new Signalling(this);
    this.requests = [];
    this.nextSeq = 1;
  }

  async start() {
    const ca = makeTestCa(this.options.stateDir);
    this.caFile = ca.caFile;
    this.httpApi = new HttpApi(this);
    this.server = https.createServer({ key: fs.readFileSync(ca.keyFile), cert: fs.readFileSync(ca.certFile) },
      (req, res) => this.httpApi.serve(req, res));
    this.sio = new SioRoad(this, this.server, this.options);
    this.dc = new DcRoad(this);
    this.port = await listenLoopback(this.server, this.options.port);
    this.setVolumeInterval(this.options.volumeIntervalMs);
    this.origin = `https://127.0.0.1:${this.port}`;
    return { port: this.port, origin: this.origin, caFile: this.caFile };
  }

  // The speaking volumes of each room's audio producers, pushed to its joined peers: {volumes: [{peerId,
  // userId, streamId, volume}]}, volume 0 (silence) to 100 from the producers' audio-level extension.
  setVolumeInterval(ms) {
    clearInterval(this.volumeTimer);
    this.options.volumeIntervalMs = ms;
    if (!ms) return;
    this.volumeTimer = setInterval(() => {
      for (const room of this.registry.rooms.values()) {
        const volumes = [...room.streams.values()].filter((p) => p.kind === 'audio' && !p.paused).map((p) => ({
          peerId: p.peer.id, userId: p.peer.userId, streamId: p.streamId,
          volume: Math.round((100 * Math.max(0, p.relay.loudness)) / 127) }));
        if (volumes.length) this.notifyRoom(room, 'ZRTC:Client:AudioVolumes', { volumes }, null);
      }
    }, ms);
    this.volumeTimer.unref();
  }

  async stop() {
    clearInterval(this.volumeTimer);
    for (const room of this.registry.rooms.values()) {
      for (const peer of room.peers.values()) {
        clearTimeout(peer.lingerTimer);
        await this.media.closeAll(peer);
      }
    }
    this.dc.close();
    this.sio.close();
    this.server.close();
  }

  record(entry) {
    const recorded = { seq: this.nextSeq++, at: Date.now(), ...redactSecrets(entry) };
    this.requests.push(recorded);
    return recorded;
  }

  // Who connects: the connect parameters name the user and the room and carry the token ("token" on the
  // socket.io road, "zrtcToken" on the data-channel road). {peer} or {refused: reason}.
  admit(query, road) {
    const q = { ...query };
    this.record({ road, name: 'connect', user: typeof q.userId === 'string' ? q.userId : '', query: q });
    const token = road === 'dc' ? q.zrtcToken : q.token;
    const refused = this.checkToken(q, token);
    if (refused) {
      this.report({ ev: 'refused', road, reason: refused, user: q.userId });
      return { refused };
    }
    const roomKey = q.userRoomId || q.roomId;
    if (!roomKey) return { refused: 'no room named' };
    if (!q.userId) return { refused: 'no user named' };
    const resumed = q.reconn === '1' && this.registry.sessions.get(q.hsid);
    const room = this.registry.room(String(roomKey));
    const peer = this.registry.peerFor(room, String(q.userId));
    // The peer is taken again: an old linger must not end this session.
    clearTimeout(peer.lingerTimer);
    peer.lingerTimer = null;
    peer.resumed = !!resumed && resumed === peer;
    if (peer.link) {
      // The user came again while its old link lives: that link ends here (and its session too, unless
      // this connect resumes it).
      const old = peer.link;
      peer.link = null;
      old.drop();
    }
    if (!peer.resumed && peer.joined) this.leaveQuietly(peer);
    this.registry.startSession(peer);
    peer.road = road;
    peer.query = redactSecrets(q);
    peer.nickName = typeof q.nickName === 'string' ? q.nickName : '';
    peer.connectAnswered = false;
    return { peer };
  }

  checkToken(q, token) {
    if (typeof token !== 'string' || !token) return 'no token';
    const { tokenKey, appKey } = this.options;
    if (!tokenKey) return null;
    const want = roomToken({ appId: q.appId || '', appKey, roomId: q.userRoomId || '', userId: q.userId || '',
      timestamp: q.timestamp }, tokenKey);
    return sameText(token, want) ? null : 'token refused';
  }

  // The connect answer; a "reply" rule's data is merged into it (a null member removes one).
  connectAnswer(peer, rule) {
    const answer = { connectResult: true, isReconnected: peer.resumed, sid: peer.sid, sRoomId: peer.room.id,
      peerId: peer.id };
    if (rule && rule.action === 'reply' && rule.data && typeof rule.data === 'object') {
      for (const [k, v] of Object.entries(rule.data)) {
        if (v === null) delete answer[k];
        else answer[k] = v;
      }
    }
    return answer;
  }

  // The socket.io road pushes the connect answer once the namespace is connected.
  async sendConnectAnswer(peer, link) {
    const rule = this.rules.take('ZRTC:Client:Connect', peer);
    if (rule && rule.ms) await sleep(rule.ms);
    if (peer.link !== link || (rule && rule.action === 'silent')) return;
    if (rule && rule.action === 'fail') {
      link.push('ZRTC:Client:Connect', { connectResult: false, sid: peer.sid });
      return;
    }
    peer.connectAnswered = true;
    link.push('ZRTC:Client:Connect', this.connectAnswer(peer, rule));
  }

  attach(peer, link) {
    clearTimeout(peer.lingerTimer);
    peer.lingerTimer = null;
    peer.link = link;
    this.report({ ev: 'link', state: 'open', road: link.road, room: peer.room.key, peer: peer.id, user: peer.userId,
      resumed: peer.resumed });
  }

  linkClosed(peer, link, reason) {
    if (peer.link !== link) return;
    peer.link = null;
    peer.connectAnswered = false;
    this.report({ ev: 'link', state: 'close', road: link.road, room: peer.room.key, peer: peer.id, user: peer.userId,
      reason: String(reason) });
    // The session may come back (a reconnect naming it) until the linger ends.
    peer.lingerTimer = setTimeout(() => {
      peer.lingerTimer = null;
      if (peer.link) return;
      this.registry.endSession(peer);
      this.leave(peer, 'link lost');
    }, this.options.lingerMs);
  }

  // One request from a peer's link: recorded, reported, answered (null: no answer).
  async request(peer, link, name, body) {
    if (peer.link !== link) return null;
    const recorded = this.record({ road: link.road, room: peer.room.key, peer: peer.id, user: peer.userId, name,
      body: body === undefined ? null : body });
    this.report({ ev: 'request', ...recorded });
    return this.signalling.handle(peer, String(name), body);
  }

  notify(peer, name, data) {
    if (!peer.link) return false;
    const onAck = kAckedPushes.has(name) ? (reply) => this.report({ ev: 'ack', name, room: peer.room.key,
      peer: peer.id, consumerId: data.consumerId, reply }) : null;
    peer.link.push(name, data, onAck);
    this.report({ ev: 'push', name, room: peer.room.key, peer: peer.id });
    return true;
  }

  // The room's capability set changed with a peer's coming or going: the other peers get the new one.
  capabilitiesChanged(room, before, except) {
    const after = roomCapabilities(this.registry.joinedPeers(room));
    if (JSON.stringify(after) === JSON.stringify(before)) return;
    this.notifyRoom(room, 'ZRTC:Client:UpdateSdkCapabilities', { sdkCapabilities: after }, except);
  }

  notifyRoom(room, name, data, except) {
    for (const p of this.registry.joinedPeers(room, except)) this.notify(p, name, data);
  }

  async leave(peer, why) {
    if (!peer.joined) {
      await this.media.closeAll(peer);
      return;
    }
    const before = roomCapabilities(this.registry.joinedPeers(peer.room));
    // Its streams are withdrawn before the others hear that it left.
    this.streams.closePeer(peer);
    peer.joined = false;
    this.report({ ev: 'left', room: peer.room.key, peer: peer.id, user: peer.userId, why });
    this.notifyRoom(peer.room, 'ZRTC:Client:UserLeaveRoom', { peerId: peer.id, userId: peer.userId }, peer);
    this.capabilitiesChanged(peer.room, before, null);
    await this.media.closeAll(peer);
  }

  // A new session of a joined user replaces the old one; the others learn of it from the new join (its
  // old streams are withdrawn).
  leaveQuietly(peer) {
    this.streams.closePeer(peer);
    peer.joined = false;
    this.media.closeAll(peer);
  }
}

module.exports = { LocalService, kDefaults };
