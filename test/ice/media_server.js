// The media server's side of our ICE checks, ICE-lite on the npm `stun` package: it checks MESSAGE-INTEGRITY
// and FINGERPRINT of every binding request, records the attributes and tagged values it gets, and answers
// under the test's control with switch acknowledgements (tag 1), exit-address changes (tag 3) and the clock
// exchange (tags 5 and 7), late when asked. Datagrams that are not STUN are echoed on the current media path.
'use strict';
const dgram = require('node:dgram');
const stun = require('../peers/node_modules/stun');

const c = stun.constants;
const TAGGED = 0x8022;
const NAMES = {
  [c.STUN_ATTR_USERNAME]: 'USERNAME', 0xff00: 'RETRANSMIT-COUNT', 0xc057: 'NETWORK-INFO',
  0x802a: 'ICE-CONTROLLING', 0x8029: 'ICE-CONTROLLED', 0x0025: 'USE-CANDIDATE', 0xc001: 'NOMINATION',
  0x0024: 'PRIORITY', 0x0008: 'MESSAGE-INTEGRITY', 0x8028: 'FINGERPRINT', 0xc058: 'LAST-ICE-CHECK-RECEIVED',
};

function isStun(buf) {
  return buf.length >= 20 && (buf[0] & 0xc0) === 0 && buf.readUInt32BE(4) === 0x2112a442;
}

// The attributes of a message in wire order: names, tagged values as "tag<N>=<value>".
function describe(msg) {
  const out = [];
  const tags = {};
  for (const attr of msg) {
    if (attr.type === TAGGED) {
      const v = attr.value;
      if (v.length !== 8) { out.push('SOFTWARE'); continue; }
      const tag = v.readUInt32BE(0);
      const value = v.readUInt32BE(4);
      out.push(`tag${tag}=${value}`);
      (tags[tag] = tags[tag] || []).push(value);
    } else if (attr.type === 0x0024 || attr.type === 0xc001 || attr.type === 0xff00) {
      const v = attr.value;
      const n = typeof v === 'number' ? v : v.readUInt32BE(0);
      out.push(attr.type === 0x0024 ? `PRIORITY/${n >>> 24}` : `${NAMES[attr.type]}=${n}`);
    } else {
      out.push(NAMES[attr.type] || `0x${attr.type.toString(16)}`);
    }
  }
  return { attrs: out, tags };
}

function tagged(tag, value) {
  const b = Buffer.alloc(8);
  b.writeUInt32BE(tag >>> 0, 0);
  b.writeUInt32BE(value >>> 0, 4);
  return b;
}

async function startMediaServer({ address = '127.0.0.1', port = 0, ufrag = 'srvUfrag', pwd = 'srvPassword0123456789abcd' } = {}) {
  const sock = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => {
    sock.once('error', reject);
    sock.bind(port, address, resolve);
  });
  const server = {
    address,
    port: sock.address().port,
    ufrag,
    pwd,
    checks: [],        // { from, attrs, tags } of every authenticated binding request
    rejected: 0,       // binding requests with a bad MESSAGE-INTEGRITY or FINGERPRINT
    data: [],          // { from, text } of the datagrams that are not STUN
    mediaPath: null,   // 'ip:port' the echo goes to
    clockOffsetMs: 0,  // the server's clock runs this far ahead of ours
    syncDelayMs: 0,    // a response with tag 5 leaves this long after it was stamped
    autoAck: true,     // a switch request is acknowledged at once
    software: false,   // responses carry SOFTWARE
    next: [],          // tagged values [tag, value] for the next response only
    syncPending: false,
    now() { return Date.now() + this.clockOffsetMs; },
    // The next response starts a clock exchange.
    startClock() { this.syncPending = true; },
    waitFor(pred, ms = 5000) {
      return new Promise((resolve, reject) => {
        const start = Date.now();
        const tick = () => {
          const found = pred(this);
          if (found) return resolve(found);
          if (Date.now() - start > ms) return reject(new Error('media server: timed out; checks ' + JSON.stringify(this.checks.slice(-5))));
          setTimeout(tick, 5);
        };
        tick();
      });
    },
    close() { return new Promise((resolve) => sock.close(resolve)); },
  };

  sock.on('message', (buf, rinfo) => {
    const from = `${rinfo.address}:${rinfo.port}`;
    if (!isStun(buf)) {
      server.data.push({ from, text: buf.toString() });
      if (server.mediaPath) {
        const [ip, p] = server.mediaPath.split(':');
        sock.send(buf, Number(p), ip);
      }
      return;
    }
    const received = server.now();
    let msg;
    try {
      msg = stun.decode(buf);
    } catch (e) {
      server.rejected++;
      return;
    }
    if (msg.type !== c.STUN_BINDING_REQUEST) return;
    if (!stun.validateFingerprint(msg) || !stun.validateMessageIntegrity(msg, pwd)) {
      server.rejected++;
      return;
    }
    const record = { from, ...describe(msg) };
    server.checks.push(record);
    if (!server.mediaPath) server.mediaPath = from;

    const res = stun.createMessage(c.STUN_BINDING_RESPONSE, msg.transactionId);
    res.addXorAddress(rinfo.address, rinfo.port);
    const add = (tag, value) => res.addAttribute(TAGGED, tagged(tag, value));
    if (server.autoAck && record.tags[0]) {
      add(1, record.tags[0][0]);
      server.mediaPath = from;
    }
    // Our answer to a delay request: when it arrived, on the server's clock.
    if (record.tags[6]) add(7, received % 2 ** 32);
    for (const [tag, value] of server.next) add(tag, value);
    server.next = [];
    let delay = 0;
    if (server.syncPending) {
      server.syncPending = false;
      add(5, server.now() % 2 ** 32);
      delay = server.syncDelayMs;
    }
    if (server.software) res.addAttribute(c.STUN_ATTR_SOFTWARE, 'media server counterpart');
    res.addMessageIntegrity(pwd);
    res.addFingerprint();
    const out = res.toBuffer();
    const send = () => sock.send(out, rinfo.port, rinfo.address);
    if (delay > 0) setTimeout(send, delay); else send();
  });
  return server;
}

module.exports = { startMediaServer, describe, isStun };
