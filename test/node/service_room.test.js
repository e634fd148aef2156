// The local service's room traffic between socket.io users: messages with ids and their revocation, nick
// names, custom signals, moderation with its effect on the peers' media, recorded mixing and forwarding
// requests, and volume notifications.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { audioParameters, videoParameters, AudioSender, repeatUntil } = require('./media_peer');
const { withService, joined, produce } = require('./room_fixture');

const noneOf = (user, name) => !user.notes.some((n) => n.name === name);
// A test that stops making progress fails within this bound instead of holding the suite.
const bounded = { timeout: 60000 };
const sender = (u) => ({ peerId: u.peerId, userId: u.socket.io.opts.query.userId, nickName: `${u.socket.io.opts.query.userId}-nick` });

test('messages: to the room and to one peer, with their ids; only the sender revokes; chat can be forbidden', bounded, async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-m');
    const bob = await joined(svc, users, 'bob', 'room-m');
    const carol = await joined(svc, users, 'carol', 'room-m');

    assert.deepStrictEqual(await alice.request('ZRTC:Signal:SendMessageToRoom', { msg: 'hi all', msgId: 'm1' }),
      { status: 1, data: { msgId: 'm1' }, msg: '' });
    for (const u of [bob, carol]) {
      const m = await u.next('ZRTC:Client:ReceiveUserMessage');
      assert.deepStrictEqual({ ...m, timestamp: typeof m.timestamp }, { fromPeer: sender(alice), msg: 'hi all',
        msgId: 'm1', timestamp: 'number' });
    }
    assert.ok(noneOf(alice, 'ZRTC:Client:ReceiveUserMessage'), 'not back to the sender');

    await alice.request('ZRTC:Signal:SendMessageToPeer', { peerId: bob.peerId, msg: 'hi bob', msgId: 'm2', groupId: 'g' });
    const toBob = await bob.next('ZRTC:Client:ReceiveUserMessage');
    assert.deepStrictEqual([toBob.msg, toBob.msgId, toBob.groupId, toBob.toPeerId], ['hi bob', 'm2', 'g', bob.peerId]);
    // Without an id (the plain senders): no id either way.
    assert.deepStrictEqual((await bob.request('ZRTC:Signal:SendMessageToRoom', { msg: 'plain' })).data, {});
    assert.ok(!('msgId' in await alice.next('ZRTC:Client:ReceiveUserMessage')));
    const refused = [
      ['a peer not in the room', 'ZRTC:Signal:SendMessageToPeer', { peerId: '99', msg: 'x' }, 'no such peer'],
      ['a revocation by another peer', 'ZRTC:Signal:RevokeMessage', { msgId: 'm1', groupId: '' }, 'not the sender of this message'],
      ['an unknown message', 'ZRTC:Signal:RevokeMessage', { msgId: 'nope', groupId: '' }, 'no such message'],
    ];
    for (const [what, name, body, msg] of refused) {
      assert.deepStrictEqual(await carol.request(name, body), { status: 2, data: null, msg }, what);
    }

    // The sender revokes: the message's receivers hear of it, once.
    assert.deepStrictEqual((await alice.request('ZRTC:Signal:RevokeMessage', { msgId: 'm1', groupId: '' })).data, { msgId: 'm1' });
    for (const u of [bob, carol]) {
      assert.deepStrictEqual(await u.next('ZRTC:Client:RevokeMessage'), { fromPeer: sender(alice), msgId: 'm1', groupId: '' });
    }
    assert.strictEqual((await alice.request('ZRTC:Signal:RevokeMessage', { msgId: 'm1', groupId: '' })).status, 2);
    await alice.request('ZRTC:Signal:RevokeMessage', { msgId: 'm2', groupId: '' });
    assert.deepStrictEqual((await bob.next('ZRTC:Client:RevokeMessage')).groupId, 'g', 'the message\'s group');
    assert.ok(noneOf(carol, 'ZRTC:Client:RevokeMessage'));

    // Forbidden chat: everybody hears it, messages are refused until it is allowed again.
    await bob.request('ZRTC:Signal:ForbiddenChatToRoom', { appData: { data: 'quiet' } });
    for (const u of [alice, bob, carol]) {
      assert.deepStrictEqual(await u.next('ZRTC:Client:ForbiddenChatToRoom'), { fromPeer: sender(bob), appData: { data: 'quiet' } });
    }
    assert.deepStrictEqual(await alice.request('ZRTC:Signal:SendMessageToRoom', { msg: 'x' }),
      { status: 2, data: null, msg: 'chat is forbidden in this room' });
    await bob.request('ZRTC:Signal:UnforbiddenChatToRoom', { appData: { data: '' } });
    await carol.next('ZRTC:Client:UnforbiddenChatToRoom');
    assert.strictEqual((await alice.request('ZRTC:Signal:SendMessageToRoom', { msg: 'x' })).status, 1);
  });
});

test('nick names and custom signals reach the others with the sender', bounded, async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-n');
    const bob = await joined(svc, users, 'bob', 'room-n');
    const carol = await joined(svc, users, 'carol', 'room-n');
    assert.strictEqual((await alice.request('ZRTC:Signal:UpdateNickName', { roomId: alice.roomId, peerId: alice.peerId,
      nickName: 'Alice A.' })).status, 1);
    assert.deepStrictEqual(await bob.next('ZRTC:Client:UpdateNickName'), { peerId: alice.peerId, userId: 'alice', nickName: 'Alice A.' });
    assert.strictEqual((await alice.request('ZRTC:Signal:UpdateNickName', { roomId: alice.roomId, peerId: bob.peerId,
      nickName: 'x' })).status, 2, 'only one\'s own');
    const late = await joined(svc, users, 'dan', 'room-n');
    assert.strictEqual(late.join.peers.find((p) => p.userId === 'alice').nickName, 'Alice A.');

    await bob.request('ZRTC:Signal:CustomSignalToRoom', { eventName: 'wave', appData: { data: '{"n":1}' } });
    const wave = await carol.next('ZRTC:Client:CustomSignalToRoom');
    assert.deepStrictEqual(wave, { fromPeer: sender(bob), eventName: 'wave', appData: { data: '{"n":1}' } });
    await alice.next('ZRTC:Client:CustomSignalToRoom');
    assert.ok(noneOf(bob, 'ZRTC:Client:CustomSignalToRoom'));

    await bob.request('ZRTC:Signal:CustomSignalToPeer', { eventName: 'poke', appData: { data: 'd' }, targetPeerId: carol.peerId });
    assert.deepStrictEqual(await carol.next('ZRTC:Client:CustomSignalToPeer'),
      { fromPeer: sender(bob), eventName: 'poke', appData: { data: 'd' }, targetPeerId: carol.peerId });
    assert.ok(noneOf(alice, 'ZRTC:Client:CustomSignalToPeer'));
    assert.strictEqual((await bob.request('ZRTC:Signal:CustomSignalToPeer', { eventName: 'e', appData: { data: '' },
      targetPeerId: '42' })).status, 2);
  });
});

test('moderation: room-wide and targeted mutes close the media they name; a removed peer leaves', bounded, async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-x');
    const bob = await joined(svc, users, 'bob', 'room-x');
    const carol = await joined(svc, users, 'carol', 'room-x');
    const streams = {};
    for (const [u, base] of [[alice, 100], [bob, 200]]) {
      const t = await u.transport(true);
      streams[u.peerId] = {
        audio: await produce(u, t, 'audio', audioParameters({ ssrc: base + 1 })),
        video: await produce(u, t, 'video', videoParameters({ encodings: [{ ssrc: base + 2 }] })),
      };
    }
    const open = async () => (await svc.command({ cmd: 'streams', room: 'room-x' })).rooms[0].producers.map((p) => p.id).sort();

    // Bob mutes the room: everybody hears it (bob's own client knows it as its own by "fromPeer"); the
    // others' audio is closed and withdrawn, bob's stays.
    await bob.request('ZRTC:Signal:AudioMuteToRoom', { appData: { data: 'hush' } });
    for (const u of [alice, bob, carol]) {
      assert.deepStrictEqual(await u.next('ZRTC:Client:AudioMuteToRoom'), { fromPeer: sender(bob), appData: { data: 'hush' } });
    }
    assert.deepStrictEqual((await carol.next('ZRTC:Client:StreamUnpublish')).streamId, streams[alice.peerId].audio);
    assert.deepStrictEqual(await open(), [streams[alice.peerId].video, streams[bob.peerId].audio, streams[bob.peerId].video].sort());

    // A targeted close: only that peer hears it, only its video goes.
    await alice.request('ZRTC:Signal:VideoCloseToPeer', { appData: { data: '' }, targetPeerId: bob.peerId });
    assert.deepStrictEqual(await bob.next('ZRTC:Client:VideoCloseToPeer'),
      { fromPeer: sender(alice), appData: { data: '' }, targetPeerId: bob.peerId });
    assert.ok(noneOf(carol, 'ZRTC:Client:VideoCloseToPeer'));
    assert.deepStrictEqual((await carol.next('ZRTC:Client:StreamUnpublish')).streamId, streams[bob.peerId].video);
    assert.deepStrictEqual(await open(), [streams[alice.peerId].video, streams[bob.peerId].audio].sort());
    await alice.request('ZRTC:Signal:AudioMuteToPeer', { appData: { data: '' }, targetPeerId: bob.peerId });
    await bob.next('ZRTC:Client:AudioMuteToPeer');
    await alice.request('ZRTC:Signal:VideoCloseToRoom', { appData: { data: '' } });
    await carol.next('ZRTC:Client:VideoCloseToRoom');
    assert.deepStrictEqual(await open(), [streams[alice.peerId].video], 'the issuer\'s own video stays');

    // Removing a peer: it is told, its link is closed, the others see it leave.
    assert.strictEqual((await alice.request('ZRTC:Signal:UserRemovePeer', { appData: { data: 'bye' },
      targetPeerId: alice.peerId })).status, 2, 'not oneself');
    await alice.request('ZRTC:Signal:UserRemovePeer', { appData: { data: 'bye' }, targetPeerId: carol.peerId });
    assert.deepStrictEqual(await carol.next('ZRTC:Client:Removed'), { fromPeer: sender(alice), appData: { data: 'bye' } });
    assert.strictEqual(await carol.next('disconnect'), 'io server disconnect');
    assert.deepStrictEqual(await bob.next('ZRTC:Client:UserLeaveRoom'), { peerId: carol.peerId, userId: 'carol' });
    await svc.wait((e) => e.ev === 'left' && e.user === 'carol' && e.why === 'removed');
  });
});

test('mixing, live relay and forwarding requests are recorded and acknowledged; volumes are pushed', bounded, async () => {
  await withService(['--volume-interval-ms', '100'], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-v');
    const bob = await joined(svc, users, 'bob', 'room-v');
    const mix = { streams: [{ streamId: 's1' }], layout: 1 };
    const started = await alice.request('ZRTC:Signal:StartMixStream', mix);
    assert.strictEqual(started.status, 1);
    assert.deepStrictEqual({ ...started.data, taskId: typeof started.data.taskId }, { ...mix, taskId: 'string' });
    assert.deepStrictEqual((await alice.request('ZRTC:Signal:UpdateMixStream', { layout: 2 })).data, { layout: 2 });
    assert.deepStrictEqual((await alice.request('ZRTC:Signal:CloseMixStream', { roomId: alice.roomId, destStreamId: 'd1' })).data,
      { destStreamId: 'd1' });
    assert.strictEqual((await alice.request('ZRTC:Signal:CloseMixStream', { roomId: alice.roomId })).status, 2);
    for (const [name, body] of [['StartLiveConnectMcu', { bizType: 1, url: 'rtmp://x' }], ['StopLiveConnectMcu', { bizType: 1 }],
      ['StartUserStreamForwarding', { userRoomId: 'other', userId: 'u' }], ['StopUserStreamForwarding', { userRoomId: 'other' }],
      ['ExitRoomsUserStreamForwarding', { userRoomIds: ['other'] }]]) {
      assert.deepStrictEqual(await alice.request(`ZRTC:Signal:${name}`, body), { status: 1, data: body, msg: '' }, name);
      const recorded = (await svc.command({ cmd: 'requests', name: `ZRTC:Signal:${name}` })).requests;
      assert.deepStrictEqual(recorded.map((r) => r.user), ['alice'], name);
    }

    // Alice speaks at -30 dBov: the room hears her volume.
    const t = await alice.transport(true);
    const stream = await produce(alice, t, 'audio', audioParameters({ ssrc: 7001 }));
    const voice = new AudioSender(t, { ssrc: 7001, level: 30 });
    let volumes = null;
    await repeatUntil(() => voice.packet(), () => {
      const n = bob.notes.filter((x) => x.name === 'ZRTC:Client:AudioVolumes').pop();
      volumes = n && n.data.volumes;
      return volumes && volumes[0].volume >= 70;
    });
    assert.deepStrictEqual(volumes.map((v) => [v.peerId, v.userId, v.streamId]), [[alice.peerId, 'alice', stream]]);
    assert.ok(volumes[0].volume <= 77, JSON.stringify(volumes));
  });
});
