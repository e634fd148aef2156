// Scripted signalling server on loopback for the socket.io tests.
//   node sio_server.js KEY CERT PORTFILE LOGFILE MODE
// MODE "sio": the npm socket.io server, namespace /client. Requests ("ZRTC:Signal:*") are answered by
//   the "script" member of their body: ok (status 1, data echoes the body), noack, status5, drop (ack,
//   then the TCP link is cut), kick (the server disconnects the socket), push (a "ZRTC:Client:Consumers"
//   notification asking for an ack; the ack is echoed back as "ZRTC:Client:AckSeen"), burst (N notifications).
// Other modes speak raw Engine.IO frames with `ws`: ping, silent, garbage, nosid, nohandshake.
// Every notable thing goes to LOGFILE as one JSON line.
const fs = require('fs');
const https = require('https');
const { requirePeer } = require('../service/lib/peer_modules');
const { tlsFromFiles, listenLoopback, writePortFile } = require('../service/lib/https_stand_in');
const [key, cert, portFile, logFile, mode] = process.argv.slice(2);
const log = (o) => fs.appendFileSync(logFile, JSON.stringify(o) + '\n');
const srv = https.createServer(tlsFromFiles(key, cert));

if (mode === 'sio') {
  const { Server } = requirePeer('socket.io');
  const pingInterval = Number(process.env.SIO_PING_INTERVAL || 60000);
  const io = new Server(srv, { pingInterval, pingTimeout: 20000, maxHttpBufferSize: 1e7 });
  io.of('/client').on('connection', (s) => {
    log({ ev: 'connection', query: s.handshake.query });
    s.conn.on('packet', (p) => { if (p.type === 'pong') log({ ev: 'pong' }); });
    s.on('disconnect', (reason) => log({ ev: 'disconnect', reason }));
    s.onAny((name, ...args) => {
      const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      const body = args[0] || {};
      log({ ev: 'request', name, body, hasAck: !!ack });
      const script = body.script || 'ok';
      if (script === 'noack') return;
      if (script === 'status5') return ack && ack({ status: 5, data: null, msg: 'no such room' });
      if (script === 'kick') { if (ack) ack({ status: 1, data: {}, msg: '' }); return setTimeout(() => s.disconnect(true), 20); }
      if (script === 'drop') {
        if (ack) ack({ status: 1, data: {}, msg: '' });
        return setTimeout(() => s.conn.transport.socket.terminate(), 20);
      }
      if (script === 'push') {
        if (ack) ack({ status: 1, data: {}, msg: '' });
        s.timeout(2000).emit('ZRTC:Client:Consumers', { consumerId: 'c7', kind: 'video' }, (err, reply) => {
          log({ ev: 'consumerAck', err: err ? String(err) : null, reply });
          s.emit('ZRTC:Client:AckSeen', { err: err ? String(err) : null, reply: reply === undefined ? null : reply });
        });
        return;
      }
      if (script === 'burst') {
        if (ack) ack({ status: 1, data: {}, msg: '' });
        for (let i = 0; i < (body.count || 10); i++) s.emit('ZRTC:Client:Burst', { i });
        return;
      }
      if (ack) ack({ status: 1, data: { echo: body }, msg: '' });
    });
  });
} else if (mode === 'nohandshake') {
  // Takes the upgrade request and never answers it.
  srv.on('upgrade', (req, sock) => { log({ ev: 'upgrade' }); sock.on('error', () => {}); });
} else {
  const WebSocket = requirePeer('ws');
  const wss = new WebSocket.Server({ server: srv, path: '/socket.io/' });
  wss.on('connection', (ws, req) => {
    log({ ev: 'connection', url: req.url });
    const send = (f) => ws.send(f);
    const timing = mode === 'silent' ? { pingInterval: 100, pingTimeout: 200 }
      : mode === 'zeroping' ? { pingInterval: 0, pingTimeout: 0 } : { pingInterval: 60000, pingTimeout: 20000 };
    if (mode === 'nosid') send('0{"upgrades":[],"pingInterval":60000,"pingTimeout":20000}');
    else send('0' + JSON.stringify({ sid: 'raw1', upgrades: [], ...timing, maxPayload: 1000000 }));
    ws.on('close', (code, reason) => log({ ev: 'close', code, reason: String(reason) }));
    ws.on('message', (data, isBinary) => {
      const f = isBinary ? Buffer.from(data).toString('hex') : String(data);
      log({ ev: 'frame', f, isBinary });
      if (mode === 'silent') return;
      if (f.startsWith('40/client')) {
        send('40/client,{"sid":"n1"}');
        if (mode === 'ping') send('2');
        if (mode === 'garbage') {
          for (const g of ['x', '', '4', '4x', '47[1]', '9', '42/client,[not json', '42/client,abc[1]', '451-/client,[1',
                           '42/client,' + '['.repeat(50000), '43/client,99[1]', '42/client,[]', '42/client,[1]',
                           '44/client,"oops"', '6', '5'])
            send(g);
          ws.send(Buffer.from([4, 1, 2, 3]));
          ws.send(Buffer.from([9, 9]));
          send('42/client,["ZRTC:Client:Big",{"s":"' + 'a'.repeat(2 * 1024 * 1024) + '"}]');
          send('42/client,["ZRTC:Client:After",{"ok":true}]');
        }
      }
      if (mode === 'ping' && f === '3') send('42/client,["ZRTC:Client:PongSeen",{}]');
      if (mode === 'zeroping' && f === '2') send('3');
    });
  });
}
listenLoopback(srv).then((port) => writePortFile(portFile, port));
setTimeout(() => process.exit(0), 120000).unref();
