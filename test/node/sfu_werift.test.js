// The transport client end to end against werift as the media server: a send transport connects and
// produces a data producer and an audio producer; a receive transport consumes both; the messages the data
// producer sends reach the server, and what the server relays reaches the data consumer.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { runInterop } = require('../dtls/run_interop');
const { buildDir } = require('./pc_tool');
const { peerSkip } = require('./json_lines_peer');

const toolPath = path.join(buildDir, 'test', 'sfu', 'sfu_client_peer');
const werift = path.join(__dirname, '..', 'peers', 'node_modules', 'werift');
const missing = peerSkip(!fs.existsSync(toolPath) ? 'sfu_client_peer not built' : !fs.existsSync(werift) ? 'no werift' : null);

test('send and receive transports against werift', { skip: missing || false, timeout: 150000 }, async () => {
  const r = await runInterop(path.join(__dirname, '..', 'sfu', 'werift_server.js'), [], 140000);
  assert.strictEqual(r.error, undefined, r.error);
  assert.strictEqual(r.serveError, undefined, r.serveError);
  assert.ok(r.canProduceAudio);
  // The send transport's first negotiation reaches the server once; the client is DTLS server there and
  // DTLS client on the receive transport, whose remote side offers.
  assert.deepStrictEqual(r.connects, [{ transportId: 'send-1', role: 'server' }, { transportId: 'recv-1', role: 'client' }]);
  assert.deepStrictEqual(r.dataProducer, { ok: true, id: 'dataproducer-1' });
  assert.strictEqual(r.producedData.label, 'chat');
  assert.deepStrictEqual(r.producer, { ok: true, id: 'producer-1' });
  assert.strictEqual(r.produced.kind, 'audio');
  assert.strictEqual(r.produced.rtpParameters.codecs[0].mimeType, 'audio/opus');
  assert.strictEqual(r.produced.rtpParameters.encodings.length, 1);
  assert.strictEqual(r.sendState, 'connected');
  assert.deepStrictEqual(r.upstream, ['one', 'two', 'three']);
  assert.deepStrictEqual(r.consumer, { ok: true, kind: 'audio' });
  assert.deepStrictEqual(r.dataConsumer, { ok: true });
  assert.deepStrictEqual(r.downstream, ['one', 'two', 'three']);
  assert.strictEqual(r.toolExit, 0);
  assert.deepStrictEqual(r.closeEvents,
    ['consumerTransportClose', 'dataConsumerTransportClose', 'dataProducerTransportClose', 'producerTransportClose']);
});
