// Loopback stand-in of the signalling service's data-channel road, driven by dc_signal_network_test over
// standard input and output (one JSON object per line).
//   argv[2]: options.json {key, cert, signKey}
// It serves POST /v1/getZrtcAccessSdp over HTTPS (gateway signature checked), answers with the session
// description of an ICE-lite werift peer that carries the channel "ZRTC_SIGNAL" (negotiated, id 0), and
// builds werift's view of the client from the DTLS parameters of the request (the client's answer never
// travels). Frames on the channel are decoded with Node's zlib (gzip or Brotli as the request announced),
// reported, and requests acknowledged in the same envelope form.
// Commands: {cmd:"mode", mode:"ok"|"optimize"|"403"|"500"|"unusable"} ("optimize": the answer offers the
//           library's own and the optimized SCTP), {cmd:"notify", name, data}, {cmd:"echo"},
//           {cmd:"quit"}.
// Events:   {ev:"port"}, {ev:"access", sign, body}, {ev:"open"}, {ev:"frame", binary, text, error?},
//           {ev:"echoed", same}, {ev:"error", what}.
'use strict';
const fs = require('fs');
const path = require('path');
const https = require('https');
const zlib = require('zlib');
const crypto = require('crypto');
const readline = require('readline');
const werift = require(path.join(__dirname, '..', 'peers', 'node_modules', 'werift'));

const opts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const say = (ev) => process.stdout.write(JSON.stringify(ev) + '\n');

// The gateway's check: HMAC-SHA-256 over the values of every parameter but "sign", in byte order of the names.
function checkSign(query) {
  if (!query.has('sign')) return 'none';
  const names = [...new Set([...query.keys()])].filter((n) => n !== 'sign')
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  const message = names.map((n) => query.get(n)).join('&');
  const want = crypto.createHmac('sha256', opts.signKey || '').update(message).digest('hex');
  return want === query.get('sign') ? 'ok' : 'bad';
}

let mode = 'ok';
let session = null;  // {pc, channel, brotli}
let lastEcho = null;

const pack = (text, brotli) => (brotli ? zlib.brotliCompressSync(Buffer.from(text)) : zlib.gzipSync(Buffer.from(text)));
const unpack = (buf, brotli) => (brotli ? zlib.brotliDecompressSync(buf) : zlib.gunzipSync(buf)).toString('utf8');

function sendEnvelope(envelope) {
  if (!session || !session.channel || session.channel.readyState !== 'open') {
    say({ ev: 'error', what: 'channel not open' });
    return;
  }
  session.channel.send(pack(JSON.stringify(envelope), session.brotli));
}

// How the stand-in answers the requests it understands.
function answer(env) {
  const name = env.eventName;
  if (name === 'ZRTC:Signal:Silent') return null;
  if (name === 'ZRTC:Signal:Refuse') return { status: 2, msg: 'refused by test', requestId: env.msgId };
  return { status: 1, data: { joined: name === 'ZRTC:Signal:JoinRoom', echo: env.eventData }, msg: '',
    requestId: env.msgId };
}

function onFrame(data) {
  const binary = Buffer.isBuffer(data);
  if (!binary) { say({ ev: 'frame', binary: false, text: String(data) }); return; }
  if (lastEcho && data.equals(lastEcho)) { lastEcho = null; say({ ev: 'echoed', same: true }); return; }
  let text;
  try { text = unpack(data, session.brotli); } catch (e) { say({ ev: 'frame', binary, error: String(e) }); return; }
  say({ ev: 'frame', binary, text });
  let env;
  try { env = JSON.parse(text); } catch (e) { return; }
  if (env.msgType !== 1) return;
  const reply = answer(env);
  if (reply) sendEnvelope({ msgId: env.msgId, msgType: 2, eventName: env.eventName, eventData: reply });
}

async function openSession(body) {
  if (session) { await session.pc.close().catch(() => {}); session = null; }
  const pc = new werift.RTCPeerConnection({ iceLite: true, bundlePolicy: 'max-bundle',
    iceAdditionalHostAddresses: ['127.0.0.1'] });
  const channel = pc.createDataChannel('ZRTC_SIGNAL', { negotiated: true, id: 0, protocol: 'text' });
  session = { pc, channel, brotli: body.dcSignalBrotli === 1 };
  channel.stateChanged.subscribe((s) => { if (s === 'open') say({ ev: 'open' }); });
  channel.onMessage.subscribe(onFrame);
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((r) => setTimeout(r, 300));
  const offer = pc.localDescription.sdp;
  const mid = (offer.match(/^a=mid:(.*)$/m) || [])[1].trim();
  const fps = (body.dtlsParameters && body.dtlsParameters.fingerprints) || [];
  const fp = fps.find((f) => f.algorithm === 'sha-256') || fps[0];
  if (!fp) throw new Error('no DTLS fingerprint in the access request');
  // The client answers the offer: it is the DTLS client unless its parameters say it is the server.
  const setup = body.dtlsParameters.role === 'server' ? 'passive' : 'active';
  const clientAnswer = [
    'v=0', 'o=- 1 1 IN IP4 127.0.0.1', 's=-', 't=0 0', `a=group:BUNDLE ${mid}`,
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 127.0.0.1', `a=mid:${mid}`,
    'a=ice-ufrag:clnt', 'a=ice-pwd:clientpasswordclientpassword',
    `a=fingerprint:${fp.algorithm} ${fp.value}`, `a=setup:${setup}`,
    'a=sctp-port:5000', 'a=max-message-size:262144', '',
  ].join('\r\n');
  await pc.setRemoteDescription({ type: 'answer', sdp: clientAnswer });
  return offer;
}

const server = https.createServer({ key: fs.readFileSync(opts.key), cert: fs.readFileSync(opts.cert) }, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    const u = new URL(req.url, 'https://127.0.0.1');
    let body = null;
    try { body = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch (e) { body = null; }
    say({ ev: 'access', path: u.pathname, sign: checkSign(u.searchParams), body });
    const reply = (status, payload, type) => {
      res.writeHead(status, { 'Content-Type': type || 'application/json', Connection: 'close' });
      res.end(payload);
    };
    if (req.method !== 'POST' || u.pathname !== '/v1/getZrtcAccessSdp') return reply(404, '{}');
    if (checkSign(u.searchParams) !== 'ok') {
      return reply(403, JSON.stringify({ error: { status: '403', message: 'bad signature' } }));
    }
    if (mode === '403') return reply(403, JSON.stringify({ error: { status: '403', message: 'forbidden by test' } }));
    if (mode === '500') return reply(500, 'boom', 'text/plain');
    if (mode === 'unusable') return reply(200, JSON.stringify({ result: { data: {} } }));
    try {
      const sdp = await openSession(body || {});
      const flag = mode === 'optimize' ? 1 : 0;
      reply(200, JSON.stringify({ result: { data: { sid: 'sid-test-1', sdp, room: 'r-1',
        sctpStreamParameters: { tmxSctp: flag, optimizeSctp: flag } } } }));
    } catch (e) {
      say({ ev: 'error', what: String(e.stack || e) });
      reply(500, 'stand-in failed', 'text/plain');
    }
  });
});

server.listen(0, '127.0.0.1', () => say({ ev: 'port', port: server.address().port }));

readline.createInterface({ input: process.stdin }).on('line', async (line) => {
  let c;
  try { c = JSON.parse(line); } catch (e) { return; }
  if (c.cmd === 'mode') { mode = c.mode; say({ ev: 'moded', mode }); }
  if (c.cmd === 'notify') sendEnvelope({ msgId: '', msgType: 1, eventName: c.name, eventData: c.data });
  if (c.cmd === 'echo') {
    const frame = pack(JSON.stringify({ msgId: 'echo-1', msgType: 3, eventName: '', eventData: { t: 1 } }),
      session && session.brotli);
    lastEcho = frame;
    if (session && session.channel.readyState === 'open') session.channel.send(frame);
  }
  if (c.cmd === 'quit') {
    if (session) await session.pc.close().catch(() => {});
    server.close();
    process.exit(0);
  }
});
process.stdin.on('end', () => process.exit(0));
