// The API gateway's signature: HMAC-SHA-256, under the deployment's key, over the values of every query
// parameter but "sign", joined by "&" in the byte order of the parameter names.
'use strict';
const crypto = require('crypto');

function byteOrder(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

// `query`: URLSearchParams; a name given twice counts with its first value.
function gatewaySignature(query, key) {
  const names = [...new Set(query.keys())].filter((n) => n !== 'sign').sort(byteOrder);
  const message = names.map((n) => query.get(n)).join('&');
  return crypto.createHmac('sha256', key || '').update(message).digest('hex');
}

// "none" (no signature), "ok" or "bad".
function checkGatewaySign(query, key) {
  if (!query.has('sign')) return 'none';
  const want = Buffer.from(gatewaySignature(query, key));
  const got = Buffer.from(query.get('sign'));
  return got.length === want.length && crypto.timingSafeEqual(got, want) ? 'ok' : 'bad';
}

module.exports = { gatewaySignature, checkGatewaySign };
