// The local service's media side with bare RTP peers on loopback: publishing and its announcements, the
// relay's forwarding (own SSRC, payload types and sequence numbers per consumer, PLI and NACK to the
// producer, RTX back), simulcast layers chosen by the consumer's preferred layer, data channels between
// clients, per-subscription transports offered in full, and the room's audio channels.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { sioUser } = require('./service_users');
const { streamTransport, kPli, kNack, isPli, isNack } = require('./rtp_endpoint');
const { userQuery, withService, joined, produce, until } = require('./room_fixture');
const { Uri, kExtIds, videoParameters, audioParameters, VideoLayerSender, AudioSender, repeatUntil, sleep } =
  require('./media_peer');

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

test('simulcast: one layer per consumer, the best active one up to its preferred layer, switched at key frames', async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-s');
    const bob = await joined(svc, users, 'bob', 'room-s');
    const send = await alice.transport(true);
    // Layers told apart by rid only, as a simulcast sender describes them; the SSRCs are learnt.
    const video = await produce(alice, send, 'video', videoParameters({ encodings: ['r0', 'r1', 'r2'].map((rid) => ({ rid })) }));
    const layers = [0, 1, 2].map((layer) => new VideoLayerSender(send, { layer, ssrc: 3000 + layer, rtxSsrc: 3100 + layer,
      rid: `r${layer}` }));
    const sending = new Set([0, 1]);
    let keyFor = new Set();
    const tick = async () => {
      for (const l of sending) await layers[l].frame(keyFor.has(l));
      keyFor = new Set();
    };
    // A key frame follows each request of the router, as a real sender's would.
    send.dtls.onRtcp.subscribe((p) => {
      if (isPli(p)) keyFor.add(p.feedback.mediaSsrc - 3000);
    });
    const recv = await bob.transport(false);
    for (let i = 0; i < 3; i += 1) await tick();  // the router learns the layers' SSRCs from their rids

    // Preferring layer 2, which is silent: layer 1.
    await bob.request('ZRTC:Signal:SubscribeStreamsByInfo', { subInfos: [{ streamId: video, spatialLayer: 2, subModel: 1 }] });
    const c = await bob.next('ZRTC:Client:Consumers');
    assert.strictEqual(c.type, 'simulcast');
    const ssrc = c.rtpParameters.encodings[0].ssrc;
    const ofLayer = (l, from = 0) => recv.rtp.items.slice(from).filter((p) => p.header.ssrc === ssrc && p.payload[2] === l);
    assert.ok(await repeatUntil(tick, () => ofLayer(1).length >= 4), 'layer 1 arrives');
    assert.strictEqual(recv.rtp.items.filter((p) => p.header.ssrc === ssrc && p.payload[2] !== 1).length, 0, JSON.stringify(recv.rtp.items.map((p) => [p.header.ssrc, ...p.payload.subarray(0, 4)])));
    assert.ok(ofLayer(1)[0].payload[1] === 0x00, 'it starts with a key frame');

    // Down to layer 0: the router asks layer 0 for a key frame and switches there.
    const switchFrom = recv.rtp.items.length;
    await bob.request('ZRTC:Signal:ChangeConsumerPreferredLayers', { consumerId: c.consumerId, spatialLayer: 0, subModel: 1 });
    assert.ok(await repeatUntil(tick, () => ofLayer(0, switchFrom).length >= 4), 'layer 0 arrives');
    // Up to layer 2 once it sends.
    sending.add(2);
    const upFrom = recv.rtp.items.length;
    await bob.request('ZRTC:Signal:ChangeConsumerPreferredLayers', { consumerId: c.consumerId, spatialLayer: 2, subModel: 1 });
    assert.ok(await repeatUntil(tick, () => ofLayer(2, upFrom).length >= 4), 'layer 2 arrives');
    // Layer 2 stops: after a while without its media the consumer falls back to layer 1.
    sending.delete(2);
    const downFrom = recv.rtp.items.length;
    assert.ok(await repeatUntil(tick, () => ofLayer(1, downFrom).length >= 4, { limit: 6000 }), 'back to layer 1');

    // One SSRC throughout, numbered without a gap or a step back, timestamps moving forward.
    const all = recv.rtp.items.filter((p) => p.header.ssrc === ssrc);
    for (let i = 1; i < all.length; i += 1) {
      assert.ok(isSeqNext(all[i - 1].header.sequenceNumber, all[i].header.sequenceNumber), `gap at ${i}`);
      assert.ok(((all[i].header.timestamp - all[i - 1].header.timestamp) >>> 0) < 0x80000000, `timestamp back at ${i}`);
    }
    // Every switch began with a key frame of the new layer.
    for (let i = 1; i < all.length; i += 1) {
      if (all[i].payload[2] !== all[i - 1].payload[2]) assert.deepStrictEqual([...all[i].payload.subarray(0, 2)], [0x10, 0x00]);
    }
    const state = (await svc.command({ cmd: 'streams', room: 'room-s' })).rooms[0];
    assert.deepStrictEqual(state.producers[0].layers.map((l) => [l.rid, l.ssrc, l.rtxSsrc]),
      [['r0', 3000, null], ['r1', 3001, null], ['r2', 3002, null]]);
    assert.strictEqual(state.consumers[0].switches, 4);
    for (const l of layers) l.close();
  });
});

test('data: a data consumer gets the producer\'s messages, text and binary, on the stream the push names', async () => {
  await withService([], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-d');
    const bob = await joined(svc, users, 'bob', 'room-d');
    const send = await alice.transport(true);
    const recv = await bob.transport(false);
    const dp = await alice.request('ZRTC:Signal:DataProduce', { transportId: send.id, label: 'chat', protocol: 'udp',
      sctpStreamParameters: { streamId: 2, ordered: true }, appData: { label: 'chat' } });
    assert.strictEqual(dp.status, 1);
    const taken = await alice.request('ZRTC:Signal:DataProduce', { transportId: send.id, label: 'again', protocol: 'udp',
      sctpStreamParameters: { streamId: 2, ordered: true }, appData: {} });
    assert.deepStrictEqual([taken.status, taken.msg], [2, 'SCTP stream 2 is taken']);
    const out = send.pc.createDataChannel('chat', { negotiated: true, id: 2, protocol: 'udp' });

    await bob.request('ZRTC:Signal:SubscribeDataStreamsByInfo', { subInfos: [{ streamId: dp.data.streamId }] });
    const push = await bob.next('ZRTC:Client:DataConsumers');
    assert.deepStrictEqual({ ...push, consumerId: typeof push.consumerId }, { streamId: dp.data.streamId, peerId: '1',
      consumerId: 'string', producerId: dp.data.streamId, label: 'chat', protocol: 'udp', appData: { label: 'chat' },
      sctpStreamParameters: { streamId: 0, ordered: true } });
    await svc.wait((e) => e.ev === 'ack' && e.name === 'ZRTC:Client:DataConsumers' && e.consumerId === push.consumerId);
    const inbox = recv.pc.createDataChannel('chat', { negotiated: true, id: push.sctpStreamParameters.streamId,
      protocol: 'udp' });
    const got = [];
    inbox.onMessage.subscribe((m) => got.push(m));
    await repeatUntil(async () => {}, () => out.readyState === 'open' && inbox.readyState === 'open');
    out.send('hello');
    out.send(Buffer.from([1, 2, 3]));
    out.send('é ünïcode');
    await until(() => got.length === 3);
    assert.deepStrictEqual(got, ['hello', Buffer.from([1, 2, 3]), 'é ünïcode']);

    // Unsubscribed: no more messages reach it.
    await bob.request('ZRTC:Signal:UnsubscribeStreams', { streamIds: [dp.data.streamId] });
    await svc.wait((e) => e.ev === 'consumerClosed' && e.consumer === push.consumerId);
    out.send('after');
    await sleep(200);
    assert.strictEqual(got.length, 3);
    const state = (await svc.command({ cmd: 'streams', room: 'room-d' })).rooms[0];
    assert.deepStrictEqual([state.producers[0].received, state.consumers.length], [4, 0]);
  });
});

test('a subscription\'s own transport: the full offer a standard peer takes, re-subscription, unsubscription', async () => {
  await withService(['--video-sub-mode', '2'], async (svc, users) => {
    const alice = await joined(svc, users, 'alice', 'room-t');
    const bob = await joined(svc, users, 'bob', 'room-t');
    assert.strictEqual(bob.join.videoSubMode, 2);
    const send = await alice.transport(true);
    const video = await produce(alice, send, 'video', videoParameters({ encodings: [{ ssrc: 1001, rtx: { ssrc: 1002 } }] }));
    const sender = new VideoLayerSender(send, { ssrc: 1001, rtxSsrc: 1002 });
    send.dtls.onRtcp.subscribe((p) => { if (isPli(p)) sender.keyNext = true; });
    const tick = async () => {
      await sender.frame(!!sender.keyNext);
      sender.keyNext = false;
    };

    const subscribe = async (tid, isResub) => {
      const st = await streamTransport();
      users.push(st);
      const appData = isResub ? { tid, isResub: 1 } : { tid };
      await bob.request('ZRTC:Signal:SubscribeStreamsBySdp', { subInfos: [{ streamId: video, spatialLayer: 0, subModel: 1,
        dtlsParameters: st.dtls, appData }], appData: { noResume: 1 } });
      const note = await bob.next('ZRTC:Client:ConsumerSdp');
      assert.deepStrictEqual([note.streamId, note.peerId, note.kind, note.appData], [video, '1', 'video', appData]);
      assert.match(note.sdp, /^m=video 9 UDP\/TLS\/RTP\/SAVPF 102 103\r$/m);
      assert.match(note.sdp, /^a=mid:0\r$/m);
      assert.match(note.sdp, /^a=ssrc-group:FID \d+ \d+\r$/m);
      const media = await st.answer(note.sdp);
      await bob.request('ZRTC:Signal:ResumeConsumer', { consumerId: note.consumerId });
      const ssrc = Number(note.sdp.match(/^a=ssrc-group:FID (\d+)/m)[1]);
      assert.ok(await repeatUntil(tick, () => media.rtp.items.filter((p) => p.header.ssrc === ssrc).length >= 4),
        'media on the subscription\'s transport');
      return { st, note, media };
    };
    const first = await subscribe('tid-1', false);
    const streamTransports = async () => (await svc.command({ cmd: 'state' })).rooms[0].peers
      .find((p) => p.userId === 'bob').transports.filter((t) => t.direction === 'stream' && t.state !== 'closed');
    assert.strictEqual((await streamTransports()).length, 1);

    // A re-subscription gets its own transport; the old consumer and its transport go.
    const second = await subscribe('tid-2', true);
    await svc.wait((e) => e.ev === 'consumerClosed' && e.consumer === first.note.consumerId && e.why === 'resubscribed');
    assert.strictEqual((await streamTransports()).length, 1);

    await bob.request('ZRTC:Signal:UnsubscribeStreams', { streamIds: [video] });
    await svc.wait((e) => e.ev === 'consumerClosed' && e.consumer === second.note.consumerId);
    await svc.wait((e) => e.ev === 'transport' && e.state === 'closed' && e.direction === 'stream');
    assert.strictEqual((await streamTransports()).length, 0);
    sender.close();
  });
});

test('the room\'s audio channels: the loudest of the others\' audio on a few consumers of every listener', async () => {
  await withService(['--audio-channels', '2'], async (svc, users) => {
    const speakers = [];
    for (const [name, level, tag] of [['ann', 10, 1], ['cal', 40, 2], ['dan', 90, 3]]) {
      const u = await joined(svc, users, name, 'room-a');
      const t = await u.transport(true);
      await produce(u, t, 'audio', audioParameters({ ssrc: 5000 + tag }));
      speakers.push({ u, t, sender: new AudioSender(t, { ssrc: 5000 + tag, level, tag }) });
    }
    const bob = await joined(svc, users, 'bob', 'room-a');
    const recv = await bob.transport(false);
    const reply = await bob.request('ZRTC:Signal:GetChannelConsumers', { roomId: bob.roomId, audioFec: '1', audioRtx: '0',
      audioTcc: '0' });
    assert.strictEqual(reply.status, 1);
    const list = reply.data.consumerList;
    assert.deepStrictEqual(list.map((c) => [c.streamId, c.kind, c.producerId]),
      [1, 2].map((k) => [`${bob.roomId}.0.1.0.${k}`, 'audio', `${bob.roomId}.0.1.0.${k}`]));
    const channelSsrcs = list.map((c) => c.rtpParameters.encodings[0].ssrc);
    // Asking again gives the same channels.
    const again = await bob.request('ZRTC:Signal:GetChannelConsumers', {});
    assert.deepStrictEqual(again.data.consumerList.map((c) => c.consumerId), list.map((c) => c.consumerId));

    // Ann's own listener never carries ann.
    const annRecv = await speakers[0].u.transport(false);
    const annList = (await speakers[0].u.request('ZRTC:Signal:GetChannelConsumers', {})).data.consumerList;
    const annSsrcs = annList.map((c) => c.rtpParameters.encodings[0].ssrc);

    const tick = async () => { for (const s of speakers) await s.sender.packet(); };
    const tagsOn = (items, ssrcs) => new Set(items.filter((p) => ssrcs.includes(p.header.ssrc)).map((p) => p.payload[1]));
    assert.ok(await repeatUntil(tick, () => tagsOn(recv.rtp.items, channelSsrcs).size >= 2));
    for (let i = 0; i < 10; i += 1) await tick();
    await sleep(100);
    // The two loudest (ann, cal) on the two channels, each on one channel; dan on none.
    const byChannel = channelSsrcs.map((s) => [...tagsOn(recv.rtp.items, [s])]);
    assert.deepStrictEqual(byChannel.flat().sort(), [1, 2], JSON.stringify(byChannel));
    assert.ok(recv.rtp.items.every((p) => p.header.payloadType === 100));
    assert.ok(await repeatUntil(tick, () => tagsOn(annRecv.rtp.items, annSsrcs).size >= 2));
    assert.deepStrictEqual([...tagsOn(annRecv.rtp.items, annSsrcs)].sort(), [2, 3]);

    // The loudest goes quiet (its producer pauses): the next one takes its channel.
    await speakers[0].u.request('ZRTC:Signal:PauseProducer', { producerId: `${bob.roomId}.1.1.0.1` });
    const from = recv.rtp.items.length;
    assert.ok(await repeatUntil(tick, () => tagsOn(recv.rtp.items.slice(from), channelSsrcs).has(3)));
    const channels = (await svc.command({ cmd: 'streams', room: 'room-a' })).rooms[0].audioChannels;
    assert.deepStrictEqual(channels[bob.peerId].slice().sort(), [`${bob.roomId}.2.1.0.1`, `${bob.roomId}.3.1.0.1`]);
  });
});
