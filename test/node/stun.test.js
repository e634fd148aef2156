// Our STUN codec against the npm `stun` package, both ways: it decodes and validates the binding requests we
// write, and we validate the responses it writes.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const stun = require('../peers/node_modules/stun');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'stun', 'stun_tool');
const run = (...args) => execFileSync(tool, args, { encoding: 'utf8' });
const c = stun.constants;

test('npm stun decodes and validates our binding request', () => {
  const password = 'rGx3p7Qm9LkT2vWzYb8N4cDf';
  const packet = Buffer.from(run('request', 'remU:locU', password).trim(), 'hex');
  const msg = stun.decode(packet);
  assert.strictEqual(msg.type, c.STUN_BINDING_REQUEST);
  assert.strictEqual(msg.transactionId.toString(), '0123456789ab');
  assert.strictEqual(msg.getAttribute(c.STUN_ATTR_USERNAME).value.toString(), 'remU:locU');
  assert.strictEqual(msg.getAttribute(c.STUN_ATTR_PRIORITY).value, 0x6e7f1eff);
  assert.ok(msg.getAttribute(c.STUN_ATTR_USE_CANDIDATE));
  assert.ok(stun.validateFingerprint(msg));
  assert.ok(stun.validateMessageIntegrity(msg, password));
  assert.ok(!stun.validateMessageIntegrity(msg, password + 'x'));
  // A tampered copy fails the fingerprint.
  const bad = Buffer.from(packet);
  bad[30] ^= 1;
  assert.ok(!stun.validateFingerprint(stun.decode(bad)));
});

test('we validate a response written by npm stun', () => {
  const password = 'Zq8v2Hn5Rt1Kw9Lp3Xc7Bm6D';
  const res = stun.createMessage(c.STUN_BINDING_RESPONSE, Buffer.from('abcdefghijkl'));
  res.addXorAddress('127.0.0.1', 50123);
  res.addMessageIntegrity(password);
  res.addFingerprint();
  const hex = res.toBuffer().toString('hex');
  const out = run('check', hex, password);
  assert.match(out, /^integrity=1$/m);
  assert.match(out, /^fingerprint=1$/m);
  assert.match(out, /^parsed=1$/m);
  assert.match(out, new RegExp(`^type=${c.STUN_BINDING_RESPONSE}$`, 'm'));
  assert.match(out, /^xor_mapped=127\.0\.0\.1:50123$/m);
  assert.match(run('check', hex, 'wrong'), /^integrity=0$/m);
});
