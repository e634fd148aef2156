// The npm test peers live in test/peers; every Node stand-in loads them from there (werift with its DTLS record
// numbers mended: werift_record_numbers.js).
'use strict';
const path = require('path');

const modulesDir = path.join(__dirname, '..', '..', 'peers', 'node_modules');

function requirePeer(name) {
  const peer = require(path.join(modulesDir, name));
  if (name === 'werift') require('./werift_record_numbers').mendRecordNumbers(path.join(modulesDir, name));
  return peer;
}

module.exports = { requirePeer, modulesDir };
