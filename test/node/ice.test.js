// Our ICE transport channel (test/ice/ice_tool) against real peers on loopback: the npm `stun` package as an
// ICE-lite peer that validates our checks and as a STUN server, and werift's ICE agent in lite mode.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const dgram = require('node:dgram');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const stun = require('../peers/node_modules/stun');
const { Connection: WeriftIce } = require('../peers/node_modules/werift');

const buildDir = process.env.BRISVEL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const tool = path.join(buildDir, 'test', 'ice', 'ice_tool');
const c = stun.constants;

function startTool(args) {
  const proc = spawn(tool, args, { stdio: ['pipe', 'pipe', 'ignore'] });
  const events = [];
  const waiters = [];
  readline.createInterface({ input: proc.stdout }).on('line', (line) => {
    const ev = JSON.parse(line);
    events.push(ev);
    for (const w of [...waiters]) {
      if (w.pred(ev)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(ev);
      }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    events,
    send: (line) => proc.stdin.write(line + '\n'),
    wait(pred, ms = 5000) {
      const found = events.find(pred);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('timed out; events: ' + JSON.stringify(events))), ms);
        waiters.push({ pred, resolve: (ev) => { clearTimeout(timer); resolve(ev); } });
      });
    },
    async close() {
      proc.stdin.end('quit\n');
      return exited;
    },
  };
}

async function udpSocket() {
  const sock = dgram.createSocket('udp4');
  await new Promise((resolve) => sock.bind(0, '127.0.0.1', resolve));
  return sock;
}

function until(pred, ms = 5000) {
  return new Promise((resolve, reject) => {
    const start = Date.now();
    const tick = () => {
      if (pred()) return resolve();
      if (Date.now() - start > ms) return reject(new Error('condition not met'));
      setTimeout(tick, 5);
    };
    tick();
  });
}

const isStun = (buf) => buf.length >= 20 && (buf[0] & 0xc0) === 0;

// FINGERPRINT checked on the raw bytes (RFC 5389 section 15.5): the `stun` package validates a re-encoded copy,
// which differs from the wire form for error responses (see rawErrorCode).
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let v = n;
  for (let k = 0; k < 8; ++k) v = v & 1 ? 0xedb88320 ^ (v >>> 1) : v >>> 1;
  return v >>> 0;
});
function rawFingerprintOk(buf) {
  if (buf.length < 28 || buf.readUInt16BE(buf.length - 8) !== c.STUN_ATTR_FINGERPRINT) return false;
  let crc = 0xffffffff;
  for (let i = 0; i < buf.length - 8; ++i) crc = crcTable[(crc ^ buf[i]) & 0xff] ^ (crc >>> 8);
  return ((crc ^ 0xffffffff ^ 0x5354554e) >>> 0) === buf.readUInt32BE(buf.length - 4);
}

// ERROR-CODE read from the raw bytes: the `stun` package decodes the class and number as class * (number + 100).
function rawErrorCode(buf) {
  for (let off = 20; off + 4 <= buf.length;) {
    const type = buf.readUInt16BE(off);
    const len = buf.readUInt16BE(off + 2);
    if (type === c.STUN_ATTR_ERROR_CODE) return (buf[off + 6] & 7) * 100 + buf[off + 7];
    off += 4 + Math.ceil(len / 4) * 4;
  }
  return -1;
}

test('npm stun as an ICE-lite peer validates our checks; bad STUN is answered per RFC 5389', async () => {
  const nodeUfrag = 'nodeLiteU';
  const nodePwd = 'nodeLitePassword01234567';
  const sock = await udpSocket();
  const port = sock.address().port;
  const checks = [];
  const data = [];
  sock.on('message', (buf, rinfo) => {
    if (!isStun(buf)) {
      data.push(buf.toString());
      return;
    }
    const msg = stun.decode(buf);
    checks.push(msg);
    if (msg.type !== c.STUN_BINDING_REQUEST) return;
    if (!stun.validateFingerprint(msg) || !stun.validateMessageIntegrity(msg, nodePwd)) return;
    const res = stun.createMessage(c.STUN_BINDING_RESPONSE, msg.transactionId);
    res.addXorAddress(rinfo.address, rinfo.port);
    res.addMessageIntegrity(nodePwd);
    res.addFingerprint();
    sock.send(res.toBuffer(), rinfo.port, rinfo.address);
  });

  const t = startTool(['--controlling', '--remote-lite']);
  try {
    const params = await t.wait((e) => e.ev === 'params');
    const cand = await t.wait((e) => e.ev === 'candidate');
    assert.strictEqual(cand.ip, '127.0.0.1');
    t.send(`remote ${nodeUfrag} ${nodePwd}`);
    t.send(`cand 127.0.0.1 ${port} 2130706431`);
    const w = await t.wait((e) => e.ev === 'writable' && e.writable);
    assert.strictEqual(w.remote, `127.0.0.1:${port}`);
    await t.wait((e) => e.ev === 'nominated');

    assert.ok(checks.length > 0);
    for (const msg of checks) {
      assert.strictEqual(msg.type, c.STUN_BINDING_REQUEST);
      assert.ok(stun.validateFingerprint(msg), 'FINGERPRINT');
      assert.ok(stun.validateMessageIntegrity(msg, nodePwd), 'MESSAGE-INTEGRITY');
      assert.ok(!stun.validateMessageIntegrity(msg, nodePwd + 'x'));
      assert.strictEqual(msg.getAttribute(c.STUN_ATTR_USERNAME).value.toString(), `${nodeUfrag}:${params.ufrag}`);
      assert.ok(msg.getAttribute(c.STUN_ATTR_ICE_CONTROLLING), 'ICE-CONTROLLING');
      assert.ok(!msg.getAttribute(c.STUN_ATTR_ICE_CONTROLLED));
      assert.ok(msg.getAttribute(c.STUN_ATTR_PRIORITY).value >>> 24 === 110, 'peer-reflexive type preference');
    }
    assert.ok(checks.some((m) => m.getAttribute(c.STUN_ATTR_USE_CANDIDATE)), 'nominated with USE-CANDIDATE');

    t.send('send hello-lite');
    await until(() => data.includes('hello-lite'));
    sock.send('from-node', cand.port, '127.0.0.1');
    await t.wait((e) => e.ev === 'data' && e.text === 'from-node');

    // A stranger writes to our socket.
    const rogue = await udpSocket();
    const answers = [];
    rogue.on('message', (buf) => answers.push(buf));
    const wrongPwd = stun.createMessage(c.STUN_BINDING_REQUEST, Buffer.from('rogue-req-01'));
    wrongPwd.addAttribute(c.STUN_ATTR_USERNAME, `${params.ufrag}:rogue`);
    wrongPwd.addAttribute(c.STUN_ATTR_PRIORITY, 12345);
    wrongPwd.addMessageIntegrity('not-the-password');
    wrongPwd.addFingerprint();
    const noAuth = stun.createMessage(c.STUN_BINDING_REQUEST, Buffer.from('rogue-req-02'));
    noAuth.addFingerprint();
    const send = (buf) => rogue.send(buf, cand.port, '127.0.0.1');
    send(wrongPwd.toBuffer());
    await until(() => answers.length === 1);
    send(noAuth.toBuffer());
    await until(() => answers.length === 2);
    send(Buffer.from([0x00, 0x01, 0x00]));                     // truncated header
    send(Buffer.concat([noAuth.toBuffer(), Buffer.from([1])]));  // length that does not match
    const noFingerprint = stun.createMessage(c.STUN_BINDING_REQUEST, Buffer.from('rogue-req-03'));
    send(noFingerprint.toBuffer());
    await new Promise((r) => setTimeout(r, 200));
    assert.strictEqual(answers.length, 2, 'only well-formed requests are answered');
    const expected = [
      { id: 'rogue-req-01', code: 401 },
      { id: 'rogue-req-02', code: 400 },
    ];
    for (let i = 0; i < 2; ++i) {
      const res = stun.decode(answers[i]);
      assert.strictEqual(res.type, c.STUN_BINDING_ERROR_RESPONSE);
      assert.strictEqual(res.transactionId.toString(), expected[i].id);
      assert.strictEqual(rawErrorCode(answers[i]), expected[i].code);
      assert.ok(rawFingerprintOk(answers[i]));
      assert.ok(!res.getAttribute(c.STUN_ATTR_MESSAGE_INTEGRITY), 'no integrity on 400/401');
    }
    rogue.close();

    t.send('send still-here');
    await until(() => data.includes('still-here'));
  } finally {
    const { code, signal } = await t.close();
    sock.close();
    assert.strictEqual(signal, null);
    assert.strictEqual(code, 0);
  }
});

for (const shared of [true, false]) {
  test(`npm stun server gives our port its server-reflexive address (${shared ? 'shared' : 'own'} socket)`, async () => {
    const sock = await udpSocket();
    const server = stun.createServer({ type: 'udp4', socket: sock });
    const requests = [];
    server.on(c.STUN_EVENT_BINDING_REQUEST, (req, rinfo) => {
      requests.push({ req, rinfo });
      const res = stun.createMessage(c.STUN_BINDING_RESPONSE, req.transactionId);
      res.addXorAddress(rinfo.address, rinfo.port);
      res.addFingerprint();
      server.send(res, rinfo.port, rinfo.address);
    });
    const args = ['--stun', `127.0.0.1:${sock.address().port}`];
    if (!shared) args.push('--no-shared-socket');
    const t = startTool(args);
    try {
      await t.wait((e) => e.ev === 'gathered');
      assert.ok(requests.length >= 1);
      assert.ok(stun.validateFingerprint(requests[0].req));
      const cands = t.events.filter((e) => e.ev === 'candidate');
      const host = cands.find((e) => e.type === 'local');
      const srflx = cands.find((e) => e.type === 'stun');
      assert.ok(host);
      if (shared) {
        // No NAT on loopback: the mapped address is the host candidate itself, so it is not repeated.
        assert.strictEqual(srflx, undefined);
        assert.strictEqual(requests[0].rinfo.port, host.port);
      } else {
        assert.ok(srflx, JSON.stringify(cands));
        assert.strictEqual(srflx.ip, '127.0.0.1');
        assert.strictEqual(srflx.port, requests[0].rinfo.port);
        assert.strictEqual(srflx.related, `127.0.0.1:${srflx.port}`);
        assert.ok(srflx.priority < host.priority);
        assert.strictEqual(srflx.priority >>> 24, 100);
      }
    } finally {
      await t.close();
      server.close();
      sock.close();  // the server leaves a socket it was given open
    }
  });
}

test('our controlling channel connects to werift in ICE-lite mode', async () => {
  const lite = new WeriftIce(false, { iceLite: true, additionalHostAddresses: ['127.0.0.1'], useIpv6: false });
  const t = startTool(['--controlling', '--remote-lite']);
  try {
    await lite.gatherCandidates();
    const liteCands = lite.localCandidates.filter((x) => x.host === '127.0.0.1' && x.transport.toLowerCase() === 'udp');
    assert.ok(liteCands.length > 0);
    const params = await t.wait((e) => e.ev === 'params');
    lite.setRemoteParams({ iceLite: false, usernameFragment: params.ufrag, password: params.pwd });
    t.send(`remote ${lite.localUsername} ${lite.localPassword}`);
    for (const x of liteCands) t.send(`cand ${x.host} ${x.port} ${x.priority}`);
    const connected = lite.connect();
    const w = await t.wait((e) => e.ev === 'writable' && e.writable, 10000);
    assert.ok(liteCands.some((x) => w.remote === `127.0.0.1:${x.port}`));
    await t.wait((e) => e.ev === 'nominated', 10000);
    await Promise.race([connected, new Promise((_, reject) => setTimeout(() => reject(new Error('werift connect')), 10000))]);

    const got = [];
    lite.onData.subscribe((d) => got.push(d.toString()));
    t.send('send to-werift');
    await until(() => got.includes('to-werift'));
    await lite.send(Buffer.from('to-tool'));
    await t.wait((e) => e.ev === 'data' && e.text === 'to-tool');
  } finally {
    await t.close();
    await lite.close();
  }
});
