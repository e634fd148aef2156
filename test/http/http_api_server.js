// Loopback HTTPS stand-in for the service's HTTP API, driven by the C++ tests.
// Usage: node http_api_server.js <options.json>
//   options: {key, cert, routes, log, portFile, signKey, minVersion?, maxVersion?, requireClientCert?}
// routes.json (read on every request) maps "METHOD /path" to a reply:
//   {status, body | bodyBase64 | bigBody (byte count), headers, encoding: "gzip" | "br" | "truncatedGzip" |
//    "brotliGarbage", redirect: "location", hang: true (never answers)}
// Every request is appended to the log as one JSON line: method, url, path, query, headers, body (after
// gunzip when "Content-Encoding: gzip"), gunzip ("ok" | "none" | error text), sign ("none" | "ok" | "bad").
'use strict';
const fs = require('fs');
const zlib = require('zlib');
const crypto = require('crypto');
const { checkGatewaySign } = require('../service/lib/gateway_sign');
const { createHttpsStandIn, tlsFromFiles, runStandIn } = require('../service/lib/https_stand_in');

const opts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

const server = createHttpsStandIn(tlsFromFiles(opts.key, opts.cert, {
  minVersion: opts.minVersion || 'TLSv1.2', maxVersion: opts.maxVersion || 'TLSv1.3',
  // A server that insists on a client certificate refuses us with a fatal alert.
  requestCert: !!opts.requireClientCert, rejectUnauthorized: !!opts.requireClientCert,
  ca: opts.requireClientCert ? fs.readFileSync(opts.cert) : undefined,
}), (req, body, res) => {
  let raw = body, gunzip = 'none';
  if ((req.headers['content-encoding'] || '') === 'gzip') {
    try { raw = zlib.gunzipSync(raw); gunzip = 'ok'; } catch (e) { gunzip = String(e.message); }
  }
  const u = new URL(req.url, 'https://127.0.0.1');
  const query = {};
  for (const [k, v] of u.searchParams) query[k] = v;
  fs.appendFileSync(opts.log, JSON.stringify({
    method: req.method, url: req.url, path: u.pathname, query, headers: req.headers,
    body: raw.toString('utf8'), size: raw.length, gunzip, sign: checkGatewaySign(u.searchParams, opts.signKey),
  }) + '\n');
  let routes = {};
  try { routes = JSON.parse(fs.readFileSync(opts.routes, 'utf8')); } catch (e) { routes = {}; }
  const route = routes[`${req.method} ${u.pathname}`] || routes[`${req.method} *`];
  if (!route) { res.writeHead(404, { 'Content-Type': 'text/html', Connection: 'close' }); res.end('<html>not found</html>'); return; }
  if (route.hang) return;
  let payload = route.bodyBase64 !== undefined ? Buffer.from(route.bodyBase64, 'base64')
    : route.bigBody !== undefined ? Buffer.alloc(route.bigBody, 'a') : Buffer.from(route.body || '', 'utf8');
  const headers = Object.assign({ Connection: 'close' }, route.headers || {});
  if (route.encoding === 'gzip') { payload = zlib.gzipSync(payload); headers['Content-Encoding'] = 'gzip'; }
  if (route.encoding === 'br') { payload = zlib.brotliCompressSync(payload); headers['Content-Encoding'] = 'br'; }
  if (route.encoding === 'truncatedGzip') {
    payload = zlib.gzipSync(payload); payload = payload.subarray(0, payload.length >> 1); headers['Content-Encoding'] = 'gzip';
  }
  if (route.encoding === 'brotliGarbage') { payload = crypto.randomBytes(64); headers['Content-Encoding'] = 'br'; }
  if (route.redirect) headers.Location = route.redirect;
  headers['Content-Length'] = payload.length;
  res.writeHead(route.status || 200, headers);
  res.end(payload);
});
runStandIn(server, opts.portFile);
