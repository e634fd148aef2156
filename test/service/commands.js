// The scripting commands tests send over standard input (see README.md). Each returns the fields of its
// "done" event, or throws: the error goes back in that event.
'use strict';

function onePeer(service, c) {
  if (c.peer === undefined && c.user === undefined) throw new Error('name a peer ("peer" or "user")');
  const found = service.registry.findPeers(c);
  if (found.length === 0) throw new Error('no such peer');
  if (found.length > 1) throw new Error('more than one peer matches; name the room');
  return found[0];
}

// A producer named by its stream id ("stream"), in the named room or any.
function findProducer(service, c) {
  if (typeof c.stream !== 'string') throw new Error('name a stream ("stream")');
  const rooms = c.room !== undefined ? [service.registry.findRoom(String(c.room))].filter(Boolean)
    : [...service.registry.rooms.values()];
  for (const r of rooms) if (r.streams.has(c.stream)) return r.streams.get(c.stream);
  throw new Error('no such stream');
}

function findConsumer(service, c) {
  for (const r of service.registry.rooms.values()) {
    for (const p of r.peers.values()) if (p.consumers.has(c.consumer)) return p.consumers.get(c.consumer);
  }
  throw new Error('no such consumer');
}

function findTransport(service, c) {
  for (const r of service.registry.rooms.values()) {
    for (const p of r.peers.values()) if (p.transports.has(c.transport)) return p.transports.get(c.transport);
  }
  throw new Error('no such transport');
}

function linkedPeer(service, c) {
  const peer = onePeer(service, c);
  if (!peer.link) throw new Error('the peer has no link');
  return peer;
}

const commands = {
  // To one peer ("peer"/"user"), or to every joined peer of "room" (but "except").
  notify(service, c) {
    if (typeof c.name !== 'string' || !c.name) throw new Error('notify needs a name');
    const data = c.data === undefined ? {} : c.data;
    if (c.peer !== undefined || c.user !== undefined) {
      return { sent: service.notify(linkedPeer(service, c), c.name, data) ? 1 : 0 };
    }
    const room = c.room !== undefined && service.registry.findRoom(String(c.room));
    if (!room) throw new Error('no such room');
    const except = c.except !== undefined ? room.peers.get(String(c.except)) : null;
    const targets = service.registry.joinedPeers(room, except).filter((p) => p.link);
    for (const p of targets) service.notify(p, c.name, data);
    return { sent: targets.length };
  },
  drop(service, c) {
    linkedPeer(service, c).link.drop();
    return {};
  },
  closeByServer(service, c) {
    linkedPeer(service, c).link.closeByServer();
    return {};
  },
  rule(service, c) {
    const peer = c.peer !== undefined || c.user !== undefined ? onePeer(service, c) : null;
    return { rule: service.rules.add(c, peer) };
  },
  clearRules(service, c) {
    service.rules.clear(c.name);
    return {};
  },
  requests(service, c) {
    const list = service.requests.filter((r) => (c.name === undefined || r.name === c.name) &&
      (c.road === undefined || r.road === c.road) && (c.peer === undefined || r.peer === String(c.peer)) &&
      (c.user === undefined || r.user === String(c.user)) && (c.since === undefined || r.seq > c.since));
    return { requests: list };
  },
  // The HTTP services' settings and stores (capability flags, configuration document, per-device log
  // records, monitoring key): changes the ones named, returns them all.
  httpServices(service, c) {
    return service.httpApi.services.configure(c);
  },
  state(service) {
    return { rooms: service.registry.snapshot() };
  },
  set(service, c) {
    const { options } = service;
    if (c.lingerMs !== undefined) options.lingerMs = Math.max(0, Number(c.lingerMs) || 0);
    if (Number.isInteger(c.videoSubMode)) options.videoSubMode = c.videoSubMode;
    if (Number.isInteger(c.videoSubModePeerLimit)) options.videoSubModePeerLimit = c.videoSubModePeerLimit;
    if (Number.isInteger(c.volumeIntervalMs) && c.volumeIntervalMs >= 0) service.setVolumeInterval(c.volumeIntervalMs);
    return { lingerMs: options.lingerMs, videoSubMode: options.videoSubMode,
      videoSubModePeerLimit: options.videoSubModePeerLimit, volumeIntervalMs: options.volumeIntervalMs };
  },
  // Producers, consumers and the relay's counts, per room.
  streams(service, c) {
    const rooms = c.room !== undefined ? [service.registry.findRoom(String(c.room))].filter(Boolean)
      : [...service.registry.rooms.values()];
    return { rooms: rooms.map((r) => ({ key: r.key, id: r.id, ...service.streams.snapshot(r) })) };
  },
  // The server closes a producer: its client hears why, the room that it was withdrawn.
  closeProducer(service, c) {
    const p = findProducer(service, c);
    const data = { producerId: p.id, streamId: p.streamId };
    if (typeof c.fromPeerId === 'string') data.fromPeerId = c.fromPeerId;
    service.notify(p.peer, 'ZRTC:Client:CloseProducer', data);
    service.streams.closeProducer(p, 'closed by the server');
    return {};
  },
  // The server closes a peer's media producers that send with the given SSRCs.
  closeProducerBySsrc(service, c) {
    const peer = onePeer(service, c);
    const ssrcs = Array.isArray(c.ssrcs) ? c.ssrcs : [];
    const matched = [...peer.producers.values()].filter((p) => p.kind !== 'data' &&
      p.relay.ssrcs().some((s) => ssrcs.includes(s)));
    const send = [...peer.transports.values()].find((t) => t.direction === 'send');
    service.notify(peer, 'ZRTC:Client:CloseProducerBySsrc', { transportId: send ? send.id : '', ssrcs });
    for (const p of matched) service.streams.closeProducer(p, 'closed by the server');
    return { closed: matched.map((p) => p.id) };
  },
  closeConsumer(service, c) {
    service.streams.closeConsumer(findConsumer(service, c), { why: 'closed by the server', notify: true });
    return {};
  },
  pauseConsumer(service, c) {
    const consumer = findConsumer(service, c);
    service.streams.setConsumerPaused(consumer, true);
    service.notify(consumer.peer, 'ZRTC:Client:PauseConsumer', { consumerId: consumer.id });
    return {};
  },
  resumeConsumer(service, c) {
    const consumer = findConsumer(service, c);
    service.streams.setConsumerPaused(consumer, false);
    service.notify(consumer.peer, 'ZRTC:Client:ResumeConsumer', { consumerId: consumer.id });
    return {};
  },
  // Asks a peer to subscribe one of its video streams again.
  reSubStream(service, c) {
    const peer = linkedPeer(service, c);
    if (typeof c.stream !== 'string') throw new Error('name a stream ("stream")');
    service.notify(peer, 'ZRTC:Client:ReSubStream', { streamId: c.stream });
    return {};
  },
  // Ends a media transport from the service's side.
  async closeTransport(service, c) {
    await service.media.close(findTransport(service, c));
    return {};
  },
};

async function runCommand(service, c) {
  const run = commands[c.cmd];
  if (!run) throw new Error(`unknown command ${c.cmd}`);
  return run(service, c);
}

module.exports = { runCommand };
