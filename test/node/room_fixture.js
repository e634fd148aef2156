// What the suites of the local service's rooms share: a service per test, socket.io users joined to a room
// with bare RTP transports made on request, and producing on them.
'use strict';
const assert = require('node:assert');
const { startService } = require('../service/lib/service_process');
const { sioUser } = require('./service_users');
const { rtpTransport } = require('./rtp_endpoint');
const { repeatUntil } = require('./media_peer');

const userQuery = (userId, room) => ({ token: `token-${userId}`, userId, userRoomId: room, nickName: `${userId}-nick`,
  appId: 'app-1' });

// body(svc, users): what it pushes to `users` is closed afterwards, then the service.
async function withService(args, body) {
  const svc = await startService(args);
  const users = [];
  try {
    await body(svc, users);
  } finally {
    for (const u of users) u.close();
    await svc.close();
  }
}

// A joined socket.io user with its transports; `users` collects it for closing.
async function joined(svc, users, userId, room, joinBody = { device: {} }) {
  const u = sioUser(svc, userQuery(userId, room));
  users.push(u);
  const connect = await u.next('ZRTC:Client:Connect');
  const join = await u.request('ZRTC:Signal:JoinRoom', joinBody);
  assert.strictEqual(join.status, 1, JSON.stringify(join));
  u.peerId = connect.peerId;
  u.roomId = connect.sRoomId;
  u.join = join.data;
  u.transport = async (producing) => {
    const d = await u.request('ZRTC:Signal:CreateWebRtcTransport', { forceTcp: false, producing, consuming: !producing });
    assert.strictEqual(d.status, 1);
    const t = await rtpTransport(u, d.data);
    users.push(t);
    return t;
  };
  return u;
}

async function produce(u, t, kind, rtpParameters, extra = {}) {
  const reply = await u.request('ZRTC:Signal:Produce', { transportId: t.id, kind, deviceType: kind === 'video' ? 1 : 0,
    resolution: kind === 'audio' ? '1' : '720', streamName: `${t.id}${kind}`, rtpParameters, appData: {}, ...extra });
  assert.strictEqual(reply.status, 1, JSON.stringify(reply));
  return reply.data.streamId;
}

async function until(pred, ms = 5000) {
  if (!(await repeatUntil(async () => {}, pred, { ms: 10, limit: ms }))) throw new Error('timed out');
}

module.exports = { userQuery, withService, joined, produce, until };
