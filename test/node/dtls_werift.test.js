// Interop: our ICE + DTLS transport (test/dtls/dtls_ice_peer, ICE controlling) against werift as an ICE-lite
// peer over loopback, in both DTLS roles: both sides export the same DTLS-SRTP keying material (compared by
// digest) and werift's SRTP decrypts with ours.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const { runInterop } = require('../dtls/run_interop');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'dtls', 'dtls_ice_peer');
const werift = path.join(__dirname, '..', 'peers', 'node_modules', 'werift');
const missing = peerSkip(!fs.existsSync(tool) ? 'dtls_ice_peer not built' : !fs.existsSync(werift) ? 'no werift' : null);

test('our ICE + DTLS connects to ICE-lite werift in both roles with the same keys',
  { skip: missing || false, timeout: 90000 }, async () => {
    const { runs } = await runInterop(path.join(__dirname, '..', 'dtls', 'werift_interop.js'),
      [tool, 'client', 'server'], 80000);
    assert.strictEqual(runs.length, 2);
    for (const r of runs) {
      assert.strictEqual(r.error, undefined, `${r.run}: ${r.error}`);
      assert.ok(r.lite, r.run);
      assert.strictEqual(r.ourDtls.state, 'connected', r.run);
      assert.strictEqual(r.werift.state, 'connected', r.run);
      assert.strictEqual(r.werift.role, r.role === 'client' ? 'server' : 'client', r.run);
      assert.strictEqual(r.ourDtls.version, 'fefd', r.run);
      // werift knows AES-128-GCM and AES-CM-80; it picks GCM from our offer or takes it as our first choice.
      assert.strictEqual(r.ourDtls.srtpSuite, 'AEAD_AES_128_GCM', r.run);
      assert.strictEqual(r.werift.srtpProfile, 7, r.run);
      assert.strictEqual(r.werift.keyingMaterialSha256, r.ourDtls.keyingMaterialSha256, r.run);
      assert.strictEqual(r.ourDtls.remoteFingerprint, r.weriftFingerprint, r.run);
      assert.strictEqual(r.srtp.failed, 0, r.run);
      assert.ok(r.srtp.ok >= 10, r.run);
      assert.deepStrictEqual(r.srtp.payloadTypes, [r.opusPayloadType], r.run);
    }
  });
