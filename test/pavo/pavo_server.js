// Loopback HTTPS stand-in for the monitoring service, written from the wire format alone:
// request body = Base64(AES-128-CBC(key, iv, gzip(JSON))), answers = Base64(AES-128-CBC(key, iv, JSON)).
// The IV is derived from the key: byte i is the key byte read as signed 8 bits, shifted right (sign-filling)
// by i mod 32, low 8 bits kept.
// Usage: node pavo_server.js <key.pem> <cert.pem> <settings.json> <requests.log> <port-file>
// settings.json (read on every request): {appId, appSecret, reportSecret, token, config,
//   expectInit?: exact init JSON text, expectBatch?: exact batch JSON text}.
// Every request is appended to requests.log as one JSON line {url, headers, rawHeaders, raw, plain, error}.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const zlib = require('zlib');
const { createHttpsStandIn, tlsFromFiles, runStandIn } = require('../service/lib/https_stand_in');

const [keyFile, certFile, settingsFile, logFile, portFile] = process.argv.slice(2);

function ivFor(key) {
  const iv = Buffer.alloc(key.length);
  for (let i = 0; i < key.length; i++) iv[i] = (key.readInt8(i) >> (i % 32)) & 0xff;
  return iv;
}

function open(b64Key, body) {
  const key = Buffer.from(b64Key, 'base64');
  const decipher = crypto.createDecipheriv('aes-128-cbc', key, ivFor(key));
  const packed = Buffer.concat([decipher.update(Buffer.from(body, 'base64')), decipher.final()]);
  return zlib.gunzipSync(packed).toString('utf8');
}

function seal(b64Key, text) {
  const key = Buffer.from(b64Key, 'base64');
  const cipher = crypto.createCipheriv('aes-128-cbc', key, ivFor(key));
  return Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final()]).toString('base64');
}

function reply(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(text), 'Connection': 'close' });
  res.end(text);
}

const server = createHttpsStandIn(tlsFromFiles(keyFile, certFile), (req, body, res) => {
  const raw = body.toString('utf8');
  const s = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  const entry = { url: req.url, headers: req.headers, rawHeaders: req.rawHeaders, raw };
  let status = 200;
  let answer = '';
  try {
    const h = req.headers;
    if (h['content-type'] !== 'application/json' || h['content-encoding'] !== 'gzip' || h['accept-encoding'] !== 'gzip') {
      throw new Error('fixed headers missing');
    }
    if (h['pavo-app-id'] !== s.appId) throw new Error('wrong app id');
    if (req.method !== 'POST') throw new Error('not a POST');
    if (req.url === '/ios/init') {
      entry.plain = open(s.appSecret, raw);
      if (s.expectInit !== undefined && entry.plain !== s.expectInit) throw new Error('init text differs');
      answer = seal(s.appSecret, JSON.stringify({ secret: s.reportSecret, token: s.token, config: s.config || {} }));
    } else if (req.url === '/ios') {
      if (h['pavo-token'] !== s.token) throw new Error('wrong token');
      entry.plain = open(s.reportSecret, raw);
      JSON.parse(entry.plain);
      if (s.expectBatch !== undefined && entry.plain !== s.expectBatch) throw new Error('batch text differs');
      answer = seal(s.reportSecret, JSON.stringify({ code: 0 }));
    } else {
      status = 404;
      answer = 'no such path';
    }
  } catch (e) {
    entry.error = String(e.message || e);
    status = 400;
    answer = entry.error;
  }
  fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
  reply(res, status, answer);
});
runStandIn(server, portFile);
