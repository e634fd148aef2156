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
const { checkGatewaySign } = require('../service/lib/gateway_sign');
const { createHttpsStandIn, tlsFromFiles, listenLoopback } = require('../service/lib/https_stand_in');
const { driveJsonLines, say } = require('../service/lib/json_lines');
const { MsgType, encodeEnvelope, unpack } = require('../service/lib/dc_envelope');
const { openTransport, acceptClient } = require('../service/lib/werift_transport');

const opts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

let mode = 'ok';
let session = null;  // {pc, channel, brotli}
let lastEcho = null;

function sendEnvelope(envelope) {
  if (!session || !session.channel || session.channel.readyState !== 'open') {
    say({ ev: 'error', what: 'channel not open' });
    return;
  }
  session.channel.send(encodeEnvelope(envelope, session.brotli));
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
  if (env.msgType !== MsgType.notification) return;
  const reply = answer(env);
  if (reply) sendEnvelope({ msgId: env.msgId, msgType: MsgType.ack, eventName: env.eventName, eventData: reply });
}

async function openSession(body) {
  if (session) { await session.pc.close().catch(() => {}); session = null; }
  const server = await openTransport({ channels: [{ label: 'ZRTC_SIGNAL', id: 0, protocol: 'text' }] });
  const channel = server.channels[0];
  session = { pc: server.pc, channel, brotli: body.dcSignalBrotli === 1 };
  channel.stateChanged.subscribe((s) => { if (s === 'open') say({ ev: 'open' }); });
  channel.onMessage.subscribe(onFrame);
  await acceptClient(server, body.dtlsParameters);
  return server.offer;
}

const server = createHttpsStandIn(tlsFromFiles(opts.key, opts.cert), async (req, raw, res) => {
  const u = new URL(req.url, 'https://127.0.0.1');
  let body = null;
  try { body = JSON.parse(raw.toString('utf8')); } catch (e) { body = null; }
  const sign = checkGatewaySign(u.searchParams, opts.signKey);
  say({ ev: 'access', path: u.pathname, sign, body });
  const reply = (status, payload, type) => {
    res.writeHead(status, { 'Content-Type': type || 'application/json', Connection: 'close' });
    res.end(payload);
  };
  if (req.method !== 'POST' || u.pathname !== '/v1/getZrtcAccessSdp') return reply(404, '{}');
  if (sign !== 'ok') return reply(403, JSON.stringify({ error: { status: '403', message: 'bad signature' } }));
  if (mode === '403') return reply(403, JSON.stringify({ error: { status: '403', message: 'forbidden by test' } }));
  if (mode === '500') return reply(500, 'boom', 'text/plain');
  if (mode === 'unusable') return reply(200, JSON.stringify({ result: { data: {} } }));
  try {
    const sdp = await openSession(body || {});
    const flag = mode === 'optimize' ? 1 : 0;
    return reply(200, JSON.stringify({ result: { data: { sid: 'sid-test-1', sdp, room: 'r-1',
      sctpStreamParameters: { tmxSctp: flag, optimizeSctp: flag } } } }));
  } catch (e) {
    say({ ev: 'error', what: String(e.stack || e) });
    return reply(500, 'stand-in failed', 'text/plain');
  }
});

listenLoopback(server).then((port) => say({ ev: 'port', port }));

driveJsonLines({
  onCommand: async (c) => {
    if (c.cmd === 'mode') { mode = c.mode; say({ ev: 'moded', mode }); }
    if (c.cmd === 'notify') sendEnvelope({ msgId: '', msgType: MsgType.notification, eventName: c.name, eventData: c.data });
    if (c.cmd === 'echo') {
      const frame = encodeEnvelope({ msgId: 'echo-1', msgType: MsgType.echo, eventName: '', eventData: { t: 1 } },
        session && session.brotli);
      lastEcho = frame;
      if (session && session.channel.readyState === 'open') session.channel.send(frame);
    }
    if (c.cmd === 'quit') {
      if (session) await session.pc.close().catch(() => {});
      server.close();
      process.exit(0);
    }
  },
  onEnd: () => process.exit(0),
});
