// The room token an application makes from its own signing key: HMAC-SHA-256 over the compact JSON of
// {appId, appKey, roomId, timestamp, userId} (keys in this order), Base64 twice, then "+" → "*", "=" → "_"
// and "/" → "-".
'use strict';
const crypto = require('crypto');

function roomToken({ appId, appKey, roomId, userId, timestamp }, key) {
  const text = JSON.stringify({ appId, appKey, roomId, timestamp: Number(timestamp) || 0, userId });
  const once = crypto.createHmac('sha256', key).update(text).digest('base64');
  return Buffer.from(once).toString('base64').replace(/\+/g, '*').replace(/=/g, '_').replace(/\//g, '-');
}

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

module.exports = { roomToken, sameText };
