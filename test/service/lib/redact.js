// Secrets never reach the service's event stream in clear: they are replaced by a short hash, so a test
// can still tell which value was sent (redactValue(expected) equals what it sees).
'use strict';
const crypto = require('crypto');

// Header names arrive in lower case.
const kSecretKeys = new Set(['token', 'zrtcToken', 'password', 'keyBase64', 'x-brisvel-token', 'pavo-token']);

function redactValue(value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return `redacted:${crypto.createHash('sha256').update(text === undefined ? '' : text).digest('hex').slice(0, 12)}`;
}

function redactSecrets(value) {
  if (Array.isArray(value)) return value.map(redactSecrets);
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) out[k] = kSecretKeys.has(k) ? redactValue(v) : redactSecrets(v);
  return out;
}

module.exports = { redactSecrets, redactValue, kSecretKeys };
