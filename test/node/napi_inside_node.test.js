// Inside node, beside node's own OpenSSL, zlib and Brotli: the module's zlib and Brotli are its own (node's
// are other versions), its OpenSSL is the one node carries (the version it is built against), and the
// library's network code works there against real peers: the socket.io client over a secure WebSocket to
// the npm socket.io server, a DTLS-SRTP handshake with openssl s_server, and the gzip and Brotli streams of
// the data-channel signalling read and written by node's zlib.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const zlib = require('node:zlib');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { loadFake } = require('./napi_harness');
const { makeTestCa } = require('../service/lib/test_ca');
const { requirePeer } = require('../service/lib/peer_modules');

const { fake } = loadFake();
const ca = makeTestCa(fs.mkdtempSync(path.join(os.tmpdir(), 'napi-ca-')));

test('zlib and Brotli are the module\'s own; OpenSSL is node\'s, of the version the module is built against', () => {
  const libs = fake.libraries();
  assert.strictEqual(libs.zlib, libs.zlibBuilt);
  assert.notStrictEqual(libs.zlib, process.versions.zlib);
  assert.strictEqual(libs.brotliDecoder, libs.brotliEncoder);
  assert.notStrictEqual(libs.brotliDecoder, process.versions.brotli);
  assert.strictEqual(libs.openssl, libs.opensslBuilt);
  assert.ok(libs.openssl.startsWith(`OpenSSL ${process.versions.openssl} `), libs.openssl);
});

test('signalling streams: node reads what the module writes and the module reads what node writes', () => {
  const texts = ['', '{"msgType":1,"eventName":"ZRTC:Client:UserJoinRoom"}', JSON.stringify({ sdp: 'v=0\r\n'.repeat(20000) })];
  for (const text of texts) {
    const gz = Buffer.from(fake.compress(text, false));
    const br = Buffer.from(fake.compress(text, true));
    assert.strictEqual(zlib.gunzipSync(gz).toString(), text);
    assert.strictEqual(zlib.brotliDecompressSync(br).toString(), text);
    const toArrayBuffer = (b) => b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
    assert.strictEqual(fake.decompress(toArrayBuffer(zlib.gzipSync(text)), false), text);
    assert.strictEqual(fake.decompress(toArrayBuffer(zlib.brotliCompressSync(text)), true), text);
  }
  assert.strictEqual(fake.decompress(new Uint8Array([0x1f, 0x8b, 8, 0, 1, 2]).buffer, false), null);
});

test('the socket.io client over a secure WebSocket, trusting the test CA', async () => {
  const { Server } = requirePeer('socket.io');
  const server = https.createServer({ key: fs.readFileSync(ca.keyFile), cert: fs.readFileSync(ca.certFile) });
  const io = new Server(server);
  io.of('/client').on('connection', (socket) => socket.on('echo', (text, ack) => ack(`echo:${text}`)));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `https://127.0.0.1:${server.address().port}`;
  try {
    assert.strictEqual(await fake.wssEcho(url, ca.caFile, '/client', 'echo', 'ping'), 'echo:ping');
    // Without the CA the server's certificate is not trusted.
    await assert.rejects(fake.wssEcho(url, '', '/client', 'echo', 'ping'));
  } finally {
    io.close();
    await new Promise((r) => server.close(r));
  }
});

test('DTLS-SRTP with openssl s_server: the handshake completes and both sides export the same keys', async () => {
  const server = spawn('openssl', ['s_server', '-dtls1_2', '-accept', '127.0.0.1:0', '-cert', ca.certFile,
    '-key', ca.keyFile, '-use_srtp', 'SRTP_AES128_CM_SHA1_80', '-keymatexport', 'EXTRACTOR-dtls_srtp',
    '-keymatexportlen', '60', '-naccept', '1'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  server.stdout.on('data', (d) => { log += d; });
  server.stderr.on('data', (d) => { log += d; });
  try {
    const deadline = Date.now() + 10000;
    while (!/ACCEPT 127\.0\.0\.1:(\d+)/.test(log)) {
      if (Date.now() > deadline) throw new Error(`s_server did not start: ${log}`);
      await new Promise((r) => setTimeout(r, 20));
    }
    const port = Number(log.match(/ACCEPT 127\.0\.0\.1:(\d+)/)[1]);
    const fingerprint = new crypto.X509Certificate(fs.readFileSync(ca.certFile)).fingerprint256;
    const ours = await fake.dtlsSrtpClient(port, fingerprint);
    while (!/Keying material: ([0-9A-Fa-f]+)/.test(log)) {
      if (Date.now() > deadline) throw new Error(`no keys from s_server: ${log}`);
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.strictEqual(ours.keyingMaterial, log.match(/Keying material: ([0-9A-Fa-f]+)/)[1].toUpperCase());
    assert.strictEqual(ours.srtpSuite, 'AES_CM_128_HMAC_SHA1_80');
    assert.match(log, /SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80/);
  } finally {
    server.stdin.end();
    server.kill();
  }
});
