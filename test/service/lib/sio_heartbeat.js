// The SDK's socket.io client drives the heartbeat itself, the older way: it sends the pings and answers none,
// although it asks for Engine.IO 4, where the server pings. engine.io 6 closes such a link on the client's
// first ping ("invalid heartbeat direction"), and again when its own pings go unanswered. Installed once per
// process, this lets an Engine.IO 4 socket switch to client pings when the first one arrives: the server's
// pings stop, each client ping is answered with a pong, and the link is given up when no ping comes within
// pingInterval + pingTimeout. Clients that answer the server's pings (socket.io-client) never switch.
'use strict';

const kInstalled = Symbol('brisvel.clientPings');

function acceptClientPings(engineIo) {
  const proto = engineIo.Socket.prototype;
  if (proto[kInstalled]) return;
  const onPacket = proto.onPacket;
  proto.onPacket = function onPacketWithClientPings(packet) {
    if (packet.type !== 'ping' || this.protocol === 3 || this.readyState !== 'open') {
      onPacket.call(this, packet);
      return;
    }
    clearTimeout(this.pingIntervalTimer);
    this.pingIntervalTimer = null;
    clearTimeout(this.pingTimeoutTimer);
    const { pingInterval, pingTimeout } = this.server.opts;
    this.pingTimeoutTimer = setTimeout(() => {
      if (this.readyState !== 'closed') this.onClose('ping timeout');
    }, pingInterval + pingTimeout);
    this.emit('packet', packet);
    this.sendPacket('pong');
    this.emit('heartbeat');
  };
  proto[kInstalled] = true;
}

module.exports = { acceptClientPings };
