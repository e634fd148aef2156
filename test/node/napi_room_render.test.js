// Views in a room: two applications of the module, each in a node process of its own, on the local service.
// Their views are stand-in XComponents loaded through the module's view seam (the module's XComponent hook
// makes the renderer, as ArkUI's load does), and what the views' surfaces show is read back and checked.
// Alice binds her pushed picture to a view before she joins (the engine keeps the binding until her picture
// exists); Bob shows Alice's picture in a view of his.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('./napi_harness');
const fixture = require('./napi_room_fixture');

const { startUser, joined, ended, call } = fixture;

// A 320x180 picture fitted into a 360x640 view is 360x203 at 218 rows from the bottom: rows 219..421 of the
// picture read top row first. The rest stays transparent.
const kInside = [[20, 219], [180, 320], [340, 421]];
const kOutside = [[0, 0], [180, 100], [359, 218], [180, 422], [359, 639]];

let nextTag = 1;
async function view(user, id) {
  const tag = nextTag++;
  const reply = user.wait((e) => e.ev === 'view' && e.tag === tag);
  user.send({ cmd: 'view', id, points: [...kInside, ...kOutside], tag });
  return reply;
}

// Waits until the view has shown `count` more pictures than `since`, and returns the last reading.
async function showsPictures(user, id, since, count = 3, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const got = await view(user, id);
    if (got.frames >= since + count) return got;
    assert.ok(Date.now() < deadline, `${id} showed ${got.frames - since} pictures, not ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The pushed picture is grey (equal chroma) and opaque inside its rectangle, transparent black outside.
function expectPushedPicture(got) {
  assert.deepStrictEqual([got.width, got.height], [360, 640]);
  const inside = got.pixels.slice(0, kInside.length);
  for (const [r, g, b, a] of inside) {
    assert.strictEqual(a, 255, JSON.stringify(inside));
    assert.ok(Math.abs(r - g) <= 3 && Math.abs(g - b) <= 3, `not grey: ${JSON.stringify(inside)}`);
  }
  for (const pixel of got.pixels.slice(kInside.length)) assert.deepStrictEqual(pixel, [0, 0, 0, 0]);
}

test('a local picture and a remote user show in views, read back pixel by pixel', async () => {
  assert.ok(fs.existsSync(modulePath), `no module at ${modulePath}`);
  const svc = await startService(['--linger-ms', '300']);
  const users = [];
  try {
    const alice = startUser(svc, 'alice', 1, fixture.kRoom, { BRISVEL_ROOM_USER_VIEW: 'alice-local' });
    users.push(alice);
    assert.deepStrictEqual(await alice.wait((e) => e.ev === 'setupLocalVideo'),
      { ev: 'setupLocalVideo', loaded: 0, result: 0 });
    await joined(alice);
    const bob = startUser(svc, 'bob', 1);
    users.push(bob);
    await joined(bob);

    // Bob sees Alice's picture once she publishes it: in a view of his, bound to her.
    const announced = await bob.wait((e) => e.ev === 'onUserMuteVideo' && e.args[0] === 'alice' && e.args[2] === false);
    assert.strictEqual(await call(bob, 'loadXComponentForTesting', 'bob-remote', 360, 640), 0);
    const cleared = await view(bob, 'bob-remote');
    assert.strictEqual(cleared.frames, 1, 'a new surface is cleared once');
    assert.strictEqual(await call(bob, 'setupRemoteVideo',
      { xcomponentId: 'bob-remote', sourceType: announced.args[1], renderMode: 1 }, 'alice', '$conn'), 0);
    await bob.wait((e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice', 30000);
    expectPushedPicture(await showsPictures(bob, 'bob-remote', 1));

    // Alice's binding from before the join shows her picture now that she pushes it.
    const first = await showsPictures(alice, 'alice-local', 1);
    expectPushedPicture(first);
    // The picture moves: its grey changes from one reading to a later one.
    const later = await showsPictures(alice, 'alice-local', first.frames, 5);
    expectPushedPicture(later);
    assert.notDeepStrictEqual(later.pixels[1], first.pixels[1]);

    // A view whose surface goes and comes back shows the picture again without a new binding.
    assert.strictEqual(await call(bob, 'unloadXComponentForTesting', 'bob-remote'), 0);
    assert.strictEqual(await call(bob, 'loadXComponentForTesting', 'bob-remote', 360, 640), 0);
    expectPushedPicture(await showsPictures(bob, 'bob-remote', 0));
    // Both leave with their renderers still running, and their processes end cleanly.
    await fixture.leaves(bob);
    await fixture.leaves(alice);
  } finally {
    await Promise.all(users.map(ended));
    await svc.close();
  }
});
