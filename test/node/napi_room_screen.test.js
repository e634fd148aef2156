// Screen sharing in a room, through the module's JavaScript API on the local service. Alice publishes no
// picture of her own; before her join there is no media engine yet, so startScreenCapture reports reason 3.
// Once joined, every startScreenCapture gives "onScreenCaptureStarted" and her screen reaches Bob (the
// stand-in screen's numbered pictures, in order, at the phone display's fit of 1920x1080). Each way a share
// ends reports "onScreenCaptureStopped" with its reason, unpublishes the screen and leaves no platform capture
// behind, and the next share starts afresh: the user's stop in the platform (0), an interruption by another
// capture (4), a platform error (3), muteLocalVideoStream(true, 2) (0). A start the platform refuses reports 3
// and publishes nothing.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('./napi_harness');
const fixture = require('./napi_room_fixture');

const { startUser, joined, ended, call, after } = fixture;

// The stand-in phone display (1080x2340) fitted into the fixed screen configuration's 1920x1080.
const kFitted = [498, 1080];
// The platform's state codes and the reasons they are reported with.
const kStoppedByUser = 2;
const kInterruptedByOther = 3;

async function platform(user, action = 'read', value = 0) {
  return call(user, 'screenCaptureForTesting', action, value);
}

// Resolves once no platform screen capture of the user's is left.
async function noCaptureLeft(user) {
  const end = Date.now() + 20000;
  for (;;) {
    const held = await platform(user);
    if (held.instances === 0 && held.running === 0) return;
    assert.ok(Date.now() < end, `captures left: ${JSON.stringify(held)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A share: started, published, and ten of its pictures at Bob, each at the fitted size, in order.
async function shares(alice, bob) {
  const from = alice.events.length;
  const bobFrom = bob.events.length;
  assert.strictEqual(await call(alice, 'startScreenCapture', '$buffer'), 0);
  await after(alice, from, (e) => e.ev === 'onScreenCaptureStarted');
  await after(alice, from, (e) => e.ev === 'onVideoStreamPublishStateChanged' && e.args[0] === 2 && e.args[2] === 2);
  await after(bob, bobFrom, (e) => e.ev === 'onUserMuteVideo' && e.args[0] === 'alice' && e.args[2] === false);
  // From this share's first picture on: the last ones of an earlier share may still be on their way.
  const first = await after(bob, bobFrom, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice');
  assert.deepStrictEqual(first.args.slice(2, 4), kFitted);
  const since = bob.events.indexOf(first);
  let seen = 0;
  await after(bob, since, (e) => e.ev === 'remoteFrame' && e.id === 'bob-screen' && ++seen >= 10);
  const frames = bob.events.slice(since).filter((e) => e.ev === 'remoteFrame' && e.id === 'bob-screen');
  for (const f of frames) assert.deepStrictEqual([f.width, f.height], kFitted);
  const counters = frames.map((f) => f.counter);
  assert.ok(counters.every((c) => c >= 0), `unreadable counters: ${counters}`);
  for (let i = 1; i < counters.length; ++i) assert.ok(counters[i] > counters[i - 1], `out of order: ${counters}`);
}

// `end()` ends the share: the stop is reported with `reason`, the screen unpublished (Bob's subscription ends), and
// both of her screen captures (the one whose states she hears, the one that is published) are gone.
async function ends(alice, bob, end, reason) {
  const from = alice.events.length;
  const bobFrom = bob.events.length;
  await end();
  const stopped = await after(alice, from, (e) => e.ev === 'onScreenCaptureStopped');
  assert.deepStrictEqual(stopped.args, [reason]);
  await after(alice, from, (e) => e.ev === 'onVideoStreamPublishStateChanged' && e.args[0] === 2 && e.args[2] === 3);
  await after(bob, bobFrom, (e) => e.ev === 'onVideoSubscribeStateChanged' && e.args[0] === 'alice' && e.args[3] === 3);
  await noCaptureLeft(alice);
  assert.deepStrictEqual(alice.events.slice(from).filter((e) => e.ev === 'onScreenCaptureStopped').length, 1);
}

test('screen sharing: refused before the join, then each share reaches the other user and each way of ending ' +
  'it reports its reason, unpublishes the screen and tears its captures down', async (t) => {
  assert.ok(fs.existsSync(modulePath), `no module at ${modulePath}`);
  const svc = await startService(['--linger-ms', '300']);
  const users = [];
  try {
    const alice = startUser(svc, 'alice', 1, fixture.kRoom, { BRISVEL_ROOM_USER_SCREEN: '1' });
    users.push(alice);
    assert.strictEqual((await alice.wait((e) => e.ev === 'startScreenCapture')).result, 0);
    assert.deepStrictEqual((await alice.wait((e) => e.ev === 'onScreenCaptureStopped')).args, [3]);
    await joined(alice);
    await noCaptureLeft(alice);
    const bob = startUser(svc, 'bob', 1);
    users.push(bob);
    await joined(bob);
    bob.send({ cmd: 'watch', id: 'bob-screen' });
    assert.strictEqual(await call(bob, 'setupRemoteVideo', { xcomponentId: 'bob-screen', sourceType: 2, renderMode: 1 },
      'alice', '$conn'), 0);

    const endings = [
      ['the user stops it in the platform', () => platform(alice, 'state', kStoppedByUser), 0],
      ['another capture interrupts it', () => platform(alice, 'state', kInterruptedByOther), 4],
      ['the platform fails', () => platform(alice, 'error', 1000), 3],
      ['the application mutes it', () => call(alice, 'muteLocalVideoStream', true, 2, '$conn'), 0],
    ];
    for (const [what, end, reason] of endings) {
      await t.test(what, async () => {
        await shares(alice, bob);
        await ends(alice, bob, end, reason);
      });
    }

    // A start the platform refuses: reason 3, nothing started or published, nothing left behind.
    const from = alice.events.length;
    await platform(alice, 'failStarts', 1);
    assert.strictEqual(await call(alice, 'startScreenCapture', '$buffer'), 0);
    assert.deepStrictEqual((await after(alice, from, (e) => e.ev === 'onScreenCaptureStopped')).args, [3]);
    await noCaptureLeft(alice);
    assert.deepStrictEqual(alice.events.slice(from).filter((e) => e.ev === 'onScreenCaptureStarted' ||
      (e.ev === 'onVideoStreamPublishStateChanged' && e.args[0] === 2)), []);
    // And the next share works again.
    await shares(alice, bob);
    assert.deepStrictEqual(alice.events.filter((e) => e.ev === 'onError'), []);

    await fixture.leaves(bob);
    await fixture.leaves(alice);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
  }
});
