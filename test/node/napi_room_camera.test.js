// The camera in a room, through the module's JavaScript API on the local service: Alice starts the back
// camera of the platform stand-in at a preset, sets the camera's encoder configuration to the same preset,
// shows it in a stand-in view (source type 0) and joins; her join publishes the camera. Bob shows her camera
// through a video sink: the pictures arrive at the size of the encode level for a room of two with the
// stand-in's frame counter readable and rising. Her view shows the live camera, turned upright (the back
// camera is mounted at 90 degrees).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('./napi_harness');
const fixture = require('./napi_room_fixture');

const { startUser, joined, ended, call } = fixture;

// Preset 3 (1280x720), 15 pictures a second, the back camera.
const kCamera = { resolution: 3, frameRate: 15, position: 1 };
const kView = { width: 360, height: 640 };

// The counter's 16 cells across the top eighth of the camera's picture; turned by 90 degrees into the portrait
// view, they run down its right edge, the first bit at the top.
const kCells = Array.from({ length: 16 }, (_, bit) => [kView.width - 1 - Math.floor(kView.width / 16),
  Math.floor((2 * bit + 1) * kView.height / 32)]);

function counterInView(pixels) {
  let value = 0;
  for (const [r, g, b] of pixels) {
    const luma = (r * 299 + g * 587 + b * 114) / 1000;
    if (luma > 64 && luma < 192) return -1;
    value = (value << 1) | (luma >= 128 ? 1 : 0);
  }
  return value;
}

let nextTag = 1;
async function viewCounter(user, id) {
  const tag = nextTag++;
  const reply = user.wait((e) => e.ev === 'view' && e.tag === tag);
  user.send({ cmd: 'view', id, points: kCells, tag });
  const got = await reply;
  assert.deepStrictEqual([got.width, got.height], [kView.width, kView.height]);
  return { frames: got.frames, counter: counterInView(got.pixels) };
}

test('a camera started before the join is published; the other gets its pictures in order at the preset size, ' +
  'and the local view shows it', async () => {
  assert.ok(fs.existsSync(modulePath), `no module at ${modulePath}`);
  const svc = await startService(['--linger-ms', '300']);
  const users = [];
  try {
    const alice = startUser(svc, 'alice', 1, fixture.kRoom,
      { BRISVEL_ROOM_USER_CAMERA: JSON.stringify(kCamera), BRISVEL_ROOM_USER_VIEW: 'alice-local' });
    users.push(alice);
    assert.deepStrictEqual(await alice.wait((e) => e.ev === 'setupLocalVideo'),
      { ev: 'setupLocalVideo', loaded: 0, result: 0 });
    assert.strictEqual((await alice.wait((e) => e.ev === 'setVideoEncoderConfiguration')).result, 0);
    assert.strictEqual((await alice.wait((e) => e.ev === 'startCameraCapture')).result, 0);
    await joined(alice);
    const bob = startUser(svc, 'bob', 1);
    users.push(bob);
    await joined(bob);

    // Her camera is announced as source 0 and published as the camera: the service got a video producer.
    await alice.wait((e) => e.ev === 'onVideoStreamPublishStateChanged' && e.args[0] === 0 && e.args[2] === 2, 30000);
    const announced = await bob.wait((e) => e.ev === 'onUserMuteVideo' && e.args[0] === 'alice' && e.args[2] === false,
      30000);
    assert.strictEqual(announced.args[1], 0);
    bob.send({ cmd: 'watch', id: 'bob-alice' });
    assert.strictEqual(await call(bob, 'setupRemoteVideo', { xcomponentId: 'bob-alice', sourceType: 0, renderMode: 1 },
      'alice', '$conn'), 0);
    const first = await bob.wait((e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice', 30000);
    assert.strictEqual(first.args[1], 0);

    // With one other user in the room her camera is encoded at level 2 (960x540); it may have begun at the
    // preset's size, sent before Bob was there. From the first picture at that size on, thirty pictures: each at
    // that size, each with a counter past the one before (the encoder takes 15 of the camera's 30 a second, and
    // a busy test may skip a few more).
    const atLevel = await bob.wait((e) => e.ev === 'remoteFrame' && e.width === 960, 30000);
    const from = bob.events.indexOf(atLevel);
    let seen = 0;
    await bob.wait((e) => e.ev === 'remoteFrame' && ++seen >= 30, 30000, from);
    const frames = bob.events.slice(from).filter((e) => e.ev === 'remoteFrame');
    for (const f of frames) assert.deepStrictEqual([f.width, f.height], [960, 540]);
    const counters = frames.map((f) => f.counter);
    assert.ok(counters.every((c) => c >= 0), `unreadable counters: ${counters}`);
    for (let i = 1; i < counters.length; ++i) assert.ok(counters[i] > counters[i - 1], `out of order: ${counters}`);

    // Her view shows the camera: its counter is readable there and rises from one reading to a later one.
    const before = await viewCounter(alice, 'alice-local');
    assert.ok(before.counter >= 0, 'the camera\'s counter in the view');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const later = await viewCounter(alice, 'alice-local');
    assert.ok(later.frames > before.frames && later.counter > before.counter, JSON.stringify({ before, later }));
    assert.deepStrictEqual(alice.events.filter((e) => /^on(Error|Warning)/.test(e.ev)), []);

    await fixture.leaves(bob);
    await fixture.leaves(alice);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
  }
});
