// Through the module's JavaScript API, applications in one room on the local service: a third joins and
// leaves while the first two exchange audio, and a custom signal reaches the one user it is sent to; a
// moderator (a bare socket.io user of the service) mutes, closes, forbids chat and removes, and the
// applications see what the engine reports of it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fixture = require('./napi_room_fixture');
const roomFixture = require('./room_fixture');

const { kRoom, startUser, joined, leaves, call, after, audioFlows, inRoom, mediaBetween, peerOf } = fixture;

// On the socket.io road; the moderation below on the data channel.
test('a third user joins and leaves while the two exchange audio; a custom signal reaches only its target', () =>
  inRoom(0, ['alice', 'bob'], async ([alice, bob], svc) => {
    await mediaBetween([alice, bob]);
    const carol = startUser(svc, 'carol', 0);
    carol.name = 'carol';
    try {
      const mark = { alice: alice.events.length, bob: bob.events.length };
      await joined(carol);
      for (const user of [alice, bob]) {
        await after(user, mark[user.name], (e) => e.ev === 'onUserJoined' && e.args[0] === 'carol');
        await after(user, mark[user.name], (e) => e.ev === 'onUserMuteAudio' && e.args[0] === 'carol' && e.args[1] === false);
      }
      // The newcomer learns of both from the join answer and gets their audio.
      for (const other of ['alice', 'bob']) {
        await carol.wait((e) => e.ev === 'onUserJoined' && e.args[0] === other);
        await audioFlows(carol, other, 0, 1);
      }
      // The two kept receiving each other while she came.
      await audioFlows(alice, 'bob', mark.alice);
      await audioFlows(bob, 'alice', mark.bob);

      // A custom signal to bob reaches bob, with its sender, and not carol; a room signal sent after it
      // reaches carol, by the same ordered link the first would have come.
      assert.strictEqual(await call(alice, 'sendCustomMessage', 'bob', 'cue', 'for bob only', '$conn'), true);
      const got = await bob.wait((e) => e.ev === 'onCustomMessage');
      assert.deepStrictEqual(got.args, ['alice', 'alice', 'cue', 'for bob only']);
      assert.strictEqual(await call(alice, 'sendCustomRoomMessage', 'all', 'for everyone', '$conn'), true);
      const room = await carol.wait((e) => e.ev === 'onCustomRoomMessage');
      assert.deepStrictEqual(room.args, ['alice', 'alice', 'all', 'for everyone']);
      assert.ok(!carol.events.some((e) => e.ev === 'onCustomMessage'), 'carol got the signal to bob');
      // To a user not in the room: refused at once, nothing sent.
      assert.strictEqual(await call(alice, 'sendCustomMessage', 'nobody', 'cue', 'lost', '$conn'), false);

      const left = { alice: alice.events.length, bob: bob.events.length };
      await leaves(carol);
      for (const user of [alice, bob]) {
        await after(user, left[user.name], (e) => e.ev === 'onUserOffline' && e.args[0] === 'carol');
      }
      await audioFlows(alice, 'bob', left.alice);
      await audioFlows(bob, 'alice', left.bob);
      // She is gone for the engine too.
      assert.strictEqual(await call(bob, 'sendCustomMessage', 'carol', 'cue', 'too late', '$conn'), false);
      const toPeer = (await svc.command({ cmd: 'requests', name: 'ZRTC:Signal:CustomSignalToPeer' })).requests;
      assert.deepStrictEqual(toPeer.map((r) => [r.user, r.body.targetPeerId, r.body.eventName]),
        [['alice', peerOf(svc, 'bob'), 'cue']]);
    } finally {
      carol.proc.kill('SIGKILL');
    }
  }));

test('a moderator mutes, closes, forbids chat and removes: the others stop receiving, the removed user loses its link', () =>
  inRoom(1, ['alice', 'bob'], async ([alice, bob], svc) => {
    await mediaBetween([alice, bob]);
    const bare = [];
    try {
      const mod = await roomFixture.joined(svc, bare, 'mod', kRoom);
      await alice.wait((e) => e.ev === 'onUserJoined' && e.args[0] === 'mod');
      const target = { targetPeerId: peerOf(svc, 'alice'), appData: { data: 'moderated' } };

      // Her audio, then her video, closed by the moderator: bob's subscriptions of them end.
      for (const [request, kind, ev] of [['ZRTC:Signal:AudioMuteToPeer', '1', 'onAudioSubscribeStateChanged'],
        ['ZRTC:Signal:VideoCloseToPeer', '2', 'onVideoSubscribeStateChanged']]) {
        const mark = { bob: bob.events.length, svc: svc.events.length };
        assert.strictEqual((await mod.request(request, target)).status, 1);
        const closed = await after(svc, mark.svc, (e) => e.ev === 'producerClosed' && e.stream.split('.')[2] === kind);
        assert.deepStrictEqual([closed.peer, closed.why], [peerOf(svc, 'alice'), 'closed by a moderator']);
        await after(bob, mark.bob, (e) => e.ev === ev && e.args[0] === 'alice' && e.args.includes(3));
      }
      const muted = bob.events.length;
      await audioFlows(alice, 'bob', alice.events.length, 2);
      const late = bob.events.slice(muted).filter((e) => e.ev === 'remoteAudioFrame' && e.user === 'alice');
      assert.ok(late.length <= 1, `audio still arrives: ${JSON.stringify(late)}`);
      // Her engine still counts the audio as published: it takes an unpublish before a publish again.
      let mark = { bob: bob.events.length };
      assert.strictEqual(await call(alice, 'muteLocalAudioStream', true, '$conn'), 0);
      assert.strictEqual(await call(alice, 'muteLocalAudioStream', false, '$conn'), 0);
      await audioFlows(bob, 'alice', mark.bob);

      // Chat forbidden and allowed again: every application hears it without an error, and custom room
      // signals (not chat) still pass.
      mark = { alice: alice.events.length, svc: svc.events.length };
      assert.strictEqual((await mod.request('ZRTC:Signal:ForbiddenChatToRoom', { appData: { data: '' } })).status, 1);
      for (const peer of [peerOf(svc, 'alice'), peerOf(svc, 'bob')]) {
        await after(svc, mark.svc, (e) => e.ev === 'push' && e.name === 'ZRTC:Client:ForbiddenChatToRoom' && e.peer === peer);
      }
      assert.strictEqual(await call(bob, 'sendCustomRoomMessage', 'chat', 'still here', '$conn'), true);
      await after(alice, mark.alice, (e) => e.ev === 'onCustomRoomMessage' && e.args[3] === 'still here');
      assert.strictEqual((await mod.request('ZRTC:Signal:UnforbiddenChatToRoom', { appData: { data: '' } })).status, 1);

      // Bob removed: the service ends his session and link; he hears the link lost (interrupted), she sees
      // him go. He can join again after leaving.
      mark = { alice: alice.events.length, bob: bob.events.length };
      assert.strictEqual((await mod.request('ZRTC:Signal:UserRemovePeer',
        { targetPeerId: peerOf(svc, 'bob'), appData: { data: 'bye' } })).status, 1);
      await svc.wait((e) => e.ev === 'left' && e.user === 'bob' && e.why === 'removed');
      const lost = await after(bob, mark.bob, (e) => e.ev === 'onConnectionStateChanged');
      assert.deepStrictEqual(lost.args, [5, 2]);
      await after(bob, mark.bob, (e) => e.ev === 'onConnectionLost');
      await after(alice, mark.alice, (e) => e.ev === 'onUserOffline' && e.args[0] === 'bob');
      assert.strictEqual(await call(bob, 'leaveRoom', '$conn'), 0);
      await after(bob, mark.bob, (e) => e.ev === 'onLeaveRoom');
      const rejoin = bob.events.length;
      bob.send({ cmd: 'join' });
      await joined(bob, rejoin);
      await after(alice, mark.alice, (e) => e.ev === 'onUserJoined' && e.args[0] === 'bob');
      await audioFlows(alice, 'bob', alice.events.length);
      for (const user of [alice, bob]) {
        assert.deepStrictEqual(user.events.filter((e) => e.ev === 'onError' || e.ev === 'onWarning'), []);
      }
    } finally {
      for (const u of bare) u.close();
    }
  }));
