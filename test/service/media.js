// The media side: one ICE-lite werift peer connection per transport. For now transports only connect
// (ICE, DTLS, SCTP); the records keep the werift side so forwarding between them can be added.
'use strict';
const { openTransport, acceptClient } = require('./lib/werift_transport');
const { newTransport } = require('./rooms');

class Media {
  // report(event): transport state changes go to the event stream.
  constructor(report) {
    this.report = report;
  }

  async createTransport(peer, direction, createdBy) {
    const t = newTransport(peer, direction, createdBy);
    t.server = await openTransport();
    peer.transports.set(t.id, t);
    t.server.pc.connectionStateChange.subscribe((state) => this.onState(t, state));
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

  onState(t, state) {
    if (t.state === 'closed') return;
    const next = state === 'connected' ? 'connected' : state === 'failed' ? 'failed' : null;
    if (!next || next === t.state) return;
    t.state = next;
    this.report({ ev: 'transport', state: next, id: t.id, direction: t.direction, room: t.peer.room.key,
      peer: t.peer.id });
  }

  async close(t) {
    if (t.state === 'closed') return;
    t.state = 'closed';
    t.peer.transports.delete(t.id);
    await t.server.pc.close().catch(() => {});
    this.report({ ev: 'transport', state: 'closed', id: t.id, direction: t.direction, room: t.peer.room.key,
      peer: t.peer.id });
  }

  async closeAll(peer) {
    await Promise.all([...peer.transports.values()].map((t) => this.close(t)));
  }
}

module.exports = { Media };
