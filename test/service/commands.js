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
  state(service) {
    return { rooms: service.registry.snapshot() };
  },
  set(service, c) {
    if (c.lingerMs !== undefined) service.options.lingerMs = Math.max(0, Number(c.lingerMs) || 0);
    return { lingerMs: service.options.lingerMs };
  },
};

async function runCommand(service, c) {
  const run = commands[c.cmd];
  if (!run) throw new Error(`unknown command ${c.cmd}`);
  return run(service, c);
}

module.exports = { runCommand };
