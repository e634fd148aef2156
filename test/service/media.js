// The media side: one ICE-lite werift peer connection per transport, whose RTP and RTCP the router's relay
// handles itself, and whose SCTP association carries the data producers' and data consumers' channels.
'use strict';
const { openTransport, acceptClient } = require('./lib/werift_transport');
const { newTransport } = require('./rooms');
const { TransportRtp, attachTransportRtp } = require('./relay/transport_rtp');
const { DownlinkFeedback } = require('./relay/downlink_bwe');

const kProbeChannelId = 1023;  // the channel that gives every werift offer its data section

class Media {
  // report(event): transport state changes go to the event stream; onClosed(transport) lets the streams
  // on a transport go with it.
  constructor(report, onClosed = () => {}) {
    this.report = report;
    this.onClosed = onClosed;
  }

  // direction: "send", "recv" or "stream" (a per-subscription transport).
  async createTransport(peer, direction, createdBy) {
    const t = newTransport(peer, direction, createdBy);
    t.server = await openTransport();
    t.rtp = new TransportRtp();
    Object.assign(t, attachTransportRtp(t.server.pc, t.rtp));
    peer.transports.set(t.id, t);
    // The client learns what the router makes of its downlink on every transport it receives on.
    if (direction !== 'send') {
      t.downlink = new DownlinkFeedback(t);
      t.downlink.start();
    }
    // Connected once DTLS is: a subscription's own transport carries no SCTP, so werift's connection state
    // (which waits for it) would never say so.
    t.server.pc.sctpTransport.dtlsTransport.onStateChange.subscribe((state) => this.onState(t, state));
    t.server.pc.connectionStateChange.subscribe((state) => {
      if (state === 'failed') this.onState(t, state);
    });
    return t;
  }

  // The description a client builds its transport from.
  describe(t) {
    return { id: t.id, ...t.server.params };
  }

  async connect(t, dtlsParameters) {
    if (t.clientDtls) throw new Error('transport already connected');
    await acceptClient(t.server, dtlsParameters);
    t.clientDtls = dtlsParameters;
    if (t.state === 'new') t.state = 'connecting';
  }

  // The router's end of a negotiated data channel on the transport.
  openChannel(t, { label, id, protocol = '', ordered = true }) {
    if (t.state === 'closed') throw new Error('transport closed');
    if (!Number.isInteger(id) || id < 0 || id >= kProbeChannelId) throw new Error(`no SCTP stream ${id}`);
    if (t.channelIds.has(id)) throw new Error(`SCTP stream ${id} is taken`);
    t.channelIds.add(id);
    const channel = t.server.pc.createDataChannel(label, { negotiated: true, id, protocol, ordered });
    channel.stateChanged.subscribe((s) => {
      if (s === 'closed') t.channelIds.delete(id);
    });
    return channel;
  }

  // The SCTP stream of the next data consumer on a receive transport: clients number the channels they
  // receive on from 0, in the order they are told of them.
  nextConsumerStream(t) {
    const id = t.nextConsumerStream;
    t.nextConsumerStream = (id + 1) % kProbeChannelId;
    return id;
  }

  onState(t, state) {
    if (t.state === 'closed') return;
    const next = state === 'connected' ? 'connected' : state === 'failed' ? 'failed' : null;
    if (!next || next === t.state) return;
    t.state = next;
    this.report({ ev: 'transport', state: next, id: t.id, direction: t.direction, room: t.peer.room.key,
      peer: t.peer.id, port: t.server.params.iceCandidates.length ? t.server.params.iceCandidates[0].port : 0 });
  }

  async close(t) {
    if (t.state === 'closed') return;
    t.state = 'closed';
    if (t.downlink) t.downlink.stop();
    t.peer.transports.delete(t.id);
    this.onClosed(t);
    await t.server.pc.close().catch(() => {});
    this.report({ ev: 'transport', state: 'closed', id: t.id, direction: t.direction, room: t.peer.room.key,
      peer: t.peer.id });
  }

  async closeAll(peer) {
    await Promise.all([...peer.transports.values()].map((t) => this.close(t)));
  }
}

module.exports = { Media };
