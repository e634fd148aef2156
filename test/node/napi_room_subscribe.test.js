// Through the module's JavaScript API, two applications in one room on the local service: one stops
// receiving the other's audio and video and asks for them again, by both signalling roads, the second with
// video subscribed by SDP (a transport of its own per subscription). The publisher is not touched.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { inRoom, mediaBetween, call, after, audioFlows, peerOf } = require('./napi_room_fixture');

const kCases = [
  { road: 1, name: 'data channel', args: [], videoTransport: 'recv' },
  { road: 0, name: 'socket.io, video by SDP', args: ['--video-sub-mode', '2'], videoTransport: 'stream' },
];

for (const c of kCases) {
  test(`unsubscribing ends the consumer and its media, subscribing again brings them back (${c.name})`, () =>
    inRoom(c.road, ['alice', 'bob'], async ([alice, bob], svc) => {
      await mediaBetween([alice, bob]);
      await after(bob, 0, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' && e.args[0] === 'alice');
      const bobPeer = peerOf(svc, 'bob');
      const consumerOf = (kind, from) => after(svc, from, (e) => e.ev === 'consumer' && e.peer === bobPeer &&
        e.stream.split('.')[2] === kind);
      const firstVideo = await consumerOf('2', 0);
      assert.strictEqual(firstVideo.transport, c.videoTransport);

      // Audio: off, then on again.
      let mark = { bob: bob.events.length, svc: svc.events.length };
      assert.strictEqual(await call(bob, 'muteRemoteAudioStream', true, 'alice', '$conn'), 0);
      const off = await after(bob, mark.bob, (e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'alice');
      assert.deepStrictEqual(off.args.slice(1, 3), [2, 3]);
      const closed = await after(svc, mark.svc, (e) => e.ev === 'consumerClosed' && e.peer === bobPeer);
      assert.strictEqual(closed.why, 'unsubscribed');
      // Her audio stops while bob's still reaches her: a second of it.
      await audioFlows(alice, 'bob', alice.events.length, 2);
      const late = bob.events.slice(bob.events.indexOf(off) + 1).filter((e) => e.ev === 'remoteAudioFrame' &&
        e.user === 'alice');
      assert.ok(late.length <= 1, `audio still arrives: ${JSON.stringify(late)}`);
      mark = { bob: bob.events.length, svc: svc.events.length };
      assert.strictEqual(await call(bob, 'muteRemoteAudioStream', false, 'alice', '$conn'), 0);
      await after(bob, mark.bob, (e) => e.ev === 'onAudioSubscribeStateChanged' && e.args[0] === 'alice' &&
        e.args[2] === 2);
      assert.deepStrictEqual(bob.events.slice(mark.bob).filter((e) => e.ev === 'onAudioSubscribeStateChanged')
        .map((e) => e.args.slice(1, 3)), [[3, 1], [1, 2]]);
      await consumerOf('1', mark.svc);
      await audioFlows(bob, 'alice', mark.bob);

      // Video: off, then on again; it decodes again.
      mark = { bob: bob.events.length, svc: svc.events.length };
      assert.strictEqual(await call(bob, 'muteRemoteVideoStream', true, 'alice', 0, '$conn'), 0);
      const videoOff = await after(bob, mark.bob, (e) => e.ev === 'onVideoSubscribeStateChanged' &&
        e.args[0] === 'alice');
      assert.deepStrictEqual(videoOff.args.slice(1, 4), [0, 2, 3]);
      await after(svc, mark.svc, (e) => e.ev === 'consumerClosed' && e.consumer !== closed.consumer &&
        e.peer === bobPeer && e.why === 'unsubscribed');
      if (c.videoTransport === 'stream') {
        await after(svc, mark.svc, (e) => e.ev === 'transport' && e.state === 'closed' && e.direction === 'stream');
      }
      mark = { bob: bob.events.length, svc: svc.events.length };
      assert.strictEqual(await call(bob, 'muteRemoteVideoStream', false, 'alice', 0, '$conn'), 0);
      const picture = await after(bob, mark.bob, (e) => e.ev === 'onFirstRemoteVideoFrameReceived' &&
        e.args[0] === 'alice');
      assert.deepStrictEqual(picture.args.slice(1, 4), [0, 320, 180]);
      assert.deepStrictEqual(bob.events.slice(mark.bob).filter((e) => e.ev === 'onVideoSubscribeStateChanged')
        .map((e) => e.args.slice(2, 4)), [[3, 1], [1, 2]]);
      const video = await consumerOf('2', mark.svc);
      assert.strictEqual(video.transport, c.videoTransport);
      assert.strictEqual(video.stream, firstVideo.stream, 'the same stream, subscribed again');

      // The publisher saw none of it: its streams stayed on.
      assert.ok(!svc.events.some((e) => e.ev === 'producerClosed'), 'no producer closed');
      assert.ok(!alice.events.some((e) => (e.ev === 'onAudioStreamPublishStateChanged' ||
        e.ev === 'onVideoStreamPublishStateChanged') && e.args.includes(3)), 'alice kept publishing');
    }, c.args));
}
