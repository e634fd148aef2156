// A media server in miniature for test/pc/media_server_receive_test.cc: two ICE-lite werift peer connections
// on loopback, one that our publishing peer connection sends its audio and video to, one that sends them on
// to our subscribing peer connection. Forwarded packets carry the publishing peer's id as their first CSRC
// and, on video, the PTP time-stamp extension (the sender's own when it has one, with this server's hop
// filled in; else a stamp of ours). The subscriber's key-frame requests go back to the publisher.
//
// werift's RTCP parser skips blocks it does not know (the UserRequest type 221) and drops a packet that
// starts with one, so the subscriber's RTCP is read here from the decrypted bytes: set_layer requests are acknowledged (unless acks
// are withheld) and, with application packets "zrtc", reported. The publisher's RTCP is read the same way:
// its pacing reports (application 21) are reported, and its reliable payloads (application 15) reported,
// the video profile (type 3) decoded, and acknowledged.
//
// JSON lines. In: {cmd: "publish", sdp} (our offer) → {ev: "answer", sdp}; {cmd: "subscribe"} → {ev: "offer",
// sdp}; {cmd: "answer", sdp} → {ev: "answered"}; {cmd: "acks", on}; {cmd: "counts"} → {ev: "counts", ...}.
// Out besides: {ev: "ready"}, {ev: "user-request", type, seq, entries, acked, t}, {ev: "app", subtype, name,
// ssrc, media, first, second, t}, {ev: "pacing", ssrc, media, id, pacingMs, t}, {ev: "reliable", ssrc, seq, type,
// streams, t}, {ev: "error", message}. Arguments: --codec VP8|H264, --peer-id N.
'use strict';
const readline = require('readline');
const { requirePeer } = require('../service/lib/peer_modules');
const { loopbackPeerConnection } = require('../service/lib/werift_transport');

const werift = requirePeer('werift');

const kPtpUri = 'urn:brisvel:rtp-header-ext:ptp-time-stamp';
const kPtpBytes = 12;
const kNotSet = 0xff;
const kRtcpApp = 204;
const kRtcpUserRequest = 221;
const kZrtcReliablePacket = 15;
const kZrtcReliableAck = 16;
const kZrtcVideoPacing = 21;
const kReliableSimulcastStreams = 3;
const kProfileEntryBytes = 14;
const kUserRequestTypes = ['unknown', 'ack', 'version', 'set_layer', 'pause', 'resume'];
const kAck = 1;

function argument(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const codecName = argument('codec', 'VP8').toUpperCase();
const peerId = Number(argument('peer-id', '24301')) >>> 0;
const t0 = Date.now();
let acksOn = true;
let ackSequence = 0;
const counts = { audio: 0, video: 0, stamped: 0, relayedStamp: 0, pli: 0, userRequests: 0, acks: 0, apps: 0,
  pacing: 0, reliable: 0, reliableAcks: 0, malformedRtcp: 0 };

const emit = (event) => process.stdout.write(`${JSON.stringify(event)}\n`);

function codecs() {
  const feedback = [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }, { type: 'ccm', parameter: 'fir' }];
  const video = codecName === 'H264'
    ? new werift.RTCRtpCodecParameters({ mimeType: 'video/H264', clockRate: 90000, rtcpFeedback: feedback,
      parameters: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f' })
    : new werift.RTCRtpCodecParameters({ mimeType: 'video/VP8', clockRate: 90000, rtcpFeedback: feedback });
  const audio = new werift.RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2,
    rtcpFeedback: [{ type: 'nack' }] });
  return { audio: [audio], video: [video] };
}

function mediaServerPeer(ptpId) {
  return loopbackPeerConnection({
    iceLite: true,
    codecs: codecs(),
    headerExtensions: {
      audio: [werift.useSdesMid()],
      video: [werift.useSdesMid(), new werift.RTCRtpHeaderExtensionParameters({ id: ptpId, uri: kPtpUri })],
    },
  });
}

// The extension id an SDP gives `uri` in its first section of `kind`; 0 when none.
function extmapId(sdp, kind, uri) {
  const sections = sdp.split(/^m=/m).slice(1);
  const section = sections.find((s) => s.startsWith(kind));
  if (!section) return 0;
  const m = section.match(new RegExp(`^a=extmap:(\\d+)(?:/\\w+)? ${uri.replace(/[.:]/g, '\\$&')}\\s*$`, 'm'));
  return m ? Number(m[1]) : 0;
}

const publisher = mediaServerPeer(9);
const subscriber = mediaServerPeer(9);
let publisherPtpId = 0;
let subscriberPtpId = 0;
const subscriberSenders = {};
const publisherReceivers = {};
// werift announces the publisher's tracks while it takes the offer.
publisher.onTrack.subscribe((track) => track.onReceiveRtp.subscribe((rtp) => forward(track.kind, rtp)));

// The sender's stamp, with the first hop that is not set yet taken by this server (1 ms); a stamp of ours
// when the packet has none (or an empty one).
function ptpStamp(header) {
  const own = publisherPtpId && header.extensions.find((e) => e.id === publisherPtpId);
  // A sender without a PTP clock leaves its reserved slot at zeros.
  if (own && own.payload.length === kPtpBytes && own.payload.some((b) => b !== 0)) {
    const stamp = Buffer.from(own.payload);
    for (let i = 6; i < kPtpBytes; ++i) {
      if (stamp[i] === kNotSet) {
        stamp[i] = 1;
        break;
      }
    }
    counts.relayedStamp += 1;
    return stamp;
  }
  const stamp = Buffer.alloc(kPtpBytes, kNotSet);
  stamp.writeUInt32BE(Date.now() % 0x100000000, 0);
  stamp[4] = 4;  // encode
  stamp[5] = 1;  // pacing
  stamp[6] = 1;  // this server
  counts.stamped += 1;
  return stamp;
}

function forward(kind, rtp) {
  const sender = subscriberSenders[kind];
  if (!sender) return;
  const extensions = [];
  if (kind === 'video' && subscriberPtpId) extensions.push({ id: subscriberPtpId, payload: ptpStamp(rtp.header) });
  const header = new werift.RtpHeader({
    sequenceNumber: rtp.header.sequenceNumber, timestamp: rtp.header.timestamp, marker: rtp.header.marker,
    payloadType: rtp.header.payloadType, ssrc: 0, csrc: [peerId], csrcLength: 1, extensions,
    extension: extensions.length > 0,
  });
  counts[kind] += 1;
  sender.sendRtp(new werift.RtpPacket(header, rtp.payload)).catch(() => {});
}

// The streams of a video profile payload: a 16-bit count, then per stream 0x000E and six 16-bit values;
// null when it does not hold them (zero padding may follow).
function profileStreams(payload) {
  if (payload.length < 2) return null;
  const count = payload.readUInt16BE(0);
  if (2 + count * kProfileEntryBytes > payload.length) return null;
  const streams = [];
  for (let i = 0; i < count; ++i) {
    const at = 2 + i * kProfileEntryBytes;
    if (payload.readUInt16BE(at) !== kProfileEntryBytes) return null;
    const v = (k) => payload.readUInt16BE(at + 2 + 2 * k);
    streams.push({ width: v(0), height: v(1), maxFps: v(2), minKbps: v(3), maxKbps: v(4), targetKbps: v(5) });
  }
  return streams;
}

// A publisher's reliable payload: reported, and acknowledged under the sender SSRC it came with.
function onReliable(ssrc, data, dtls) {
  if (data.length < 8) {
    counts.malformedRtcp += 1;
    return;
  }
  const seq = data.readUInt32BE(0);
  const type = data[4];
  const event = { ev: 'reliable', ssrc, seq, type, t: Date.now() - t0 };
  if (type === kReliableSimulcastStreams) {
    event.streams = profileStreams(data.subarray(5));
    if (!event.streams) counts.malformedRtcp += 1;
  }
  const ack = Buffer.alloc(20);
  ack[0] = 0x80 | kZrtcReliableAck;
  ack[1] = kRtcpApp;
  ack.writeUInt16BE(ack.length / 4 - 1, 2);
  ack.writeUInt32BE(ssrc, 4);
  ack.write('zrtc', 8, 'latin1');
  ack.writeUInt32BE(seq, 12);
  ack[16] = type;
  dtls.sendRtcp([{ serialize: () => ack }]).catch(() => {});
  counts.reliable += 1;
  counts.reliableAcks += 1;
  emit(event);
}

// One RTCP block of either side: user requests acknowledged and reported, "zrtc" applications reported (the
// publisher's pacing reports and reliable payloads each in their own event).
function onRtcpBlock(block, dtls) {
  const type = block[1];
  const count = block[0] & 0x1f;
  const body = block.subarray(4);
  if (type === kRtcpUserRequest) {
    if (body.length < 4) {
      counts.malformedRtcp += 1;
      return;
    }
    const request = body[0];
    const seq = body.readUInt16BE(2);
    const entries = [];
    const name = kUserRequestTypes[request] || 'unknown';
    if (name === 'set_layer') {
      for (let i = 4; i + 8 <= body.length; i += 8) entries.push({ ssrc: body.readUInt32BE(i), layer: body.readUInt16BE(i + 4) });
    } else if (name === 'pause' || name === 'resume') {
      for (let i = 4; i + 4 <= body.length; i += 4) entries.push({ ssrc: body.readUInt32BE(i) });
    }
    counts.userRequests += 1;
    const ack = acksOn && name !== 'ack';
    if (ack) {
      const packet = Buffer.alloc(12);
      packet[0] = 0x80 | 1;
      packet[1] = kRtcpUserRequest;
      packet.writeUInt16BE(packet.length / 4 - 1, 2);
      packet[4] = kAck;
      packet[5] = 1;
      ackSequence = (ackSequence + 1) & 0xffff;
      packet.writeUInt16BE(ackSequence, 6);
      packet.writeUInt16BE(seq, 8);
      dtls.sendRtcp([{ serialize: () => packet }]).catch(() => {});
      counts.acks += 1;
    }
    emit({ ev: 'user-request', type: name, seq, entries, acked: ack, t: Date.now() - t0 });
    return;
  }
  if (type === kRtcpApp) {
    if (body.length < 8) {
      counts.malformedRtcp += 1;
      return;
    }
    const name = body.subarray(4, 8).toString('latin1');
    const data = body.subarray(8);
    if (name === 'zrtc' && count === kZrtcReliablePacket) return onReliable(body.readUInt32BE(0), data, dtls);
    if (name === 'zrtc' && count === kZrtcVideoPacing) {
      if (data.length !== 8) {
        counts.malformedRtcp += 1;
        return;
      }
      counts.pacing += 1;
      emit({ ev: 'pacing', ssrc: body.readUInt32BE(0), media: data.readUInt32BE(0), id: data.readUInt16BE(4),
        pacingMs: data.readUInt16BE(6), t: Date.now() - t0 });
      return;
    }
    const event = { ev: 'app', subtype: count, name, ssrc: body.readUInt32BE(0), t: Date.now() - t0, bytes: data.length };
    if (data.length === 8) {
      // The 8-byte reports: the stream's SSRC, then two 16-bit values (sub-type 19: 0, then the recent
      // blocked share of rendering in percent).
      event.media = data.readUInt32BE(0);
      event.first = data.readUInt16BE(4);
      event.second = data.readUInt16BE(6);
    }
    counts.apps += 1;
    emit(event);
  }
}

function onRawRtcp(bytes, dtls) {
  for (let i = 0; i + 4 <= bytes.length;) {
    if (bytes[i] >> 6 !== 2) {
      counts.malformedRtcp += 1;
      return;
    }
    const length = (bytes.readUInt16BE(i + 2) + 1) * 4;
    if (i + length > bytes.length) {
      counts.malformedRtcp += 1;
      return;
    }
    onRtcpBlock(bytes.subarray(i, i + length), dtls);
    i += length;
  }
}

// werift builds its SRTCP session when SRTP starts; the hook sits on that session's decryption. werift
// also takes a packet for RTCP only when its first type is 192..208: one that starts with a user request
// (sent alone) it tries as SRTP and drops, so those are deciphered here from the wire.
function hookRawRtcp(pc) {
  const dtls = pc.getTransceivers()[0].dtlsTransport;
  let wireHooked = false;
  const hook = () => {
    if (!wireHooked && dtls.iceTransport && dtls.iceTransport.connection) {
      wireHooked = true;
      dtls.iceTransport.connection.onData.subscribe((data) => {
        if (data.length < 8 || data[0] >> 6 !== 2 || data[1] < 209 || data[1] > 223 || !dtls.srtcp) return;
        try {
          dtls.srtcp.decrypt(data);
        } catch (e) {
          counts.malformedRtcp += 1;
        }
      });
    }
    if (!dtls.srtcp || dtls.srtcp.rawHooked) return;
    const decrypt = dtls.srtcp.decrypt.bind(dtls.srtcp);
    dtls.srtcp.decrypt = (data) => {
      const plain = decrypt(data);
      try {
        onRawRtcp(plain, dtls);
      } catch (e) {
        counts.malformedRtcp += 1;
      }
      return plain;
    };
    dtls.srtcp.rawHooked = true;
  };
  dtls.onStateChange.subscribe((state) => {
    if (state === 'connected') hook();
  });
  hook();
}

async function gathered(pc) {
  await pc.setLocalDescription(pc.localDescription ? await pc.createAnswer() : await pc.createOffer());
  await new Promise((r) => setTimeout(r, 300));
  return pc.localDescription.sdp;
}

async function publish(sdp) {
  publisherPtpId = extmapId(sdp, 'video', kPtpUri);
  await publisher.setRemoteDescription({ type: 'offer', sdp });
  for (const t of publisher.getTransceivers()) {
    t.setDirection('recvonly');
    publisherReceivers[t.kind] = t.receiver;
  }
  await publisher.setLocalDescription(await publisher.createAnswer());
  await new Promise((r) => setTimeout(r, 300));
  hookRawRtcp(publisher);
  emit({ ev: 'answer', sdp: publisher.localDescription.sdp });
}

async function subscribe() {
  for (const kind of ['audio', 'video']) {
    const t = subscriber.addTransceiver(kind, { direction: 'sendonly' });
    subscriberSenders[kind] = t.sender;
    if (kind === 'video') {
      t.sender.onPictureLossIndication.subscribe(() => {
        counts.pli += 1;
        const receiver = publisherReceivers.video;
        const ssrc = receiver && receiver.tracks.length > 0 && receiver.tracks[0].ssrc;
        if (ssrc) receiver.sendRtcpPLI(ssrc).catch(() => {});
      });
    }
  }
  await subscriber.setLocalDescription(await subscriber.createOffer());
  await new Promise((r) => setTimeout(r, 300));
  hookRawRtcp(subscriber);
  const sdp = subscriber.localDescription.sdp;
  subscriberPtpId = extmapId(sdp, 'video', kPtpUri);
  emit({ ev: 'offer', sdp });
}

async function handle(command) {
  switch (command.cmd) {
    case 'publish': return publish(command.sdp);
    case 'subscribe': return subscribe();
    case 'answer':
      await subscriber.setRemoteDescription({ type: 'answer', sdp: command.sdp });
      // Only what the answer took: our stamp goes out under the id both sides agreed on.
      subscriberPtpId = extmapId(command.sdp, 'video', kPtpUri);
      return emit({ ev: 'answered', ptpId: subscriberPtpId });
    case 'acks':
      acksOn = Boolean(command.on);
      return emit({ ev: 'acks', on: acksOn });
    case 'counts': return emit({ ev: 'counts', ...counts });
    default: return emit({ ev: 'error', message: `unknown command ${command.cmd}` });
  }
}

let queue = Promise.resolve();
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let command;
  try {
    command = JSON.parse(line);
  } catch (e) {
    emit({ ev: 'error', message: 'not JSON' });
    return;
  }
  queue = queue.then(() => handle(command)).catch((e) => emit({ ev: 'error', message: String(e && e.stack || e) }));
}).on('close', async () => {
  await queue.catch(() => {});
  await Promise.all([publisher.close(), subscriber.close()].map((p) => p.catch(() => {})));
  process.exit(0);
});

emit({ ev: 'ready', codec: codecName, peerId });
