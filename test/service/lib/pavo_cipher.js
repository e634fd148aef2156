// The monitoring service's body encoding: JSON text, gzip-compressed, AES-128-CBC under a 16-byte key
// given as Base64, sent as Base64. The IV is not sent: both ends derive it from the key, each signed key
// byte shifted right (arithmetically) by its index.
'use strict';
const crypto = require('crypto');
const zlib = require('zlib');

function keyOf(secretBase64) {
  const key = Buffer.from(String(secretBase64 || ''), 'base64');
  if (key.length !== 16) throw new Error('the key is not 16 bytes of Base64');
  return key;
}

function ivOf(key) {
  const iv = Buffer.alloc(key.length);
  for (let i = 0; i < key.length; i += 1) iv[i] = (((key[i] << 24) >> 24) >> (i % 32)) & 0xff;
  return iv;
}

// A request body as the client sends it: the JSON text, or throws (bad Base64, wrong key, not gzip).
function openRequest(text, secretBase64) {
  const body = String(text).trim();
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(body) || body.length % 4 !== 0) throw new Error('the body is not Base64');
  const key = keyOf(secretBase64);
  const decipher = crypto.createDecipheriv('aes-128-cbc', key, ivOf(key));
  const compressed = Buffer.concat([decipher.update(Buffer.from(body, 'base64')), decipher.final()]);
  return zlib.gunzipSync(compressed).toString('utf8');
}

// An answer as the client reads it: Base64 of the AES blocks of the plain text (answers are not gzip).
function sealAnswer(text, secretBase64) {
  const key = keyOf(secretBase64);
  const cipher = crypto.createCipheriv('aes-128-cbc', key, ivOf(key));
  return Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final()]).toString('base64');
}

// What a client sends (for tests of the service itself).
function sealRequest(text, secretBase64) {
  const key = keyOf(secretBase64);
  const cipher = crypto.createCipheriv('aes-128-cbc', key, ivOf(key));
  return Buffer.concat([cipher.update(zlib.gzipSync(Buffer.from(text, 'utf8'))), cipher.final()]).toString('base64');
}

function openAnswer(text, secretBase64) {
  const key = keyOf(secretBase64);
  const decipher = crypto.createDecipheriv('aes-128-cbc', key, ivOf(key));
  return Buffer.concat([decipher.update(Buffer.from(text, 'base64')), decipher.final()]).toString('utf8');
}

module.exports = { openRequest, sealAnswer, sealRequest, openAnswer, ivOf };
