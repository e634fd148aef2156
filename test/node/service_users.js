// Users of the local service for the Node suites, by both signalling roads: a socket.io-client user on
// "/client", and a werift peer holding the data channel "ZRTC_SIGNAL" after a signed access request. Both
// send requests the way the SDK does ({...body, requestId}) and queue the notifications they get.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const zlib = require('node:zlib');
const { io } = require('../peers/node_modules/socket.io-client');
const { loopbackPeerConnection } = require('../service/lib/werift_transport');

// The gateway's signature, written out here as the client computes it: the values of every parameter in
// the byte order of the names, joined by "&", under HMAC-SHA-256.
function signQuery(params, key, functionId) {
  const all = { ...params, functionId, appid: 'TMXMeeting', t: String(Date.now()) };
  const names = Object.keys(all).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  const sign = crypto.createHmac('sha256', key).update(names.map((n) => all[n]).join('&')).digest('hex');
  return new URLSearchParams({ ...all, sign });
}

function httpsJson(svc, method, pathAndQuery, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(`${svc.origin}${pathAndQuery}`, { method, ca: fs.readFileSync(svc.caFile),
      headers: { 'Content-Type': 'application/json' } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch (e) { json = null; }
        resolve({ status: res.statusCode, body: json, text });
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// Notifications as they arrive, waited for by name.
function noteQueue() {
  const notes = [];
  const waiters = [];
  return {
    notes,
    push(name, data) {
      const w = waiters.find((x) => x.name === name);
      if (w) { waiters.splice(waiters.indexOf(w), 1); w.resolve(data); } else notes.push({ name, data });
    },
    next(name, ms = 10000) {
      const i = notes.findIndex((n) => n.name === name);
      if (i >= 0) return Promise.resolve(notes.splice(i, 1)[0].data);
      return new Promise((resolve, reject) => {
        const w = { name, resolve: (d) => { clearTimeout(timer); resolve(d); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no ${name} within ${ms} ms`));
        }, ms);
        waiters.push(w);
      });
    },
  };
}

// A socket.io user. `query`: the connect parameters (token, userId, userRoomId, ...).
function sioUser(svc, query, options = {}) {
  const queue = noteQueue();
  const socket = io(`${svc.origin}/client`, { ca: fs.readFileSync(svc.caFile), transports: ['websocket'],
    reconnection: false, query, ...options });
  // Pushes that ask for an acknowledgement get the consumer's id back, as the SDK answers them.
  socket.onAny((name, data, ack) => {
    queue.push(name, data);
    if (typeof ack === 'function') ack({ consumerId: data && data.consumerId });
  });
  socket.on('disconnect', (reason) => queue.push('disconnect', reason));
  socket.on('connect_error', (e) => queue.push('connect_error', e.message));
  let n = 0;
  return {
    socket,
    next: queue.next,
    notes: queue.notes,
    request(name, body = {}, ms = 10000) {
      return socket.timeout(ms).emitWithAck(name, { ...body, requestId: `sio-${++n}` });
    },
    close() { socket.close(); },
  };
}

// A werift peer on loopback with one negotiated channel, and its DTLS side as a client sends it.
async function loopbackPeer(label, id, protocol = '') {
  const pc = loopbackPeerConnection();
  const channel = pc.createDataChannel(label, { negotiated: true, id, protocol });
  const probe = await pc.createOffer();
  const [algorithm, value] = probe.sdp.match(/^a=fingerprint:(.*)$/m)[1].trim().split(' ');
  return { pc, channel, dtls: { role: 'client', fingerprints: [{ algorithm, value }] } };
}

// Takes the server's offer; the peer answers as the DTLS client.
async function answerOffer(pc, sdp) {
  await pc.setRemoteDescription({ type: 'offer', sdp });
  const answer = await pc.createAnswer();
  await pc.setLocalDescription({ type: 'answer', sdp: answer.sdp.replace(/a=setup:\w+/g, 'a=setup:active') });
}

// A data-channel user: its werift peer connection, the access answer and the open channel.
async function dcUser(svc, query, { brotli = false, signKey, c2pData } = {}) {
  const queue = noteQueue();
  const { pc, channel, dtls } = await loopbackPeer('ZRTC_SIGNAL', 0, 'text');
  const body = { sctpCapabilities: { numStreams: { OS: 1024, MIS: 1024 }, tmxSctp: 0 }, sdkVersion: '9.9.9',
    deviceType: 'node', dcSignalBrotli: brotli ? 1 : 0, enableMultiIce: 0,
    dtlsParameters: dtls };
  if (c2pData !== undefined) body.c2pData = c2pData;
  const q = signQuery(query, signKey, 'zrtc_api.getZrtcAccessSdp');
  const access = await httpsJson(svc, 'POST', `/v1/getZrtcAccessSdp?${q}`, body);
  const data = access.body && access.body.result && access.body.result.data;
  if (access.status !== 200 || !data || !data.sdp) return { access, close: () => pc.close() };
  await answerOffer(pc, data.sdp);
  const acks = new Map();
  const pack = (t) => (brotli ? zlib.brotliCompressSync(Buffer.from(t)) : zlib.gzipSync(Buffer.from(t)));
  const unpack = (b) => (brotli ? zlib.brotliDecompressSync(b) : zlib.gunzipSync(b)).toString('utf8');
  channel.onMessage.subscribe((m) => {
    const env = JSON.parse(unpack(m));
    if (env.msgType === 2 && acks.has(env.msgId)) acks.get(env.msgId)(env.eventData);
    if (env.msgType === 1) queue.push(env.eventName, env.eventData);
  });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the channel did not open')), 10000);
    channel.stateChanged.subscribe((s) => { if (s === 'open') { clearTimeout(timer); resolve(); } });
  });
  let n = 0;
  return {
    access, pc, channel, next: queue.next, notes: queue.notes,
    request(name, reqBody = {}, ms = 10000) {
      const msgId = `dc-${++n}`;
      const reply = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ack for ${name}`)), ms);
        acks.set(msgId, (d) => { clearTimeout(timer); resolve(d); });
      });
      channel.send(pack(JSON.stringify({ msgId, msgType: 1, eventName: name, eventData: { ...reqBody, requestId: msgId },
        timeStamp: Date.now() })));
      return reply;
    },
    close: () => pc.close(),
  };
}

// A media transport from the client's side: a werift peer whose DTLS side is known first (it goes to the
// server in a request), and which answers the server's half once it has its description.
async function clientTransport() {
  const { pc, dtls } = await loopbackPeer('probe', 1);
  return {
    pc,
    dtls,
    async connect(d) {
      const cands = d.iceCandidates.map((c) => `a=candidate:${c.foundation} 1 ${c.protocol} ${c.priority} ${c.ip} ${c.port} typ ${c.type}`);
      const fp = d.dtlsParameters.fingerprints[0];
      const offer = ['v=0', 'o=- 1 1 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0', 'a=ice-lite',
        'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 127.0.0.1', 'a=mid:0',
        `a=ice-ufrag:${d.iceParameters.usernameFragment}`, `a=ice-pwd:${d.iceParameters.password}`, ...cands,
        `a=fingerprint:${fp.algorithm} ${fp.value}`, 'a=setup:actpass', 'a=sctp-port:5000', ''].join('\r\n');
      await answerOffer(pc, offer);
    },
  };
}

// A transport the server made: the client answers it and sends its DTLS side with
// "ZRTC:Signal:ConnectWebRtcTransport".
async function connectTransport(user, description) {
  const t = await clientTransport();
  await t.connect(description);
  const reply = await user.request('ZRTC:Signal:ConnectWebRtcTransport', { transportId: description.id,
    dtlsParameters: t.dtls });
  return { pc: t.pc, reply };
}

module.exports = { signQuery, httpsJson, sioUser, dcUser, clientTransport, connectTransport, loopbackPeer, answerOffer };
