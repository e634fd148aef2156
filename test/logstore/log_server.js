// Loopback HTTPS stand-in for the log service, driven by the C++ tests.
// Usage: node log_server.js <key.pem> <cert.pem> <routes.json> <requests.log> <port-file>
// routes.json maps "METHOD /path" to {"status": 200, "body": "text"}; unknown routes answer 404.
// Every request is appended to requests.log as one JSON line {method, url, headers, rawHeaders, bodyBase64}.
'use strict';
const fs = require('fs');
const { createHttpsStandIn, tlsFromFiles, runStandIn } = require('../service/lib/https_stand_in');

const [keyFile, certFile, routesFile, logFile, portFile] = process.argv.slice(2);

const server = createHttpsStandIn(tlsFromFiles(keyFile, certFile), (req, body, res) => {
  fs.appendFileSync(logFile, JSON.stringify({
    method: req.method, url: req.url, headers: req.headers, rawHeaders: req.rawHeaders, bodyBase64: body.toString('base64'),
  }) + '\n');
  let routes = {};
  try { routes = JSON.parse(fs.readFileSync(routesFile, 'utf8')); } catch (e) { routes = {}; }
  const route = routes[`${req.method} ${req.url.split('?')[0]}`];
  const status = route ? (route.status || 200) : 404;
  const payload = Buffer.from(route ? (route.body || '') : 'not found', 'utf8');
  res.writeHead(status, { 'Content-Length': payload.length, 'Connection': 'close' });
  res.end(payload);
});
runStandIn(server, portFile);
