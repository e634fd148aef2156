// Loopback HTTPS stand-in for the event report service and the log upload server, driven by the C++ tests.
// Usage: node collector.js <key.pem> <cert.pem> <answers.json> <requests.log> <port-file>
//
// Every request is read whole, gunzipped when it says "Content-Encoding: gzip", and appended to requests.log
// as one JSON line {method, url, headers, encoding, body, bodyBase64, headersOk, gzipOk}.
// A POST whose path ends in "/logan/upload.json" is a log upload; every other POST is an event report and
// must carry the headers "track": "zrtc-client-sdk-event", "uk": a version-4 UUID, "v": "1.2.0" and
// "p": "mt-zrtc" and a gzip body, else it gets 400 {"code":400}.
//
// answers.json maps "report" or "upload" to a list of answers {"status": 200, "body": "..."} or
// {"destroy": true} (close the connection without an answer). Each request takes the first answer of its
// list; the last one stays for every later request. It is read on every request; without an answer the
// reply is 200 {"code":200}. A new "generation" value in answers.json starts every list from its first answer.
'use strict';
const fs = require('fs');
const zlib = require('zlib');
const { createHttpsStandIn, tlsFromFiles, runStandIn } = require('../service/lib/https_stand_in');

const [keyFile, certFile, answersFile, logFile, portFile] = process.argv.slice(2);
let used = { report: 0, upload: 0 };
let generation;
const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function pickAnswer(kind) {
  let answers = {};
  try { answers = JSON.parse(fs.readFileSync(answersFile, 'utf8')); } catch (e) { answers = {}; }
  if (answers.generation !== generation) {
    generation = answers.generation;
    used = { report: 0, upload: 0 };
  }
  const list = answers[kind];
  if (!Array.isArray(list) || list.length === 0) return { status: 200, body: '{"code":200}' };
  const i = Math.min(used[kind], list.length - 1);
  used[kind] += 1;
  return list[i];
}

const server = createHttpsStandIn(tlsFromFiles(keyFile, certFile), (req, raw, res) => {
  const encoding = req.headers['content-encoding'] || '';
  let body = raw;
  let gzipOk = false;
  if (encoding === 'gzip') {
    try { body = zlib.gunzipSync(raw); gzipOk = true; } catch (e) { body = raw; }
  }
  const path = req.url.split('?')[0];
  const kind = path.endsWith('/logan/upload.json') ? 'upload' : 'report';
  const h = req.headers;
  const headersOk = kind === 'upload' ||
    (h.track === 'zrtc-client-sdk-event' && UUID4.test(h.uk || '') && h.v === '1.2.0' && h.p === 'mt-zrtc');
  fs.appendFileSync(logFile, JSON.stringify({
    method: req.method, url: req.url, kind, headers: h, encoding, headersOk, gzipOk,
    body: body.toString('utf8'), bodyBase64: body.toString('base64'),
  }) + '\n');
  let answer;
  if (req.method !== 'POST') answer = { status: 405, body: '{"code":405}' };
  else if (kind === 'report' && (!headersOk || !gzipOk)) answer = { status: 400, body: '{"code":400}' };
  else answer = pickAnswer(kind);
  if (answer.destroy) { req.socket.destroy(); return; }
  const payload = Buffer.from(answer.body || '', 'utf8');
  res.writeHead(answer.status || 200, {
    'Content-Type': 'application/json', 'Content-Length': payload.length, 'Connection': 'close',
  });
  res.end(payload);
});
runStandIn(server, portFile);
