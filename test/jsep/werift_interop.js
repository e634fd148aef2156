// werift (npm) as an ICE-lite offerer with audio and a data channel; our JsepTransportController answers with
// one BUNDLE transport (jsep_transport_peer). werift then sends RTP, which must arrive decrypted on the audio
// mid's RTP transport, and opens its data channel over our SCTP. Prints one line "RESULT <json>".
//   node werift_interop.js <jsep_transport_peer>
'use strict';
const { startTool, parseDescription, answerSdp } = require('../dtls/peer_harness');

const [tool] = process.argv.slice(2);
const { requirePeer } = require('../service/lib/peer_modules');
const { loopbackPeerConnection } = require('../service/lib/werift_transport');

const werift = requirePeer('werift');

const sleep = ms => new Promise(r => setTimeout(r, ms));

(async () => {
  const result = {};
  const pc = loopbackPeerConnection({ iceLite: true });
  const peer = startTool(tool, []);
  try {
    const track = new werift.MediaStreamTrack({ kind: 'audio' });
    pc.addTransceiver(track, { direction: 'sendonly' });
    const channel = pc.createDataChannel('w');
    await pc.setLocalDescription(await pc.createOffer());
    for (let i = 0; i < 50 && !/a=candidate/.test(pc.localDescription.sdp); i++) await sleep(50);
    const offer = parseDescription(pc.localDescription.sdp);
    result.weriftFingerprint = offer.fingerprint;
    result.lite = offer.lite;
    peer.send({ cmd: 'offer', ufrag: offer.ufrag, pwd: offer.pwd, fingerprint: offer.fingerprint,
      setup: offer.setup, lite: offer.lite, candidates: offer.candidates, sections: offer.sections });
    const local = await peer.waitFor(e => e.event === 'local', 10000, 'our local parameters');
    result.transports = local.transports;
    await pc.setRemoteDescription({ type: 'answer', sdp: answerSdp(offer, local, 'client') });
    result.connection = await peer.waitFor(e => e.event === 'connection' &&
      (e.state === 'connected' || e.state === 'failed'), 15000, 'our connection state');
    const transport = pc.dtlsTransports[0];
    for (let i = 0; i < 100 && transport.state !== 'connected'; i++) await sleep(50);
    result.werift = { state: transport.state, role: transport.role };
    if (result.connection.state === 'connected') {
      const pt = offer.opusPayloadType;
      result.opusPayloadType = pt;
      for (let i = 0; i < 20; i++) {
        track.writeRtp(new werift.RtpPacket(new werift.RtpHeader({ payloadType: pt, sequenceNumber: 100 + i,
          timestamp: 960 * i, ssrc: 0x1234abcd }), Buffer.alloc(60, i)));
        await sleep(5);
      }
      result.rtp = await peer.waitFor(e => e.event === 'rtp' && e.count >= 10, 10000, 'RTP from werift');
      result.sctp = await peer.waitFor(e => e.event === 'sctp', 10000, 'our SCTP association');
      // werift opens its channel with a DCEP OPEN once SCTP is up.
      result.dcep = await peer.waitFor(e => e.event === 'sctp-data' && e.control, 10000, 'werift DCEP open');
      result.channelLabel = channel.label;
      peer.send({ cmd: 'stats' });
      result.stats = await peer.waitFor(e => e.event === 'stats', 5000, 'stats');
    }
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.events = peer.events.filter(e => e.event !== 'local');
    await peer.quit();
    await pc.close();
  }
  console.log('RESULT ' + JSON.stringify(result));
  process.exit(0);
})();
