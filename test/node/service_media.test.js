// The local service's media side with bare RTP peers on loopback: publishing and its announcements, the
// relay's forwarding (own SSRC, payload types and sequence numbers per consumer, PLI and NACK to the
// producer, RTX back), simulcast layers chosen by the consumer's preferred layer, data channels between
// clients, per-subscription transports offered in full, and the room's audio channels.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { startService } = require('../service/lib/service_process');
const { sioUser } = require('./service_users');
const { rtpTransport, streamTransport, kPli, kNack, isPli, isNack } = require('./rtp_endpoint');
const { Uri, kExtIds, videoParameters, audioParameters, VideoLayerSender, AudioSender, repeatUntil, sleep } =
  require('./media_peer');

const userQuery = (userId, room) => ({ token: `token-${userId}`, userId, userRoomId: room, nickName: `${userId}-nick`,
  appId: 'app-1' });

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

const isSeqNext = (a, b) => ((b - a) & 0xffff) === 1;

test('publishing: stream ids, announcements to the room and in the join answer, refusals, withdrawal', async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-p');
    const carol = await joined(svc, users, 'carol', 'room-p');
    const send = await alice.transport(true);
    const room = alice.roomId;

    const audio = await produce(alice, send, 'audio', audioParameters({ ssrc: 2001 }));
    const video = await produce(alice, send, 'video', videoParameters({ encodings: [{ ssrc: 1001, rtx: { ssrc: 1002 } }] }));
    assert.strictEqual(audio, `${room}.1.1.0.1`);
    assert.strictEqual(video, `${room}.1.2.1.2`);
    const data = await alice.request('ZRTC:Signal:DataProduce', { transportId: send.id, label: 'chat', protocol: 'udp',
      sctpStreamParameters: { streamId: 2, ordered: true }, appData: { label: 'chat' } });
    assert.deepStrictEqual(data, { status: 1, msg: '', data: { streamId: `${room}.1.4.0.3`, producerId: `${room}.1.4.0.3` } });

    // The others hear of each stream with the publisher's identity.
    const published = await carol.next('ZRTC:Client:StreamPublished');
    assert.deepStrictEqual({ ...published, streamInfos: undefined }, { peerId: '1', userId: 'alice', nickName: 'alice-nick',
      streamInfos: undefined });
    assert.deepStrictEqual(published.streamInfos.map((s) => [s.kind, s.streamId, s.peerId, s.userId]),
      [['audio', audio, '1', 'alice']]);
    assert.strictEqual((await carol.next('ZRTC:Client:StreamPublished')).streamInfos[0].streamId, video);
    assert.deepStrictEqual((await carol.next('ZRTC:Client:DataStreamPublished')).streamInfos,
      [{ streamId: `${room}.1.4.0.3`, peerId: '1', userId: 'alice', label: 'chat', protocol: 'udp' }]);
    assert.ok(!alice.notes.some((n) => n.name === 'ZRTC:Client:StreamPublished'), 'not to the publisher');

    // A later member finds them in its join answer.
    const bob = await joined(svc, users, 'bob', 'room-p');
    assert.deepStrictEqual(bob.join.streamInfos.map((s) => [s.kind, s.streamId, s.deviceType]),
      [['audio', audio, 0], ['video', video, 1]]);
    assert.deepStrictEqual(bob.join.dataStreamInfos.map((s) => [s.streamId, s.label]), [[`${room}.1.4.0.3`, 'chat']]);

    const refusals = [
      ['an unknown transport', { transportId: 'nope' }, /no such send transport/],
      ['a receive transport', { transportId: (await alice.request('ZRTC:Signal:CreateWebRtcTransport',
        { producing: false, consuming: true })).data.id }, /no such send transport/],
      ['a codec the router lacks', { rtpParameters: { ...audioParameters({ ssrc: 2002 }), codecs: [{ mimeType: 'audio/G722',
        payloadType: 9, clockRate: 8000, parameters: {}, rtcpFeedback: [] }] } }, /does not take audio\/G722/],
      ['an SSRC already sending', { rtpParameters: audioParameters({ ssrc: 2001 }) }, /ssrc 2001 is taken/],
      ['no encodings', { rtpParameters: { ...audioParameters({ ssrc: 2003 }), encodings: [] } }, /encodings/],
    ];
    for (const [what, change, msg] of refusals) {
      const body = { transportId: send.id, kind: 'audio', rtpParameters: audioParameters({ ssrc: 2004 }), ...change };
      const reply = await alice.request('ZRTC:Signal:Produce', body);
      assert.strictEqual(reply.status, 2, what);
      assert.match(reply.msg, msg, what);
    }
    const dave = sioUser(svc, userQuery('dave', 'room-p'));
    users.push(dave);
    await dave.next('ZRTC:Client:Connect');
    assert.deepStrictEqual(await dave.request('ZRTC:Signal:Produce', { transportId: send.id }),
      { status: 2, data: null, msg: 'not joined' });

    // Withdrawn streams are announced; a leaving peer's streams go before the peer.
    assert.strictEqual((await alice.request('ZRTC:Signal:CloseProduce', { producerId: audio })).status, 1);
    assert.deepStrictEqual(await bob.next('ZRTC:Client:StreamUnpublish'),
      { streamId: audio, peerId: '1', kind: 'audio', userId: 'alice' });
    assert.strictEqual((await alice.request('ZRTC:Signal:CloseProduce', { producerId: audio })).status, 2);
    const leaveFrom = svc.events.length;
    await alice.request('ZRTC:Signal:LeaveRoom', { roomId: room, peerId: '1' });
    assert.deepStrictEqual(await carol.next('ZRTC:Client:DataStreamUnpublish'),
      { streamId: `${room}.1.4.0.3`, peerId: '1', label: 'chat' });
    await carol.next('ZRTC:Client:UserLeaveRoom');
    const toCarol = svc.events.slice(leaveFrom).filter((e) => e.ev === 'push' && e.peer === carol.peerId).map((e) => e.name);
    assert.deepStrictEqual(toCarol, ['ZRTC:Client:StreamUnpublish', 'ZRTC:Client:DataStreamUnpublish',
      'ZRTC:Client:UserLeaveRoom']);
  });
});

test('forwarding: own SSRC, payload types and sequence per consumer; PLI, NACK and RTX; pause and resume', async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-f');
    const bob = await joined(svc, users, 'bob', 'room-f');
    const send = await alice.transport(true);
    const video = await produce(alice, send, 'video', videoParameters({ encodings: [{ ssrc: 1001, rtx: { ssrc: 1002 } }] }));
    const audio = await produce(alice, send, 'audio', audioParameters({ ssrc: 2001 }));
    const sender = new VideoLayerSender(send, { ssrc: 1001, rtxSsrc: 1002 });
    const speaker = new AudioSender(send, { ssrc: 2001, tag: 5 });

    const recv = await bob.transport(false);
    assert.strictEqual((await bob.request('ZRTC:Signal:SubscribeStreams', { streamIds: [video, audio, 'no.such.stream'],
      appData: { noResume: 1 } })).status, 1);
    const vc = await bob.next('ZRTC:Client:Consumers');
    const ac = await bob.next('ZRTC:Client:Consumers');
    assert.deepStrictEqual([vc.streamId, vc.kind, vc.producerId, vc.peerId, vc.producerPaused], [video, 'video', video, '1', false]);
    assert.deepStrictEqual(vc.rtpParameters.codecs.map((c) => [c.mimeType, c.payloadType, c.parameters]),
      [['video/VP8', 102, {}], ['video/rtx', 103, { apt: 102 }]]);
    assert.deepStrictEqual(vc.rtpParameters.headerExtensions.map((h) => h.uri).filter((u) => /sdes|transport-wide/.test(u)), [],
      'a consumer gets no stream-naming or transport-wide extension');
    assert.deepStrictEqual(ac.rtpParameters.codecs.map((c) => [c.mimeType, c.payloadType]), [['audio/opus', 100]]);
    const vSsrc = vc.rtpParameters.encodings[0].ssrc;
    const vRtxSsrc = vc.rtpParameters.encodings[0].rtx.ssrc;
    const aSsrc = ac.rtpParameters.encodings[0].ssrc;
    assert.ok(![1001, 1002, 2001].includes(vSsrc) && vSsrc !== aSsrc && vRtxSsrc !== vSsrc);
    await svc.wait((e) => e.ev === 'ack' && e.consumerId === vc.consumerId);
    await svc.wait((e) => e.ev === 'subscribeSkipped' && e.stream === 'no.such.stream');

    // Paused until the client resumes it: nothing flows.
    await sender.frame(true);
    await speaker.packet();
    await sleep(200);
    assert.strictEqual(recv.rtp.items.length, 0);

    const pliFrom = send.rtcp.items.length;
    await bob.request('ZRTC:Signal:ResumeConsumer', { consumerId: vc.consumerId });
    await bob.request('ZRTC:Signal:ResumeConsumer', { consumerId: ac.consumerId });
    // The first packet after the resume asks the producer for a key frame.
    await repeatUntil(() => sender.frame(false), () => send.rtcp.items.slice(pliFrom).some(isPli));
    const pli = send.rtcp.items.slice(pliFrom).find(isPli);
    assert.strictEqual(pli.feedback.mediaSsrc, 1001);
    assert.strictEqual(recv.rtp.items.length, 0, 'delta frames wait for the key frame');

    const keySeqs = await sender.frame(true);
    for (let i = 0; i < 3; i += 1) await sender.frame(false);
    await speaker.packet();
    await speaker.packet();
    await recv.rtp.wait((p) => p.header.ssrc === vSsrc && p.payload[3] === 4);
    await until(() => recv.rtp.items.filter((p) => p.header.ssrc === aSsrc).length >= 2);
    const got = recv.rtp.items.filter((p) => p.header.ssrc === vSsrc);
    assert.strictEqual(got.length, 8);
    assert.ok(got.every((p) => p.header.payloadType === 102));
    for (let i = 1; i < got.length; i += 1) assert.ok(isSeqNext(got[i - 1].header.sequenceNumber, got[i].header.sequenceNumber));
    assert.deepStrictEqual(got[0].payload, sender.sent.get(keySeqs[0]).payload);
    assert.deepStrictEqual(got.map((p) => p.header.extensions.map((e) => e.id)), got.map(() => [kExtIds[Uri.absSendTime]]));
    assert.ok(got[1].header.marker && !got[0].header.marker);
    const heard = recv.rtp.items.filter((p) => p.header.ssrc === aSsrc);
    assert.deepStrictEqual(heard.map((p) => [p.header.payloadType, p.payload[1]]), [[100, 5], [100, 5]]);
    assert.deepStrictEqual(heard[0].header.extensions.map((e) => e.id), [kExtIds[Uri.audioLevel]]);

    // A NACK names the consumer's numbers; the producer is asked for its own and its RTX comes back on the
    // consumer's RTX stream, carrying the consumer's number.
    const lost = got[3].header.sequenceNumber;
    const rtxFrom = recv.rtp.items.length;
    await recv.sendRtcp([kNack(0x1234, vSsrc, [lost])]);
    const upstream = await send.rtcp.wait(isNack, 5000, 0, 'NACK at the producer');
    assert.deepStrictEqual([upstream.feedback.mediaSourceSsrc, upstream.feedback.lost], [1001, [keySeqs[1] + 2]]);
    const rtx = await recv.rtp.wait((p) => p.header.ssrc === vRtxSsrc, 5000, rtxFrom, 'RTX');
    assert.strictEqual(rtx.header.payloadType, 103);
    assert.strictEqual(rtx.payload.readUInt16BE(0), lost);
    assert.deepStrictEqual(rtx.payload.subarray(2), got[3].payload);
    assert.strictEqual(rtx.header.timestamp, got[3].header.timestamp);
    // An RTX nobody asked for goes nowhere.
    sender.onRtcp({ type: 205, feedback: { mediaSourceSsrc: 1001, lost: [keySeqs[0]] } });
    await sleep(150);
    assert.strictEqual(recv.rtp.items.filter((p) => p.header.ssrc === vRtxSsrc).length, 1);

    // The receiver's PLI reaches the producer.
    await sleep(350);  // past the last key-frame request
    const pli2From = send.rtcp.items.length;
    await recv.sendRtcp([kPli(0x1234, vSsrc)]);
    assert.strictEqual((await send.rtcp.wait(isPli, 5000, pli2From, 'PLI at the producer')).feedback.mediaSsrc, 1001);

    // A paused producer: the consumer's client hears it, nothing flows; resumed, it starts at a key frame with
    // the numbering going on.
    const last = got[got.length - 1].header.sequenceNumber;
    await alice.request('ZRTC:Signal:PauseProducer', { producerId: video });
    assert.deepStrictEqual(await bob.next('ZRTC:Client:PauseConsumer'), { consumerId: vc.consumerId });
    const pausedFrom = recv.rtp.items.length;
    await sender.frame(true);
    await sleep(150);
    assert.strictEqual(recv.rtp.items.length, pausedFrom);
    const resumePliFrom = send.rtcp.items.length;
    await alice.request('ZRTC:Signal:ResumeProducer', { producerId: video });
    assert.deepStrictEqual(await bob.next('ZRTC:Client:ResumeConsumer'), { consumerId: vc.consumerId });
    await repeatUntil(() => sender.frame(false), () => send.rtcp.items.slice(resumePliFrom).some(isPli));
    await sender.frame(true);
    const again = await recv.rtp.wait((p) => p.header.ssrc === vSsrc, 5000, pausedFrom);
    assert.ok(isSeqNext(last, again.header.sequenceNumber), `${last} then ${again.header.sequenceNumber}`);

    // The service's counts agree.
    const state = (await svc.command({ cmd: 'streams', room: 'room-f' })).rooms[0];
    const vp = state.producers.find((p) => p.id === video);
    assert.ok(vp.counts.rtx >= 2 && vp.counts.nack === 1, JSON.stringify(vp.counts));
    const consumer = state.consumers.find((c) => c.id === vc.consumerId);
    assert.deepStrictEqual([consumer.layer, consumer.feedback.nack, consumer.feedback.pli], [0, 1, 1]);
    sender.close();
  });
});
