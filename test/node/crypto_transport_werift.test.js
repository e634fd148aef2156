// Interop: what our SDES crypto transport puts on the wire (test/pc/crypto_transport_tool) is SRTP that
// werift's own SrtpSession unprotects with the a=crypto key alone: the fixed header, and behind it the data
// channel's datagram byte for byte; SRTP media protected beside it under the same key decrypts unchanged.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const { execFileSync } = require('child_process');
const { peerSkip } = require('./json_lines_peer');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'pc', 'crypto_transport_tool');
const weriftDir = path.join(__dirname, '..', 'peers', 'node_modules', 'werift');
const missing = peerSkip(!fs.existsSync(tool) ? 'crypto_transport_tool not built' : !fs.existsSync(weriftDir) ? 'no werift' : null);

const HEADER_TAIL = Buffer.from('8765432112345678', 'hex');

test('werift unprotects the crypto transport\'s datagrams and the media beside them', { skip: missing || false },
  () => {
    const { SrtpSession, ProtectionProfileAes128CmHmacSha1_80, ProtectionProfileAeadAes128Gcm } = require(weriftDir);
    const lines = execFileSync(tool, { maxBuffer: 16 << 20 }).toString().trim().split('\n').map(l => JSON.parse(l));
    assert.deepStrictEqual(lines.map(l => l.suite), ['AES_CM_128_HMAC_SHA1_80', 'AEAD_AES_128_GCM']);
    for (const line of lines) {
      const keyAndSalt = Buffer.from(line.inline, 'base64');
      const gcm = line.suite === 'AEAD_AES_128_GCM';
      const key = keyAndSalt.subarray(0, 16);
      const salt = keyAndSalt.subarray(16);
      assert.strictEqual(salt.length, gcm ? 12 : 14, line.suite);
      const newSession = () => new SrtpSession({
        keys: { localMasterKey: key, localMasterSalt: salt, remoteMasterKey: key, remoteMasterSalt: salt },
        profile: gcm ? ProtectionProfileAeadAes128Gcm : ProtectionProfileAes128CmHmacSha1_80,
      });
      // werift checks the tag: a changed byte is refused, the datagram as sent is not.
      const checker = newSession();
      const tampered = Buffer.from(line.datagrams[2].wire, 'hex');
      tampered[40] ^= 1;
      assert.throws(() => checker.decrypt(tampered), undefined, line.suite);
      assert.doesNotThrow(() => checker.decrypt(Buffer.from(line.datagrams[2].wire, 'hex')), line.suite);
      const session = newSession();
      let previous;
      for (const d of line.datagrams) {
        const plain = Buffer.from(d.plain, 'hex');
        const wire = Buffer.from(d.wire, 'hex');
        assert.strictEqual(wire[0], 0x80, line.suite);
        assert.strictEqual(wire[1], 0x7f, line.suite);
        assert.ok(wire.subarray(4, 12).equals(HEADER_TAIL), line.suite);
        const sequence = wire.readUInt16BE(2);
        if (previous !== undefined) assert.strictEqual(sequence, (previous + 1) & 0xffff, line.suite);
        previous = sequence;
        // Nothing of the datagram in the clear (beyond its first bytes by chance).
        if (plain.length >= 16) assert.strictEqual(wire.indexOf(plain.subarray(0, 16)), -1, line.suite);
        const out = session.decrypt(wire);
        assert.ok(out.subarray(0, 12).equals(wire.subarray(0, 12)), line.suite);
        assert.ok(out.subarray(12).equals(plain), `${line.suite}: ${plain.length} bytes`);
      }
      const media = session.decrypt(Buffer.from(line.media.wire, 'hex'));
      assert.ok(media.equals(Buffer.from(line.media.plain, 'hex')), line.suite);
    }
  });
