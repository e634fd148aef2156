// Through the module's JavaScript API, applications on the local service when things go wrong: a signalling
// link the service drops, on both roads (the engine reports the link lost and that a join is needed; the
// application leaves and joins again and media flows again), and a service that refuses or never answers the
// join or the connect (the engine's join time-out, then a join that works), or answers the join late.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { startService } = require('../service/lib/service_process');
const { modulePath } = require('./napi_harness');
const {
  startUser, joined, ended, call, after, audioFlows, inRoom, mediaBetween, peerOf,
} = require('./napi_room_fixture');

for (const [road, name, linkRoad] of [[1, 'data channel', 'dc'], [0, 'socket.io', 'sio']]) {
  test(`a dropped link is reported lost; leaving and joining again brings the media back (${name})`, () =>
    inRoom(road, ['alice', 'bob'], async ([alice, bob], svc) => {
      await mediaBetween([alice, bob]);
      const mark = { alice: alice.events.length, bob: bob.events.length, svc: svc.events.length };
      const before = peerOf(svc, 'alice');
      await svc.command({ cmd: 'drop', user: 'alice' });
      await after(svc, mark.svc, (e) => e.ev === 'link' && e.state === 'close' && e.road === linkRoad &&
        e.user === 'alice');
      // Failed, a join needed: the engine joins nothing again by itself.
      const lost = await after(alice, mark.alice, (e) => e.ev === 'onConnectionStateChanged');
      assert.deepStrictEqual(lost.args, [5, 6]);
      await after(alice, mark.alice, (e) => e.ev === 'onConnectionLost');
      // The service withdraws her streams; bob's subscriptions of them end.
      await after(bob, mark.bob, (e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'alice' &&
        e.args[2] === 3);

      assert.strictEqual(await call(alice, 'leaveRoom', '$conn'), 0);
      await after(alice, mark.alice, (e) => e.ev === 'onLeaveRoom');
      const rejoin = alice.events.length;
      alice.send({ cmd: 'join' });
      await joined(alice, rejoin);
      assert.strictEqual(peerOf(svc, 'alice'), before, 'she keeps her peer id');
      await after(alice, rejoin, (e) => e.ev === 'onAudioStreamPublishStateChanged' && e.args[1] === 2);
      // Both ways again.
      await after(bob, mark.bob, (e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'alice' &&
        e.args[2] === 2);
      await audioFlows(bob, 'alice', mark.bob);
      await audioFlows(alice, 'bob', rejoin);
      await after(bob, mark.bob, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice');
      await after(alice, rejoin, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'bob');
      const opens = svc.events.filter((e) => e.ev === 'link' && e.state === 'open' && e.user === 'alice');
      assert.deepStrictEqual(opens.map((e) => e.road), [linkRoad, linkRoad]);
    }));
}

// Each case on a service of its own, all at once: the engine's join time-out is 15 s of real time. A refusal
// reaches onError with the room client's code at once (well inside the time-out) and the state turns failed,
// join failed; only a join with no answer waits for the time-out, and a leave after it closes the link.
const kRefusals = [
  { name: 'a refused join', rule: { name: 'ZRTC:Signal:JoinRoom', action: 'fail', status: 2, msg: 'not today' },
    error: [-1000, 'signal join room failed!!!-1501'] },
  { name: 'a refused join (socket.io)', road: 0,
    rule: { name: 'ZRTC:Signal:JoinRoom', action: 'fail', status: 5, msg: 'not here' },
    error: [-1000, 'signal join room failed!!!-1504'] },
  { name: 'a refused connect', rule: { name: 'ZRTC:Client:Connect', action: 'fail' }, code: -1009 },
  { name: 'a join never answered', rule: { name: 'ZRTC:Signal:JoinRoom', action: 'silent' },
    error: [-111, 'Join room timeout'] },
  { name: 'a slow join', rule: { name: 'ZRTC:Signal:JoinRoom', action: 'delay', ms: 3000 }, joins: true },
];

async function refusedThenJoins(c) {
  const svc = await startService(['--linger-ms', '300']);
  const user = startUser(svc, 'carol', c.road === undefined ? 1 : c.road);
  try {
    await svc.command({ cmd: 'rule', times: 1, ...c.rule });
    assert.strictEqual((await user.wait((e) => e.ev === 'joinRoom')).result, 0);
    if (c.joins) {
      // Well within the time-out: nothing but a later success.
      const outcome = await user.wait((e) => e.ev === 'onJoinRoomSuccess' || e.ev === 'onError', 40000);
      assert.strictEqual(outcome.ev, 'onJoinRoomSuccess', c.name);
      await after(user, 0, (e) => e.ev === 'onAudioStreamPublishStateChanged' && e.args[1] === 2);
      assert.deepStrictEqual(user.events.filter((e) => e.ev === 'onError' || e.ev === 'onConnectionStateChanged'), []);
      return;
    }
    let outcome;
    if (c.rule.action === 'fail') {
      // The refusal itself is answered at once; from then on the application hears it within a second.
      // (On the data-channel road the connect answer is the answer to the access request.)
      await svc.wait((e) => (c.rule.name === 'ZRTC:Client:Connect' ? e.ev === 'http' &&
        e.path === '/v1/getZrtcAccessSdp' : e.ev === 'request' && e.name === c.rule.name), 20000);
      outcome = await user.wait((e) => e.ev === 'onError' || e.ev === 'onJoinRoomSuccess', 1000);
      await user.wait((e) => e.ev === 'onConnectionStateChanged', 1000);
      assert.deepStrictEqual(user.events.filter((e) => e.ev === 'onConnectionStateChanged').map((e) => e.args),
        [[5, 3]], c.name);
    } else {
      outcome = await user.wait((e) => e.ev === 'onError' || e.ev === 'onJoinRoomSuccess', 40000);
    }
    assert.strictEqual(outcome.ev, 'onError', c.name);
    if (c.error) assert.deepStrictEqual(outcome.args, c.error, c.name);
    else assert.strictEqual(outcome.args[0], c.code, `${c.name}: ${JSON.stringify(outcome.args)}`);
    const mark = { user: user.events.length, svc: svc.events.length };
    // Nothing more of this join: no time-out after a refusal, no success.
    await new Promise((r) => setTimeout(r, c.rule.action === 'fail' ? 15500 : 500));
    assert.deepStrictEqual(user.events.slice(mark.user).filter((e) => e.ev.startsWith('on')), [], c.name);
    assert.ok(!user.events.some((e) => e.ev === 'onJoinRoomSuccess'), c.name);
    // The leave after the failure gives the link (and the factory) back: the service sees the link close.
    // (A refused connect on this road never opened it.)
    if (c.rule.name !== 'ZRTC:Client:Connect') {
      assert.strictEqual(await call(user, 'leaveRoom', '$conn'), 0);
      await after(svc, mark.svc, (e) => e.ev === 'link' && e.state === 'close' && e.user === 'carol', 5000);
    }
    // The process lives on and the next join goes through.
    const again = user.events.length;
    user.send({ cmd: 'join' });
    await joined(user, again);
    await after(user, again, (e) => e.ev === 'onAudioStreamPublishStateChanged' && e.args[1] === 2);
    await svc.wait((e) => e.ev === 'joined' && e.user === 'carol');
    assert.strictEqual(user.proc.exitCode, null);
  } finally {
    await ended(user);
    await svc.close();
  }
}

test('a refused join or connect is reported at once, an unanswered one at the time-out, a leave after either ' +
  'closes the link and a later join works; a slow one just joins', async () => {
  assert.ok(fs.existsSync(modulePath), `no module at ${modulePath}`);
  await Promise.all(kRefusals.map(refusedThenJoins));
});
