// Two applications of the module, each in a node process of its own, join one room on the local service,
// publish a pushed tone and see each other: the other's arrival, its audio, its room message and its
// departure, by both signalling roads; and the other's audio as frames in JavaScript. The JavaScript side
// reaches the service through the configuration text (the local-server switch and the service's origin) and
// trusts its CA through the platform's default trust store.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fixture = require('./napi_room_fixture');

const { kRoom, leaves } = fixture;

// Both users in the room; body(alice, bob, svc) runs with them; everything is ended afterwards.
const inRoom = (road, body) => fixture.inRoom(road, ['alice', 'bob'], ([alice, bob], svc) => body(alice, bob, svc));

for (const [road, name] of [[1, 'data channel'], [0, 'socket.io']]) {
  const title = `two processes join one room, publish, exchange a message, see each other come and go (${name})`;
  test(title, () => inRoom(road, async (alice, bob, svc) => {
    // The user already there is announced to the newcomer; the newcomer to her.
    await bob.wait((e) => e.ev === 'onUserJoined' && e.args[0] === 'alice');
    await alice.wait((e) => e.ev === 'onUserJoined' && e.args[0] === 'bob');
    // Each publishes its pushed tone and picture; the newcomer learns from the join answer that hers are on.
    for (const user of [alice, bob]) {
      await user.wait((e) => e.ev === 'onAudioStreamPublishStateChanged' && e.args[1] === 2);
      const states = user.events.filter((e) => e.ev === 'onAudioStreamPublishStateChanged').map((e) => e.args);
      assert.deepStrictEqual(states, [[0, 1, 0], [1, 2, 0]]);
      await user.wait((e) => e.ev === 'onVideoStreamPublishStateChanged' && e.args[2] === 2);
      const video = user.events.filter((e) => e.ev === 'onVideoStreamPublishStateChanged').map((e) => e.args);
      assert.deepStrictEqual(video, [[98, 0, 1, 0], [98, 1, 2, 0]]);
    }
    await bob.wait((e) => e.ev === 'onUserMuteAudio' && e.args[0] === 'alice' && e.args[1] === false);
    await bob.wait((e) => e.ev === 'onUserMuteVideo' && e.args[0] === 'alice' && e.args[2] === false);
    const produced = svc.events.filter((e) => e.ev === 'produced').map((e) => [e.kind, e.room]);
    assert.deepStrictEqual(produced.sort(), [['audio', kRoom], ['audio', kRoom], ['video', kRoom], ['video', kRoom]]);
    const connects = svc.events.filter((e) => e.ev === 'link' && e.state === 'open').map((e) => [e.road, e.user]);
    assert.deepStrictEqual(connects.sort(), [[road ? 'dc' : 'sio', 'alice'], [road ? 'dc' : 'sio', 'bob']]);
    if (road === 0) {
      const dispatch = svc.events.filter((e) => e.ev === 'http' && e.path === '/v1/describeEdgeAccessInfo');
      assert.ok(dispatch.length >= 1 && dispatch.every((e) => e.sign === 'ok'), JSON.stringify(dispatch));
    }
    // A room message reaches the other's handler.
    alice.send({ cmd: 'message' });
    assert.strictEqual((await alice.wait((e) => e.ev === 'sent')).ok, true);
    const got = await bob.wait((e) => e.ev === 'onCustomRoomMessage');
    assert.deepStrictEqual([got.args[0], got.args[2], got.args[3]], ['alice', 'chat', 'hello from alice']);
    await leaves(bob);
    await alice.wait((e) => e.ev === 'onUserOffline' && e.args[0] === 'bob');
    await svc.wait((e) => e.ev === 'left' && e.user === 'bob' && e.why === 'leave', 10000);
    await leaves(alice);
  }));
}

// Each asks for the other's audio and video once they are on; the tone arrives, decoded, in the audio-frame
// observer, and the first picture is reported decoded at its size.
test('pushed audio reaches the other as frames in JavaScript, and the pushed picture decodes', () => inRoom(1, async (alice, bob) => {
  // A publication after her join is pushed to her.
  await alice.wait((e) => e.ev === 'onUserMuteAudio' && e.args[0] === 'bob' && e.args[1] === false);
  for (const [user, other] of [[bob, 'alice'], [alice, 'bob']]) {
    assert.strictEqual((await user.wait((e) => e.ev === 'muteRemoteAudioStream' && e.user === other)).result, 0);
    await user.wait((e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === other && e.args[2] === 2);
    const frame = await user.wait((e) => e.ev === 'remoteAudioFrame' && e.user === other && e.peak > 2000);
    assert.strictEqual(frame.bytes, frame.samples * frame.channels * 2);
    assert.strictEqual(frame.samples, frame.rate / 100, 'a frame is 10 ms');
    // The other's pushed picture is asked for when it is announced and decodes at the size pushed.
    assert.strictEqual((await user.wait((e) => e.ev === 'muteRemoteVideoStream' && e.user === other)).result, 0);
    const picture = await user.wait((e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === other);
    assert.deepStrictEqual(picture.args.slice(1, 4), [0, 320, 180]);
  }
  await leaves(alice);
  await bob.wait((e) => e.ev === 'onUserOffline' && e.args[0] === 'alice');
}));

// On devices whose hardware H.264 codecs refuse every stream (the stand-in's hook), each side's pushed picture
// still reaches the other: the encoders and decoders hand their streams to the software codecs. Each watches
// the other's picture and sees thirty of them at the size pushed.
test('hardware codecs that refuse hand the call to the software codecs: pictures both ways', () =>
  fixture.inRoom(1, ['alice', 'bob'], async ([alice, bob]) => {
    for (const [user, other] of [[bob, 'alice'], [alice, 'bob']]) {
      await user.wait((e) => e.ev === 'onUserMuteVideo' && e.args[0] === other && e.args[2] === false, 30000);
      user.send({ cmd: 'watch', id: `${user.name}-${other}` });
      assert.strictEqual(await fixture.call(user, 'setupRemoteVideo',
        { xcomponentId: `${user.name}-${other}`, sourceType: 98, renderMode: 1 }, other, '$conn'), 0);
    }
    for (const [user, other] of [[bob, 'alice'], [alice, 'bob']]) {
      const first = await user.wait((e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === other, 30000);
      assert.deepStrictEqual(first.args.slice(1, 4), [0, 320, 180]);
      let seen = 0;
      await user.wait((e) => e.ev === 'remoteFrame' && ++seen >= 30, 30000);
      for (const f of user.events.filter((e) => e.ev === 'remoteFrame')) {
        assert.deepStrictEqual([f.width, f.height], [320, 180]);
      }
    }
  }, [], { BRISVEL_STUB_REFUSE_HARDWARE_CODECS: 'encoder,decoder' }));
