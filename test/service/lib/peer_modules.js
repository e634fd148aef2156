// The npm test peers live in test/peers; every Node stand-in loads them from there.
'use strict';
const path = require('path');

const modulesDir = path.join(__dirname, '..', '..', 'peers', 'node_modules');

function requirePeer(name) {
  return require(path.join(modulesDir, name));
}

module.exports = { requirePeer, modulesDir };
