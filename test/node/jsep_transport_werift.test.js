// Interop: our JsepTransportController (test/jsep/jsep_transport_peer) answers ICE-lite werift's offer of audio
// and a data channel with one BUNDLE transport over loopback: ICE, DTLS (we are the client), werift's SRTP
// decrypted by our DTLS-SRTP transport, and SCTP carrying werift's data-channel open.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const { runInterop } = require('../dtls/run_interop');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'jsep', 'jsep_transport_peer');
const werift = path.join(__dirname, '..', 'peers', 'node_modules', 'werift');
const missing = peerSkip(!fs.existsSync(tool) ? 'jsep_transport_peer not built' : !fs.existsSync(werift) ? 'no werift' : null);

test('our JSEP transport answers werift over one bundle: DTLS-SRTP media and SCTP',
  { skip: missing || false, timeout: 60000 }, async () => {
    const r = await runInterop(path.join(__dirname, '..', 'jsep', 'werift_interop.js'), [tool], 50000);
    assert.strictEqual(r.error, undefined, `${r.error}\n${JSON.stringify(r.events)}`);
    assert.ok(r.lite);
    assert.deepStrictEqual(r.transports, ['0']);
    assert.strictEqual(r.connection.state, 'connected');
    assert.strictEqual(r.connection.dtlsRole, 'client');
    assert.strictEqual(r.connection.sameDtls, true);
    assert.strictEqual(r.connection.remoteFingerprint, r.weriftFingerprint);
    assert.strictEqual(r.werift.state, 'connected');
    assert.strictEqual(r.werift.role, 'server');
    assert.ok(r.rtp.count >= 10);
    assert.deepStrictEqual(r.rtp.payloadTypes, [r.opusPayloadType]);
    assert.strictEqual(r.sctp.state, 'up');
    assert.ok(r.dcep.length > 0);
    assert.strictEqual(r.stats.ok, true);
    assert.strictEqual(r.stats.dtlsState, 'connected');
    assert.strictEqual(r.stats.tlsVersion, 0xfefd);
    assert.ok(r.stats.bytesReceived > 0);
  });
