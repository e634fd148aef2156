// The local test service (test/service/) on loopback: started by one command, it listens on 127.0.0.1 only,
// checks the gateway signature, joins users by the socket.io road (socket.io-client) and the data-channel
// road (werift), connects their transports, and obeys the scripting commands.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const dgram = require('node:dgram');
const stun = require('../peers/node_modules/stun');
const WebSocket = require('../peers/node_modules/ws');
const { startService } = require('../service/lib/service_process');
const crypto = require('node:crypto');
const { signQuery, httpsJson, sioUser, dcUser, clientTransport, connectTransport } = require('./service_users');

const kSignKey = 'fedcba9876543210fedcba9876543210';
const userQuery = (userId, room, extra = {}) => ({ token: `token-${userId}`, userId, userRoomId: room,
  nickName: `${userId}-nick`, appId: 'app-1', ...extra });

async function withService(args, body) {
  const svc = await startService(['--sign-key', kSignKey, ...args]);
  try {
    await body(svc);
  } finally {
    await svc.close();
  }
}

// The local addresses of the process's sockets, from /proc: "127.0.0.1:port" for IPv4, "[hex]:port" else.
function socketAddresses(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch (e) { continue; }
    const m = target.match(/^socket:\[(\d+)\]$/);
    if (m) inodes.add(m[1]);
  }
  const found = [];
  for (const table of ['tcp', 'tcp6', 'udp', 'udp6']) {
    const lines = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8').trim().split('\n').slice(1);
    for (const line of lines) {
      const f = line.trim().split(/\s+/);
      if (!inodes.has(f[9])) continue;
      const [hex, port] = f[1].split(':');
      const ip = hex.length === 8 ? hex.match(/../g).reverse().map((b) => parseInt(b, 16)).join('.') : `[${hex}]`;
      // Established TCP links (state 01) are the peers' connections, not listening sockets.
      found.push({ table, address: `${ip}:${parseInt(port, 16)}`, state: f[3] });
    }
  }
  return found;
}

test('starts with one command, listens on 127.0.0.1 only and ends when its input ends', async () => {
  const svc = await startService(['--sign-key', kSignKey]);
  assert.match(svc.origin, /^https:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(fs.readFileSync(svc.caFile, 'utf8').includes('BEGIN CERTIFICATE'));
  const user = sioUser(svc, userQuery('lo', 'room-lo'));
  await user.next('ZRTC:Client:Connect');
  const t = await user.request('ZRTC:Signal:CreateWebRtcTransport', { forceTcp: false, producing: true, consuming: false });
  assert.strictEqual(t.status, 1);
  // UDP, and the listening TCP candidate (ICE-TCP), both on loopback.
  assert.deepStrictEqual(t.data.iceCandidates.map((c) => `${c.protocol} ${c.ip}`), ['udp 127.0.0.1', 'tcp 127.0.0.1']);
  const sockets = socketAddresses(svc.proc.pid);
  assert.ok(sockets.some((s) => s.table === 'udp'), JSON.stringify(sockets));
  assert.ok(sockets.some((s) => s.table === 'tcp' && s.address.endsWith(`:${t.data.iceCandidates[1].port}`)),
    JSON.stringify(sockets));
  for (const s of sockets) assert.match(s.address, /^127\.0\.0\.1:\d+$/, JSON.stringify(sockets));
  user.close();
  assert.deepStrictEqual(await svc.close(), { code: 0, signal: null });
  assert.ok(!fs.existsSync(svc.caFile), 'its own state folder is removed');
});

test('ends on SIGTERM', async () => {
  const svc = await startService([]);
  svc.proc.kill('SIGTERM');
  assert.deepStrictEqual(await svc.exited, { code: 0, signal: null });
});

test('gateway endpoints need the signature', async () => {
  await withService([], async (svc) => {
    const good = signQuery({ appId: 'app-1', roomId: '0', userId: 'u', userRoomId: 'r', peerId: '0', accessType: '2' },
      kSignKey, 'zrtc_api.describeEdgeAccessInfo');
    const tampered = new URLSearchParams(good);
    tampered.set('userId', 'someone-else');
    const otherKey = signQuery({ appId: 'app-1' }, '0'.repeat(32), 'zrtc_api.describeEdgeAccessInfo');
    const unsigned = new URLSearchParams({ appId: 'app-1' });
    const cases = [
      { name: 'signed', path: `/v1/describeEdgeAccessInfo?${good}`, status: 200, sign: 'ok' },
      { name: 'a value changed after signing', path: `/v1/describeEdgeAccessInfo?${tampered}`, status: 403, sign: 'bad' },
      { name: 'another key', path: `/v1/describeEdgeAccessInfo?${otherKey}`, status: 403, sign: 'bad' },
      { name: 'no signature', path: `/v1/describeEdgeAccessInfo?${unsigned}`, status: 403, sign: 'none' },
      { name: 'access without signature', path: '/v1/getZrtcAccessSdp?zrtcToken=x', method: 'POST', body: {},
        status: 403, sign: 'none' },
      { name: 'unknown endpoint', path: `/v1/nothing?${good}`, status: 404, sign: 'ok' },
    ];
    for (const c of cases) {
      const from = svc.events.length;
      const r = await httpsJson(svc, c.method || 'GET', c.path, c.body);
      assert.strictEqual(r.status, c.status, c.name);
      const seen = await svc.wait((e) => e.ev === 'http', 5000, from);
      assert.strictEqual(seen.sign, c.sign, c.name);
      if (c.status === 403) assert.deepStrictEqual(r.body.error, { status: '403', message: 'bad signature' }, c.name);
    }
    const r = await httpsJson(svc, 'GET', `/v1/describeEdgeAccessInfo?${good}`);
    assert.deepStrictEqual(r.body.result, { protocol: 'https', domain: `127.0.0.1:${svc.port}`, cityCode: '0',
      extranetIp: '127.0.0.1' });
  });
});

test('socket.io road: connect answer, join answers, users joining and leaving', async () => {
  await withService([], async (svc) => {
    const alice = sioUser(svc, userQuery('alice', 'room-a'));
    const connect = await alice.next('ZRTC:Client:Connect');
    assert.deepStrictEqual(Object.keys(connect).sort(), ['connectResult', 'isReconnected', 'peerId', 'sRoomId', 'sid']);
    assert.strictEqual(connect.connectResult, true);
    assert.strictEqual(connect.isReconnected, false);
    const caps = await alice.request('ZRTC:Signal:GetRtpCapabilities', { sdkVersion: '1', deviceType: 'node' });
    assert.strictEqual(caps.status, 1);
    assert.deepStrictEqual(caps.data.rtpCapabilities.codecs.map((c) => c.mimeType),
      ['audio/opus', 'audio/rtx', 'video/VP8', 'video/rtx', 'video/H264', 'video/rtx']);
    const joinBody = { device: { deviceType: 'node' }, controlVersion: 1, sdkCapabilities: { v: '1', cs: { 3: [0], 5: [0] } } };
    const aliceJoin = await alice.request('ZRTC:Signal:JoinRoom', joinBody);
    assert.deepStrictEqual(aliceJoin, { status: 1, msg: '', data: { peers: [], streamInfos: [], dataStreamInfos: [],
      videoSubMode: 1, videoSubModePeerLimit: -1, sdkCapabilities: { v: '1', cs: { 3: [0], 5: [0] } } } });

    const bob = sioUser(svc, userQuery('bob', 'room-a'));
    const bobConnect = await bob.next('ZRTC:Client:Connect');
    assert.strictEqual(bobConnect.sRoomId, connect.sRoomId);
    assert.notStrictEqual(bobConnect.peerId, connect.peerId);
    const bobJoin = await bob.request('ZRTC:Signal:JoinRoom', { device: {}, sdkCapabilities: { v: '1', cs: { 3: [0] } } });
    assert.deepStrictEqual(bobJoin.data.peers, [{ peerId: connect.peerId, userId: 'alice', nickName: 'alice-nick' }]);
    // H.265 decoding (3) both have; H.264 SVC (5) only alice.
    assert.deepStrictEqual(bobJoin.data.sdkCapabilities, { v: '1', cs: { 3: [0], 5: [] } });
    assert.deepStrictEqual(await alice.next('ZRTC:Client:UserJoinRoom'),
      { peerId: bobConnect.peerId, userId: 'bob', nickName: 'bob-nick' });

    // The body is recorded as it came; the token of the connect is not in clear.
    const recorded = (await svc.command({ cmd: 'requests', name: 'ZRTC:Signal:JoinRoom', user: 'alice' })).requests;
    assert.deepStrictEqual(recorded.map((r) => r.body), [{ ...joinBody, requestId: 'sio-2' }]);
    const connects = (await svc.command({ cmd: 'requests', name: 'connect', user: 'alice' })).requests;
    assert.match(connects[0].query.token, /^redacted:[0-9a-f]{12}$/);
    assert.ok(!JSON.stringify(svc.events).includes('token-alice'));

    assert.deepStrictEqual(await bob.request('ZRTC:Signal:LeaveRoom', { roomId: connect.sRoomId, peerId: bobConnect.peerId }),
      { status: 1, data: {}, msg: '' });
    assert.deepStrictEqual(await alice.next('ZRTC:Client:UserLeaveRoom'), { peerId: bobConnect.peerId, userId: 'bob' });
    // A leave naming another peer is refused.
    const wrong = await alice.request('ZRTC:Signal:LeaveRoom', { roomId: connect.sRoomId, peerId: bobConnect.peerId });
    assert.strictEqual(wrong.status, 2);
    alice.close();
    bob.close();
  });
});

test('socket.io road: a connect without a token gets a certification error on the default namespace', async () => {
  await withService([], async (svc) => {
    const url = `wss://127.0.0.1:${svc.port}/socket.io/?EIO=4&transport=websocket&userId=u&userRoomId=r`;
    const ws = new WebSocket(url, { ca: fs.readFileSync(svc.caFile) });
    const frames = [];
    ws.on('message', (d) => {
      const f = String(d);
      frames.push(f);
      if (f[0] === '0') ws.send('40/client,');
    });
    await new Promise((resolve) => ws.on('close', resolve));
    assert.ok(frames.includes('44"{\\"msg\\":\\"no token\\"}"'), JSON.stringify(frames));
    assert.ok(!frames.some((f) => f.startsWith('42/client,["ZRTC:Client:Connect"')));
    await svc.wait((e) => e.ev === 'refused' && e.reason === 'no token');
  });
});

test('socket.io road: the client may drive the heartbeat with its own pings', async () => {
  await withService(['--ping-interval', '150', '--ping-timeout', '150'], async (svc) => {
    const open = (pingEveryMs) => new Promise((resolve) => {
      const ws = new WebSocket(`wss://127.0.0.1:${svc.port}/socket.io/?EIO=4&transport=websocket`,
        { ca: fs.readFileSync(svc.caFile) });
      const got = [];
      let timer = null;
      ws.on('open', () => { if (pingEveryMs) timer = setInterval(() => ws.send('2'), pingEveryMs); });
      ws.on('message', (d) => got.push(String(d)));
      ws.on('close', () => { clearInterval(timer); resolve({ closedAt: Date.now(), got }); });
      setTimeout(() => { clearInterval(timer); ws.close(); }, 1200);
    });
    const t0 = Date.now();
    const [pinging, silent] = await Promise.all([open(100), open(0)]);
    assert.ok(pinging.closedAt - t0 >= 1100, 'a pinging client stays');
    assert.ok(pinging.got.filter((f) => f === '3').length >= 5, JSON.stringify(pinging.got));
    assert.ok(silent.closedAt - t0 < 1000, 'a client that neither pings nor answers is dropped');
    // socket.io-client answers the server's pings and stays too.
    const user = sioUser(svc, userQuery('carol', 'room-h'));
    await user.next('ZRTC:Client:Connect');
    await new Promise((r) => setTimeout(r, 800));
    assert.strictEqual(user.socket.connected, true);
    user.close();
  });
});

test('scripting: delay, fail and silence requests; push; drop and close links', async () => {
  await withService(['--linger-ms', '100'], async (svc) => {
    const dave = sioUser(svc, userQuery('dave', 'room-s'));
    const eve = sioUser(svc, userQuery('eve', 'room-s'));
    await dave.next('ZRTC:Client:Connect');
    await eve.next('ZRTC:Client:Connect');
    await dave.request('ZRTC:Signal:JoinRoom', { device: {} });
    await eve.request('ZRTC:Signal:JoinRoom', { device: {} });

    await svc.command({ cmd: 'rule', name: 'ZRTC:Signal:GetRtpCapabilities', action: 'fail', status: 5, msg: 'no router', times: 1 });
    assert.deepStrictEqual(await dave.request('ZRTC:Signal:GetRtpCapabilities'), { status: 5, data: null, msg: 'no router' });
    assert.strictEqual((await dave.request('ZRTC:Signal:GetRtpCapabilities')).status, 1, 'the rule was used up');

    await svc.command({ cmd: 'rule', name: 'ZRTC:Signal:GetRtpCapabilities', action: 'delay', ms: 300, user: 'dave', times: 1 });
    let t0 = Date.now();
    assert.strictEqual((await eve.request('ZRTC:Signal:GetRtpCapabilities')).status, 1);
    assert.ok(Date.now() - t0 < 250, 'the rule is for dave only');
    t0 = Date.now();
    assert.strictEqual((await dave.request('ZRTC:Signal:GetRtpCapabilities')).status, 1);
    assert.ok(Date.now() - t0 >= 300);

    await svc.command({ cmd: 'rule', name: 'ZRTC:Signal:JoinRoom', action: 'silent' });
    await assert.rejects(dave.request('ZRTC:Signal:JoinRoom', { device: {} }, 500));
    await svc.command({ cmd: 'clearRules' });

    assert.strictEqual((await svc.command({ cmd: 'notify', user: 'eve', name: 'ZRTC:Client:Hello', data: { n: 1 } })).sent, 1);
    assert.deepStrictEqual(await eve.next('ZRTC:Client:Hello'), { n: 1 });
    assert.strictEqual((await svc.command({ cmd: 'notify', room: 'room-s', name: 'ZRTC:Client:All', data: { n: 2 } })).sent, 2);
    assert.deepStrictEqual(await dave.next('ZRTC:Client:All'), { n: 2 });
    assert.deepStrictEqual(await eve.next('ZRTC:Client:All'), { n: 2 });

    await svc.command({ cmd: 'closeByServer', user: 'eve' });
    assert.strictEqual(await eve.next('disconnect'), 'io server disconnect');
    await svc.command({ cmd: 'drop', user: 'dave' });
    assert.strictEqual(await dave.next('disconnect'), 'transport close');
    const close = await svc.wait((e) => e.ev === 'link' && e.state === 'close' && e.user === 'dave');
    assert.strictEqual(close.road, 'sio');
    // After the linger the dropped peer leaves its room.
    await svc.wait((e) => e.ev === 'left' && e.user === 'dave' && e.why === 'link lost');
    const failed = await svc.command({ cmd: 'drop', user: 'dave' }).catch((e) => e.message);
    assert.strictEqual(failed, 'drop: the peer has no link');
    dave.close();
    eve.close();
  });
});

test('scripting the connect: requests before the connect answer, refused connects by both roads', async () => {
  await withService([], async (svc) => {
    await svc.command({ cmd: 'rule', name: 'ZRTC:Client:Connect', action: 'delay', ms: 400, times: 1 });
    const jay = sioUser(svc, userQuery('jay', 'room-c'));
    await new Promise((resolve) => jay.socket.on('connect', resolve));
    // The namespace is connected, the connect answer not yet sent: nothing is answered as if connected.
    assert.deepStrictEqual(await jay.request('ZRTC:Signal:GetRtpCapabilities'), { status: -1, data: null, msg: 'not connected' });
    assert.strictEqual((await jay.next('ZRTC:Client:Connect')).connectResult, true);
    assert.strictEqual((await jay.request('ZRTC:Signal:GetRtpCapabilities')).status, 1);

    // The namespace CONNECT itself held back while the link is open.
    await svc.command({ cmd: 'rule', name: '/client', action: 'delay', ms: 400, times: 1 });
    const ws = new WebSocket(`wss://127.0.0.1:${svc.port}/socket.io/?EIO=4&transport=websocket&token=t&userId=ned&userRoomId=room-c`,
      { ca: fs.readFileSync(svc.caFile) });
    let sentAt = 0;
    const connectedAfter = await new Promise((resolve) => ws.on('message', (d) => {
      const f = String(d);
      if (f[0] === '0') { sentAt = Date.now(); ws.send('40/client,'); }
      if (f.startsWith('40/client,')) resolve(Date.now() - sentAt);
    }));
    assert.ok(connectedAfter >= 400, `${connectedAfter} ms`);
    ws.close();

    await svc.command({ cmd: 'rule', name: 'ZRTC:Client:Connect', action: 'reply', times: 1,
      data: { rtpCapabilities: { codecs: [] }, connectResult: null } });
    const ola = sioUser(svc, userQuery('ola', 'room-c'));
    const merged = await ola.next('ZRTC:Client:Connect');
    assert.deepStrictEqual(merged.rtpCapabilities, { codecs: [] });
    assert.ok(!('connectResult' in merged));
    assert.strictEqual(merged.peerId, '3');
    ola.close();

    await svc.command({ cmd: 'rule', name: 'ZRTC:Client:Connect', action: 'fail', times: 2 });
    const kay = sioUser(svc, userQuery('kay', 'room-c'));
    assert.strictEqual((await kay.next('ZRTC:Client:Connect')).connectResult, false);
    const dcQuery = { zrtcToken: 'token-lee', userId: 'lee', userRoomId: 'room-c' };
    const lee = await dcUser(svc, dcQuery, { signKey: kSignKey });
    assert.deepStrictEqual(lee.access.body, { result: { data: { connectResult: false } } });
    lee.close();

    await svc.command({ cmd: 'rule', name: '/v1/getZrtcAccessSdp', action: 'fail', httpStatus: 500, body: { boom: 1 }, times: 1 });
    const mae = await dcUser(svc, dcQuery, { signKey: kSignKey });
    assert.strictEqual(mae.access.status, 500);
    assert.deepStrictEqual(mae.access.body, { boom: 1 });
    mae.close();
    jay.close();
    kay.close();
  });
});

test('socket.io road: a reconnect naming its session resumes it; a new connect replaces the old one', async () => {
  await withService(['--linger-ms', '3000'], async (svc) => {
    const first = sioUser(svc, userQuery('fay', 'room-r'));
    const connect = await first.next('ZRTC:Client:Connect');
    await first.request('ZRTC:Signal:JoinRoom', { device: {} });
    await svc.command({ cmd: 'drop', user: 'fay' });
    await first.next('disconnect');
    const again = sioUser(svc, userQuery('fay', 'room-r', { reconn: '1', hsid: connect.sid }));
    const resumed = await again.next('ZRTC:Client:Connect');
    assert.strictEqual(resumed.isReconnected, true);
    assert.strictEqual(resumed.peerId, connect.peerId);
    assert.notStrictEqual(resumed.sid, connect.sid);
    const state = (await svc.command({ cmd: 'state' })).rooms[0].peers[0];
    assert.strictEqual(state.joined, true, 'still in the room');

    const other = sioUser(svc, userQuery('fay', 'room-r'));
    const fresh = await other.next('ZRTC:Client:Connect');
    assert.strictEqual(fresh.isReconnected, false);
    assert.strictEqual(fresh.peerId, connect.peerId, 'a user keeps its peer id in a room');
    assert.strictEqual(await again.next('disconnect'), 'transport close');
    first.close();
    again.close();
    other.close();
  });
});

for (const brotli of [false, true]) {
  test(`data-channel road (${brotli ? 'Brotli' : 'gzip'}): access, join with transports, notifications`, async () => {
    await withService([], async (svc) => {
      const query = { zrtcToken: 'token-gus', userId: 'gus', userRoomId: 'room-d', appId: 'app-1' };
      const gus = await dcUser(svc, query, { brotli, signKey: kSignKey, c2pData: '{"peerPriority":"3"}' });
      assert.strictEqual(gus.access.status, 200);
      const data = gus.access.body.result.data;
      assert.strictEqual(data.connectResult, true);
      assert.strictEqual(data.peerId, '1');
      assert.deepStrictEqual(data.sctpStreamParameters, { tmxSctp: 0, optimizeSctp: 0 });
      assert.match(data.sdp, /a=ice-lite/);
      const caps = await gus.request('ZRTC:Signal:GetRtpCapabilities', { sdkVersion: '1', deviceType: 'node' });
      assert.strictEqual(caps.status, 1);

      // The receive transport is the client's: its DTLS side comes with the join; the send transport is made
      // for it and connected later like any other.
      const client = await clientTransport();
      const join = await gus.request('ZRTC:Signal:JoinRoom', { device: {}, createSendTransport: 1,
        createRecvTransportInfo: { dtlsParameters: client.dtls, sctpCapabilities: { numStreams: { OS: 1024, MIS: 1024 } } } });
      assert.strictEqual(join.status, 1);
      assert.deepStrictEqual(Object.keys(join.data.recvTransportInfo).sort(),
        ['dtlsParameters', 'iceCandidates', 'iceParameters', 'id', 'sctpParameters']);
      // The room's audio channels: the same stream ids for every listener, consumers of its own.
      assert.deepStrictEqual(join.data.fixAudioConsumerList.map((c) => [c.streamId, c.kind]),
        [1, 2, 3].map((k) => [`${data.sRoomId}.0.1.0.${k}`, 'audio']));
      await client.connect(join.data.recvTransportInfo);
      await svc.wait((e) => e.ev === 'transport' && e.state === 'connected' && e.direction === 'recv');
      const send = await connectTransport(gus, join.data.sendTransportInfo);
      assert.deepStrictEqual(send.reply, { status: 1, data: {}, msg: '' });
      await svc.wait((e) => e.ev === 'transport' && e.state === 'connected' && e.direction === 'send');

      // A socket.io user in the same room sees the data-channel user and its priority data.
      const hal = sioUser(svc, userQuery('hal', 'room-d'));
      await hal.next('ZRTC:Client:Connect');
      const halJoin = await hal.request('ZRTC:Signal:JoinRoom', { device: {} });
      assert.deepStrictEqual(halJoin.data.peers, [{ peerId: '1', userId: 'gus', nickName: '', c2pData: '{"peerPriority":"3"}' }]);
      assert.deepStrictEqual(await gus.next('ZRTC:Client:UserJoinRoom'), { peerId: '2', userId: 'hal', nickName: 'hal-nick' });

      // Closed by the server: the leave notification, then the channel ends.
      await svc.command({ cmd: 'closeByServer', user: 'gus' });
      assert.deepStrictEqual(await gus.next('ZRTC:Client:LeaveRoomByServer'), {});
      await svc.wait((e) => e.ev === 'link' && e.state === 'close' && e.user === 'gus');
      hal.close();
      client.pc.close();
      send.pc.close();
      gus.close();
    });
  });
}

// The room token as an application makes it from its signing key, written out from its definition.
function roomToken(appId, appKey, roomId, userId, timestamp, key) {
  const text = `{"appId":"${appId}","appKey":"${appKey}","roomId":"${roomId}","timestamp":${timestamp},"userId":"${userId}"}`;
  const once = crypto.createHmac('sha256', key).update(text).digest('base64');
  return Buffer.from(once).toString('base64').replace(/\+/g, '*').replace(/=/g, '_').replace(/\//g, '-');
}

test('data-channel road: room tokens are checked when the service knows the signing key', async () => {
  await withService(['--app-key', 'key-of-app', '--token-key', 'signing-key'], async (svc) => {
    const good = roomToken('app-1', 'key-of-app', 'r', 'u', 1700000000123, 'signing-key');
    const ok = await dcUser(svc, { zrtcToken: good, appId: 'app-1', userId: 'u', userRoomId: 'r', timestamp: '1700000000123' },
      { signKey: kSignKey });
    assert.strictEqual(ok.access.status, 200);
    ok.close();
    const cases = [
      { name: 'no token', query: { userId: 'u', userRoomId: 'r' }, status: 403, message: 'no token' },
      { name: 'a wrong token', query: { zrtcToken: 'x'.repeat(60), userId: 'u', userRoomId: 'r' }, status: 403,
        message: 'token refused' },
      { name: 'the token of another user', query: { zrtcToken: good, appId: 'app-1', userId: 'v', userRoomId: 'r',
        timestamp: '1700000000123' }, status: 403, message: 'token refused' },
    ];
    for (const c of cases) {
      const user = await dcUser(svc, c.query, { signKey: kSignKey });
      assert.strictEqual(user.access.status, c.status, c.name);
      assert.deepStrictEqual(user.access.body, { error: { status: String(c.status), message: c.message } }, c.name);
      user.close();
    }
    const q = signQuery({ zrtcToken: 'x', userId: 'u', userRoomId: 'r' }, kSignKey, 'zrtc_api.getZrtcAccessSdp');
    const noDtls = await httpsJson(svc, 'POST', `/v1/getZrtcAccessSdp?${q}`, { sdkVersion: '1' });
    assert.strictEqual(noDtls.status, 403, 'the token is checked first');
  });
});

test('the transports answer STUN checks without a SOFTWARE attribute and refuse malformed DTLS sides', async () => {
  await withService([], async (svc) => {
    const user = sioUser(svc, userQuery('ivy', 'room-stun'));
    await user.next('ZRTC:Client:Connect');
    const t = (await user.request('ZRTC:Signal:CreateWebRtcTransport', { forceTcp: false, producing: false, consuming: true })).data;
    const c = stun.constants;
    const req = stun.createMessage(c.STUN_BINDING_REQUEST);
    req.addAttribute(c.STUN_ATTR_USERNAME, `${t.iceParameters.usernameFragment}:probe`);
    req.addAttribute(c.STUN_ATTR_PRIORITY, 0x6e7f1eff);
    req.addAttribute(c.STUN_ATTR_ICE_CONTROLLING, Buffer.alloc(8, 1));
    req.addMessageIntegrity(t.iceParameters.password);
    req.addFingerprint();
    const socket = dgram.createSocket('udp4');
    await new Promise((r) => socket.bind(0, '127.0.0.1', r));
    const response = new Promise((resolve) => socket.on('message', (m) => resolve(m)));
    socket.send(req.toBuffer(), t.iceCandidates[0].port, '127.0.0.1');
    const msg = stun.decode(await response);
    socket.close();
    assert.strictEqual(msg.type, c.STUN_BINDING_RESPONSE);
    assert.ok(stun.validateMessageIntegrity(msg, t.iceParameters.password));
    assert.strictEqual(msg.getAttribute(c.STUN_ATTR_SOFTWARE), undefined);

    // The client's DTLS side goes into werift's session description: text that would add lines is refused.
    const cases = [
      { name: 'a line break in the value', fp: { algorithm: 'sha-256', value: 'AB:CD\r\na=setup:passive' } },
      { name: 'a line break in the algorithm', fp: { algorithm: 'sha-256\r\na=x', value: 'AB:CD' } },
      { name: 'no fingerprint', fp: null },
    ];
    for (const k of cases) {
      const reply = await user.request('ZRTC:Signal:ConnectWebRtcTransport', { transportId: t.id,
        dtlsParameters: { role: 'client', fingerprints: k.fp ? [k.fp] : [] } });
      assert.strictEqual(reply.status, 0, k.name);
      assert.match(reply.msg, /fingerprint/, k.name);
    }
    user.close();
  });
});
