// werift as the media-server stand-in for test/sfu/sfu_client_peer: for each transport it runs one ICE-lite
// werift peer connection and hands its ICE, DTLS and SCTP parameters to the client as the JSON a media
// server would; it answers the client's connect, produce and produceData requests, builds werift's side of
// the session from the client's DTLS parameters, and checks that messages flow over the data channels both
// ways. Prints "RESULT {...}".
'use strict';
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { openTransport, acceptClient } = require('../service/lib/werift_transport');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const toolPath = path.join(buildDir, 'test', 'sfu', 'sfu_client_peer');

const routerRtpCapabilities = {
  codecs: [
    { kind: 'audio', mimeType: 'audio/opus', preferredPayloadType: 100, clockRate: 48000, channels: 2,
      parameters: { useinbandfec: 1 }, rtcpFeedback: [] },
  ],
  headerExtensions: [],
};

function startTool() {
  const proc = spawn(toolPath, [], { stdio: ['pipe', 'pipe', process.env.BRISVEL_SFU_TOOL_LOG ? 'inherit' : 'ignore'] });
  const events = [];
  const waiters = [];
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    let ev;
    try { ev = JSON.parse(line); } catch { return; }
    const w = waiters.find((x) => x.pred(ev));
    if (w) { waiters.splice(waiters.indexOf(w), 1); w.resolve(ev); } else events.push(ev);
  });
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  return {
    events,
    send: (cmd) => proc.stdin.write(JSON.stringify(cmd) + '\n'),
    wait(pred, ms = 20000) {
      const i = events.findIndex(pred);
      if (i >= 0) return Promise.resolve(events.splice(i, 1)[0]);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('timed out; pending events: ' + JSON.stringify(events))), ms);
        waiters.push({ pred, resolve: (ev) => { clearTimeout(timer); resolve(ev); } });
      });
    },
    quit() { proc.stdin.end(JSON.stringify({ cmd: 'quit' }) + '\n'); return exited; },
  };
}

// The server side of one transport: an ICE-lite werift peer and the parameters a media server hands out.
async function serverTransport(id) {
  const t = await openTransport();
  return { ...t, params: { id, ...t.params } };
}

// Answers the tool's requests to the server until `done` resolves.
function serve(tool, servers, state) {
  let stop = false;
  (async () => {
    while (!stop) {
      let ev;
      try {
        ev = await tool.wait((e) => ['connect', 'produce', 'produceData'].includes(e.ev), 60000);
      } catch (e) { if (!stop) state.serveError = String(e); return; }
      if (ev.ev === 'connect') {
        state.connects.push({ transportId: ev.transportId, role: ev.dtlsParameters.role });
        try {
          await acceptClient(servers[ev.transportId], ev.dtlsParameters);
          tool.send({ cmd: 'reply', ok: true });
        } catch (e) {
          state.serveError = String(e);
          tool.send({ cmd: 'reply', ok: false });
        }
      } else if (ev.ev === 'produce') {
        state.produced = { kind: ev.kind, rtpParameters: ev.rtpParameters };
        tool.send({ cmd: 'reply', id: 'producer-1' });
      } else {
        state.producedData = { label: ev.label, sctpStreamParameters: ev.sctpStreamParameters };
        tool.send({ cmd: 'reply', id: 'dataproducer-1' });
      }
    }
  })();
  return () => { stop = true; };
}

async function until(pred, ms) {
  const t0 = Date.now();
  while (!pred()) {
    if (Date.now() - t0 > ms) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}

(async () => {
  const result = { connects: [] };
  const tool = startTool();
  const servers = {};
  let stopServing = () => {};
  try {
    await tool.wait((e) => e.ev === 'ready');
    tool.send({ cmd: 'load', routerRtpCapabilities });
    const loaded = await tool.wait((e) => e.ev === 'loaded' || e.ev === 'error');
    result.canProduceAudio = loaded.canProduceAudio;
    stopServing = serve(tool, servers, result);

    // Send transport: a data producer, then an audio producer.
    servers['send-1'] = await serverTransport('send-1');
    tool.send({ cmd: 'createSendTransport', ...servers['send-1'].params });
    await tool.wait((e) => e.ev === 'created' || e.ev === 'error');
    tool.send({ cmd: 'produceData', label: 'chat' });
    const dp = await tool.wait((e) => e.ev === 'dataProducer' || e.ev === 'error', 30000);
    result.dataProducer = { ok: dp.ok, id: dp.id, what: dp.what };
    const upstream = [];
    const sendStream = dp.sctpStreamParameters ? dp.sctpStreamParameters.streamId : 0;
    const sink = servers['send-1'].pc.createDataChannel('chat', { negotiated: true, id: sendStream });
    sink.onMessage.subscribe((m) => upstream.push(String(m)));
    tool.send({ cmd: 'produceAudio' });
    const pr = await tool.wait((e) => e.ev === 'producer' || e.ev === 'error', 30000);
    result.producer = { ok: pr.ok, id: pr.id, what: pr.what };
    await tool.wait((e) => e.ev === 'dataProducerOpen', 20000);
    for (const text of ['one', 'two', 'three']) {
      tool.send({ cmd: 'send', text });
      await tool.wait((e) => e.ev === 'sent');
    }
    await until(() => upstream.length >= 3, 10000).catch(() => {});
    result.upstream = upstream;
    result.sendState = (await tool.wait((e) => e.ev === 'state' && e.transportId === 'send-1' &&
      (e.state === 'connected' || e.state === 'completed'), 20000).catch(() => ({}))).state;

    // Receive transport: consume the audio producer and the data producer.
    servers['recv-1'] = await serverTransport('recv-1');
    tool.send({ cmd: 'createRecvTransport', ...servers['recv-1'].params });
    await tool.wait((e) => e.ev === 'created' || e.ev === 'error');
    const producerCodec = result.produced.rtpParameters.codecs[0];
    tool.send({ cmd: 'consume', id: 'consumer-1', producerId: result.producer.id, streamId: 'stream-1', kind: 'audio',
      rtpParameters: { codecs: [producerCodec], headerExtensions: [], encodings: [{ ssrc: 22220001 }],
        rtcp: { cname: 'server', reducedSize: true } } });
    const co = await tool.wait((e) => e.ev === 'consumer' || e.ev === 'error', 30000);
    result.consumer = { ok: co.ok, kind: co.kind, what: co.what };
    tool.send({ cmd: 'consumeData', id: 'dataconsumer-1', producerId: result.dataProducer.id, label: 'chat' });
    const dc = await tool.wait((e) => e.ev === 'dataConsumer' || e.ev === 'error', 30000);
    result.dataConsumer = { ok: dc.ok, what: dc.what };
    const source = servers['recv-1'].pc.createDataChannel('chat',
      { negotiated: true, id: dc.sctpStreamParameters ? dc.sctpStreamParameters.streamId : 0 });
    await tool.wait((e) => e.ev === 'dataConsumerOpen', 20000);
    await until(() => source.readyState === 'open', 10000).catch(() => {});
    // What the server relays from the data producer reaches the data consumer.
    for (const text of upstream) source.send(text);
    const downstream = [];
    for (let i = 0; i < upstream.length; ++i) downstream.push((await tool.wait((e) => e.ev === 'message', 10000)).text);
    result.downstream = downstream;
  } catch (e) {
    result.error = String(e.stack || e);
  } finally {
    stopServing();
    result.toolExit = await Promise.race([tool.quit(), new Promise((r) => setTimeout(() => r('no exit'), 20000))]);
    result.closeEvents = tool.events.filter((e) => /TransportClose$/.test(e.ev)).map((e) => e.ev).sort();
    for (const s of Object.values(servers)) await s.pc.close().catch(() => {});
    console.log('RESULT ' + JSON.stringify(result));
    process.exit(0);
  }
})();
