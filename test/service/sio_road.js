// The socket.io road: namespace "/client" of a socket.io 4 server on the service's HTTPS server. The
// connect parameters come as the query of the WebSocket URL; requests are events with an acknowledgement,
// notifications are events; the connect answer is pushed as "ZRTC:Client:Connect" once the namespace is
// connected.
'use strict';
const { requirePeer } = require('./lib/peer_modules');
const { acceptClientPings } = require('./lib/sio_heartbeat');
const { sleep } = require('./rules');

const { Server } = requirePeer('socket.io');
const kAckWaitMs = 10000;
acceptClientPings(requirePeer('engine.io'));

function sioLink(socket) {
  return {
    road: 'sio',
    // onAck(reply): the push asks for the client's acknowledgement.
    push: (name, data, onAck) => {
      if (!onAck) {
        socket.emit(name, data);
        return;
      }
      socket.timeout(kAckWaitMs).emit(name, data, (err, reply) => {
        if (!err) onAck(reply);
      });
    },
    // Cuts the TCP connection under the WebSocket: the client sees the link drop.
    drop: () => {
      const transport = socket.conn.transport;
      if (transport && transport.socket && transport.socket.terminate) transport.socket.terminate();
      else socket.conn.close();
    },
    // A socket.io DISCONNECT for the namespace: the client sees a close by the server.
    closeByServer: () => socket.disconnect(true),
    close: () => socket.disconnect(true),
  };
}

// A certification error goes out as an ERROR packet on the default namespace, whose text holds {"msg"}.
function sendCertificationError(socket, msg) {
  socket.conn.write('4' + JSON.stringify(JSON.stringify({ msg })));
}

class SioRoad {
  // service: {admit(query, road), attach(peer, link), connectAnswer(peer), signalling, linkClosed(peer, reason),
  //           report(event), rules}
  constructor(service, httpsServer, { pingInterval, pingTimeout }) {
    this.service = service;
    this.io = new Server(httpsServer, { pingInterval, pingTimeout, maxHttpBufferSize: 1e7, serveClient: false });
    const nsp = this.io.of('/client');
    nsp.use(async (socket, next) => {
      const admission = service.admit(socket.handshake.query, 'sio');
      if (admission.refused) {
        sendCertificationError(socket, admission.refused);
        setTimeout(() => socket.conn.close(), 200).unref();
        next(new Error(admission.refused));
        return;
      }
      socket.data.peer = admission.peer;
      // A rule on "/client" holds the namespace CONNECT back (or for ever), while the link is open.
      const rule = service.rules.take('/client', admission.peer);
      if (rule && rule.ms) await sleep(rule.ms);
      if (rule && rule.action === 'silent') return;
      next();
    });
    nsp.on('connection', (socket) => this.onConnection(socket));
  }

  onConnection(socket) {
    const { service } = this;
    const peer = socket.data.peer;
    const link = sioLink(socket);
    service.attach(peer, link);
    socket.onAny((name, ...args) => {
      const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      service.request(peer, link, name, args[0]).then((reply) => {
        if (reply && ack) ack(reply);
      });
    });
    socket.on('disconnect', (reason) => service.linkClosed(peer, link, reason));
    service.sendConnectAnswer(peer, link);
  }

  close() {
    this.io.close();
  }
}

module.exports = { SioRoad };
