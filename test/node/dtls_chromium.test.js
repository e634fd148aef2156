// Interop: our ICE + DTLS transport (test/dtls/dtls_ice_peer) against headless Chromium over loopback, in
// both DTLS roles: the handshake completes with matching certificates, Chromium's SCTP INIT arrives decrypted
// as application data, and Chromium's SRTP audio authenticates and decrypts with the keys we exported. With a
// wrong fingerprint both sides fail.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const { runInterop } = require('../dtls/run_interop');
const { isSctpInit } = require('../dtls/peer_harness');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'dtls', 'dtls_ice_peer');
const peers = path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core');
const missing = peerSkip(!fs.existsSync(tool) ? 'dtls_ice_peer not built' :
  !fs.existsSync('/usr/bin/chromium') ? 'no chromium' : !fs.existsSync(peers) ? 'no playwright-core' : null);

// Chromium's names of the SRTP profiles against ours.
const srtpNames = {
  SRTP_AES128_CM_HMAC_SHA1_80: 'AES_CM_128_HMAC_SHA1_80',
  SRTP_AEAD_AES_128_GCM: 'AEAD_AES_128_GCM',
  SRTP_AEAD_AES_256_GCM: 'AEAD_AES_256_GCM',
};

test('our ICE + DTLS connects to Chromium in both roles; a wrong fingerprint fails',
  { skip: missing || false, timeout: 120000 }, async () => {
    const { runs } = await runInterop(path.join(__dirname, '..', 'dtls', 'chromium_interop.js'),
      [tool, 'client', 'server', 'server-wrongfp'], 100000);
    for (const r of runs) assert.strictEqual(r.error, undefined, `${r.run}: ${r.error}`);
    for (const r of runs.filter(x => !x.run.includes('wrongfp'))) {
      const ours = r.ourDtls, chrome = r.chrome;
      assert.strictEqual(ours.state, 'connected', r.run);
      assert.strictEqual(chrome.dtlsState, 'connected', r.run);
      assert.strictEqual(chrome.dtlsRole, r.role === 'client' ? 'server' : 'client', r.run);
      assert.strictEqual(chrome.iceRole, 'controlling', r.run);
      assert.strictEqual(chrome.tlsVersion, 'FEFD', r.run);
      assert.strictEqual(ours.version, 'fefd', r.run);
      assert.strictEqual(chrome.dtlsCipher, ours.cipher, r.run);
      assert.strictEqual(srtpNames[chrome.srtpCipher], ours.srtpSuite, r.run);
      // Each side holds the certificate the other announced.
      assert.strictEqual(ours.remoteFingerprint, r.chromeFingerprint, r.run);
      assert.strictEqual('sha-256 ' + chrome.remoteFingerprint, r.ourFingerprint, r.run);
      assert.ok(isSctpInit(r.firstData), `${r.run}: first datagram ${r.firstData}`);
      assert.strictEqual(r.srtp.failed, 0, r.run);
      assert.ok(r.srtp.ok >= 10, r.run);
      assert.deepStrictEqual(r.srtp.payloadTypes, [111], r.run);
    }
    const wrong = runs.find(x => x.run === 'server-wrongfp');
    assert.strictEqual(wrong.ourDtls.state, 'failed');
    assert.strictEqual(wrong.chrome.dtlsState, 'failed');
    assert.ok(!wrong.events.some(e => e.event === 'data' || e.event === 'srtp'), JSON.stringify(wrong.events));
  });
