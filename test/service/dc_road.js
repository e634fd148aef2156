// The data-channel road: the client posts its DTLS side and its connect parameters to the access endpoint;
// the answer carries the session description of an ICE-lite werift peer with the negotiated channel
// "ZRTC_SIGNAL" (id 0) and the connect answer itself. Requests, acknowledgements and notifications then
// cross that channel, one envelope per message, compressed the way the client announced.
'use strict';
const crypto = require('crypto');
const { openTransport, acceptClient } = require('./lib/werift_transport');
const { MsgType, encodeEnvelope, decodeMessage } = require('./lib/dc_envelope');
const { sleep } = require('./rules');

const kChannel = { label: 'ZRTC_SIGNAL', id: 0, protocol: 'text' };

function dcLink(session) {
  const link = {
    road: 'dc',
    push: (name, data) => session.send({ msgId: crypto.randomUUID(), msgType: MsgType.notification, eventName: name,
      eventData: data, timeStamp: Date.now() }),
    drop: () => session.close(),
    // The client's road has no close frame: the server's leave notification tells it.
    closeByServer: () => {
      link.push('ZRTC:Client:LeaveRoomByServer', {});
      setTimeout(() => session.close(), 200).unref();
    },
    close: () => session.close(),
  };
  return link;
}

class DcRoad {
  constructor(service) {
    this.service = service;
    this.sessions = new Set();
  }

  // The access request (signature already checked): {status, body} of the HTTP answer, null for none.
  async access(query, body) {
    const { service } = this;
    const admission = service.admit(query, 'dc');
    if (admission.refused) {
      return { status: 403, body: { error: { status: '403', message: admission.refused } } };
    }
    if (!body || typeof body !== 'object' || !body.dtlsParameters || typeof body.dtlsParameters !== 'object') {
      return { status: 400, body: { error: { status: '400', message: 'the access request needs dtlsParameters' } } };
    }
    const { peer } = admission;
    if (typeof body.c2pData === 'string') peer.c2pData = body.c2pData;
    // The connect answer travels in the access answer on this road.
    const connectRule = service.rules.take('ZRTC:Client:Connect', peer);
    if (connectRule && connectRule.ms) await sleep(connectRule.ms);
    if (connectRule && connectRule.action === 'silent') return null;
    if (connectRule && connectRule.action === 'fail') {
      return { status: 200, body: { result: { data: { connectResult: false } } } };
    }
    const server = await openTransport({ channels: [kChannel] });
    try {
      await acceptClient(server, body.dtlsParameters);
    } catch (e) {
      await server.pc.close().catch(() => {});
      return { status: 400, body: { error: { status: '400', message: e.message } } };
    }
    const session = this.openSession(peer, server, body.dcSignalBrotli === 1);
    const data = { ...service.connectAnswer(peer, connectRule), sdp: server.offer,
      sctpStreamParameters: { tmxSctp: 0, optimizeSctp: 0 } };
    return { status: 200, body: { result: { data } } };
  }

  openSession(peer, server, brotli) {
    const { service } = this;
    const channel = server.channels[0];
    const session = {
      peer, server, channel, brotli, closed: false, link: null,
      send: (envelope) => {
        if (channel.readyState !== 'open') return;
        channel.send(encodeEnvelope(envelope, brotli));
      },
      // The channel is closed first, so the client sees its stream reset at once rather than the
      // connection timing out; the connection follows.
      close: () => {
        if (session.closed) return;
        session.closed = true;
        this.sessions.delete(session);
        try { channel.close(); } catch (e) { /* already closed */ }
        setTimeout(() => server.pc.close().catch(() => {}), 200).unref();
        if (session.link) service.linkClosed(peer, session.link, 'channel closed');
      },
    };
    this.sessions.add(session);
    channel.stateChanged.subscribe((state) => {
      if (state === 'open' && !session.link) {
        session.link = dcLink(session);
        service.attach(peer, session.link);
        // The connect answer travelled in the access answer; the client takes it when the channel opens.
        peer.connectAnswered = true;
      }
      if (state === 'closed') session.close();
    });
    server.pc.connectionStateChange.subscribe((state) => {
      if (state === 'failed' || state === 'closed') session.close();
    });
    channel.onMessage.subscribe((data) => this.onMessage(session, data));
    return session;
  }

  onMessage(session, data) {
    const { service } = this;
    const decoded = decodeMessage(Buffer.isBuffer(data) ? data : String(data), session.brotli);
    if (decoded.error) {
      service.report({ ev: 'error', what: `data channel: ${decoded.error}`, peer: session.peer.id });
      return;
    }
    const env = decoded.envelope;
    if (env.msgType !== MsgType.notification || typeof env.eventName !== 'string') return;
    if (!session.link) return;
    service.request(session.peer, session.link, env.eventName, env.eventData).then((reply) => {
      if (!reply) return;
      session.send({ msgId: env.msgId, msgType: MsgType.ack, eventName: env.eventName, eventData: reply,
        timeStamp: Date.now() });
    });
  }

  close() {
    for (const s of [...this.sessions]) s.close();
  }
}

module.exports = { DcRoad };
