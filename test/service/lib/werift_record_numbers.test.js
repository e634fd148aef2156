'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const { requirePeer, modulesDir } = require('./peer_modules');

requirePeer('werift');
const dtls = require(path.join(modulesDir, 'werift', 'lib', 'dtls', 'src'));

// The (content type, epoch, number) of every record in the datagrams, in order.
function records(datagrams) {
  const out = [];
  for (const d of datagrams) {
    for (let at = 0; at + 13 <= d.length; at += 13 + d.readUInt16BE(at + 11)) {
      out.push({ type: d[at], epoch: d.readUInt16BE(at + 3), number: d.readUIntBE(at + 5, 6) });
    }
  }
  return out;
}

// Two werift DTLS ends joined in memory; what each sends is kept.
function pair(options) {
  const sent = { client: [], server: [] };
  const ends = {};
  const link = (from, to) => ({
    type: 'memory',
    onData: () => {},
    send: async (buf) => {
      sent[from].push(Buffer.from(buf));
      setImmediate(() => ends[to].transport.socket.onData(buf));
    },
    close: () => {},
  });
  ends.server = new dtls.DtlsServer({ ...options, transport: link('server', 'client'), certificateRequest: true });
  ends.client = new dtls.DtlsClient({ ...options, transport: link('client', 'server') });
  return { ...ends, sent };
}

test('each werift record of an epoch has a number of its own, the handshake\'s Finished included', async () => {
  const { certPem, keyPem, signatureHash } = await dtls.CipherContext.createSelfSignedCertificateWithKey(
    { signature: dtls.SignatureAlgorithm.ecdsa_3, hash: dtls.HashAlgorithm.sha256_4 },
    dtls.NamedCurveAlgorithm.secp256r1_23);
  const { client, server, sent } = pair({ cert: certPem, key: keyPem, signatureHash, extendedMasterSecret: true });
  const got = { client: 0, server: 0 };
  client.onData.subscribe(() => ++got.client);
  server.onData.subscribe(() => ++got.server);
  const up = Promise.all([client, server].map((end) => new Promise((resolve) => end.onConnect.once(resolve))));
  client.connect();
  await up;
  // More application records than the handshake had, so the numbers of epoch 1 run past the Finished's.
  const kMessages = 20;
  for (let i = 0; i < kMessages; ++i) {
    await client.send(Buffer.from(`c${i}`));
    await server.send(Buffer.from(`s${i}`));
  }
  while (got.client < kMessages || got.server < kMessages) await new Promise((resolve) => setImmediate(resolve));
  for (const side of ['client', 'server']) {
    const all = records(sent[side]);
    const epoch1 = all.filter((r) => r.epoch === 1);
    assert.strictEqual(epoch1.filter((r) => r.type === 23).length, kMessages, side);
    // The handshake's flights may go again whole; a repeated datagram repeats its numbers, nothing else does.
    const keys = new Set(sent[side].map((d) => d.toString('hex')));
    const unique = records([...keys].map((hex) => Buffer.from(hex, 'hex')));
    const numbers = unique.map((r) => `${r.epoch}:${r.number}`);
    assert.strictEqual(new Set(numbers).size, numbers.length, `${side} reuses a record number: ${numbers.join(' ')}`);
  }
  client.close();
  server.close();
});
