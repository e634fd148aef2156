// The camera's encode level in a room on the local service: Alice captures the stand-in's back camera at
// 1280x720 and publishes it; Bob shows it through a video sink. Each encode level she sets sends the camera at
// that level's size (never above the captured one), at a rate under the level's bound whatever her
// configuration's own limits say, and the room's user count steps the level down as users join and back
// as they leave. What Bob decodes and what the service receives from her are the figures.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { startService } = require('../service/lib/service_process');
const fixture = require('./napi_room_fixture');

const { startUser, joined, ended, call } = fixture;

const kCamera = { resolution: 3, frameRate: 15, position: 1 };
// Size and maximum rate of each encode level; level 4 (1920x1080) is held to the 1280x720 capture.
const kLevels = [
  { level: 0, size: [320, 180], maxBps: 1000000 },
  { level: 1, size: [640, 360], maxBps: 1000000 },
  { level: 2, size: [960, 540], maxBps: 1000000 },
  { level: 3, size: [1280, 720], maxBps: 1400000 },
  { level: 4, size: [1280, 720], maxBps: 2500000 },
];

// Resolves once `count` pictures in a row reach Bob at `size` after event index `from`.
function settlesAt(bob, size, from, count = 8) {
  let run = 0;
  return bob.wait((e) => {
    if (e.ev !== 'remoteFrame') return false;
    run = e.width === size[0] && e.height === size[1] ? run + 1 : 0;
    return run >= count;
  }, 30000, from);
}

// The service's receive rate of her video (payload bits per second) over `ms`.
async function sentRate(svc, ms = 2000) {
  const octets = async () => {
    const rooms = (await svc.command({ cmd: 'streams' })).rooms;
    const video = rooms[0].producers.filter((p) => p.kind === 'video' && p.peer === alicePeer(svc));
    assert.strictEqual(video.length, 1, JSON.stringify(rooms[0].producers));
    return { at: Date.now(), octets: video[0].layers.reduce((sum, l) => sum + l.octets, 0) };
  };
  const first = await octets();
  await new Promise((resolve) => setTimeout(resolve, ms));
  const last = await octets();
  return (8000 * (last.octets - first.octets)) / (last.at - first.at);
}
const alicePeer = (svc) => String(fixture.peerOf(svc, 'alice'));

// Alice publishes the stand-in camera; bob, the only other user, renders it. Both go on `users`.
async function aliceWatchedByBob(svc, users) {
  const alice = startUser(svc, 'alice', 1, fixture.kRoom, { BRISVEL_ROOM_USER_CAMERA: JSON.stringify(kCamera) });
  users.push(alice);
  await joined(alice);
  const bob = startUser(svc, 'bob', 1);
  users.push(bob);
  await joined(bob);
  await bob.wait((e) => e.ev === 'onUserMuteVideo' && e.args[0] === 'alice' && e.args[2] === false, 30000);
  bob.send({ cmd: 'watch', id: 'bob-alice' });
  assert.strictEqual(await call(bob, 'setupRemoteVideo', { xcomponentId: 'bob-alice', sourceType: 0, renderMode: 1 },
    'alice', '$conn'), 0);
  return { alice, bob };
}

test('each encode level sends the camera at its size capped at the capture and under its rate; the room\'s ' +
  'user count steps the level', async () => {
  const svc = await startService(['--linger-ms', '300']);
  const users = [];
  try {
    const { alice, bob } = await aliceWatchedByBob(svc, users);
    // One other user: level 2.
    await settlesAt(bob, [960, 540], 0);

    // Her configuration's own limits (1.4/1.0 Mbit/s) are not the camera's: each level's bound holds.
    const rates = {};
    for (const { level, size, maxBps } of kLevels) {
      const mark = bob.events.length;
      alice.send({ cmd: 'encoder', level, maxBitrate: 1400000, minBitrate: 1000000 });
      await settlesAt(bob, size, mark);
      const rate = await sentRate(svc);
      rates[level] = Math.round(rate);
      assert.ok(rate > 0 && rate <= maxBps, `level ${level}: ${Math.round(rate)} bit/s, bound ${maxBps}`);
    }
    assert.deepStrictEqual(alice.events.filter((e) => e.ev === 'setVideoEncoderConfiguration').map((e) => e.result),
      [0, 0, 0, 0, 0, 0]);

    // Two and three others: level 1; four: level 0; back to three: level 1.
    const steps = [['carol', [640, 360]], ['dave', [640, 360]], ['eve', [320, 180]]];
    for (const [name, size] of steps) {
      const mark = bob.events.length;
      const user = startUser(svc, name, 1);
      users.push(user);
      await joined(user);
      await settlesAt(bob, size, mark);
      assert.ok(await sentRate(svc, 1000) <= 1000000, `${name}: ${JSON.stringify(rates)}`);
    }
    const mark = bob.events.length;
    await fixture.leaves(users.pop());
    await settlesAt(bob, [640, 360], mark);
    assert.deepStrictEqual(alice.events.filter((e) => /^on(Error|Warning)/.test(e.ev)), []);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
  }
});

// The stand-in hardware encoder slowed on purpose (its codec thread holds every frame 80 ms more, past the
// 67 ms frame interval): under the default balanced preference her camera steps down below the level's size
// at the load detector's second check over its bound (checks 5 s apart: 10 to 15 s after the load began),
// and once the delay ends steps back up within 30 s. Bob's decoded sizes are the figures.
test('an encoder slowed on purpose steps the camera down within 15 s and back up within 30 s once it is ' +
  'fast again', async () => {
  const svc = await startService(['--linger-ms', '300']);
  const users = [];
  try {
    const { alice, bob } = await aliceWatchedByBob(svc, users);
    await settlesAt(bob, [960, 540], 0);

    let mark = bob.events.length;
    assert.strictEqual(await call(alice, 'encoderDelayForTesting', 80), 80);
    const slowedAt = Date.now();
    const smaller = await bob.wait((e) => e.ev === 'remoteFrame' && e.width < 960, 25000, mark);
    const downMs = Date.now() - slowedAt;
    assert.ok(downMs <= 15000 + 1500, `stepped down after ${downMs} ms`);
    assert.ok(smaller.width * 9 === smaller.height * 16 || Math.abs(smaller.width / smaller.height - 16 / 9) < 0.02,
      JSON.stringify(smaller));

    mark = bob.events.length;
    assert.strictEqual(await call(alice, 'encoderDelayForTesting', 0), 0);
    const fastAt = Date.now();
    await bob.wait((e) => e.ev === 'remoteFrame' && e.width === 960, 40000, mark);
    const upMs = Date.now() - fastAt;
    assert.ok(upMs <= 30000 + 1500, `stepped back up after ${upMs} ms`);
    assert.deepStrictEqual(alice.events.filter((e) => /^on(Error|Warning)/.test(e.ev)), []);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
  }
});
