// Loopback HTTPS stand-in for the log service, driven by the C++ tests.
// Usage: node log_server.js <key.pem> <cert.pem> <routes.json> <requests.log> <port-file>
// routes.json maps "METHOD /path" to {"status": 200, "body": "text"}; unknown routes answer 404.
// Every request is appended to requests.log as one JSON line {method, url, headers, rawHeaders, bodyBase64}.
'use strict';
const fs = require('fs');
const https = require('https');

const [keyFile, certFile, routesFile, logFile, portFile] = process.argv.slice(2);

const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
  const chunks = [];
  req.on('data', c => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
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
});
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile + '.tmp', String(server.address().port));
  fs.renameSync(portFile + '.tmp', portFile);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
