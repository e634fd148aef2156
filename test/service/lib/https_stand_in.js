// What the HTTPS stand-ins share: a server that hands each request to its handler with the whole body read,
// listening on loopback only, announcing its port in a file (written whole, then renamed into place).
'use strict';
const fs = require('fs');
const https = require('https');

// handler(req, body: Buffer, res); `tls` holds key/cert (PEM text or buffers) and other TLS options.
function createHttpsStandIn(tls, handler) {
  return https.createServer(tls, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => handler(req, Buffer.concat(chunks), res));
  });
}

// The key and certificate files given on a stand-in's command line.
function tlsFromFiles(keyFile, certFile, extra = {}) {
  return { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile), ...extra };
}

function writePortFile(portFile, port) {
  fs.writeFileSync(portFile + '.tmp', String(port));
  fs.renameSync(portFile + '.tmp', portFile);
}

// Listens on 127.0.0.1 (port 0: a free one); resolves with the port.
function listenLoopback(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.removeListener('error', reject);
      resolve(server.address().port);
    });
  });
}

// The usual life of a file-driven stand-in: listen, write the port file, end on SIGTERM. Requests are
// logged synchronously, so ending at once loses nothing, and a request held open cannot delay the end.
function runStandIn(server, portFile) {
  listenLoopback(server).then((port) => writePortFile(portFile, port));
  process.on('SIGTERM', () => process.exit(0));
}

module.exports = { createHttpsStandIn, tlsFromFiles, writePortFile, listenLoopback, runStandIn };
