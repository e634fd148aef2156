// Loopback HTTPS stand-in for the configuration services, driven by the C++ tests.
// Usage: node config_server.js <key.pem> <cert.pem> <routes.json> <requests.log> <port-file>
// routes.json maps "METHOD /path?query" (or "METHOD /path" for any query) to
//   {"status": 200, "body": "text"} or {"status": 200, "bodyBase64": "..."}; it is read on every request.
// Every request is appended to requests.log as one JSON line {method, url, body}.
'use strict';
const fs = require('fs');
const { createHttpsStandIn, tlsFromFiles, runStandIn } = require('../service/lib/https_stand_in');

const [keyFile, certFile, routesFile, logFile, portFile] = process.argv.slice(2);

const server = createHttpsStandIn(tlsFromFiles(keyFile, certFile), (req, raw, res) => {
  const body = raw.toString('utf8');
  fs.appendFileSync(logFile, JSON.stringify({ method: req.method, url: req.url, body }) + '\n');
  let routes = {};
  try { routes = JSON.parse(fs.readFileSync(routesFile, 'utf8')); } catch (e) { routes = {}; }
  const path = req.url.split('?')[0];
  const route = routes[`${req.method} ${req.url}`] || routes[`${req.method} ${path}`];
  if (!route) { res.writeHead(404, { 'Content-Type': 'text/html' }); res.end('<html>not found</html>'); return; }
  const payload = route.bodyBase64 !== undefined ? Buffer.from(route.bodyBase64, 'base64') : Buffer.from(route.body || '', 'utf8');
  const headers = Object.assign({ 'Content-Length': payload.length, 'Connection': 'close' }, route.headers || {});
  res.writeHead(route.status || 200, headers);
  res.end(payload);
});
runStandIn(server, portFile);
