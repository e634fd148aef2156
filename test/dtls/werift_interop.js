// werift (npm) as an ICE-lite offerer with audio and a data channel; our ICE + DTLS (dtls_ice_peer, ICE
// controlling) answers and connects, once per DTLS role given. werift then sends RTP, which our side must
// decrypt with the keys it exported. Prints one line "RESULT <json>".
//   node werift_interop.js <dtls_ice_peer> <client|server>...
'use strict';
const crypto = require('crypto');
const { startTool, parseDescription, answerSdp } = require('./peer_harness');

const [tool, ...roles] = process.argv.slice(2);
const { requirePeer } = require('../service/lib/peer_modules');
const { loopbackPeerConnection } = require('../service/lib/werift_transport');

const werift = requirePeer('werift');

const sleep = ms => new Promise(r => setTimeout(r, ms));

async function runOnce(ourRole) {
  const result = { run: ourRole, role: ourRole };
  const pc = loopbackPeerConnection({ iceLite: true });
  const peer = startTool(tool, [`--dtls-role=${ourRole}`, '--ice-role=controlling']);
  try {
    const track = new werift.MediaStreamTrack({ kind: 'audio' });
    pc.addTransceiver(track, { direction: 'sendonly' });
    pc.createDataChannel('w');
    await pc.setLocalDescription(await pc.createOffer());
    for (let i = 0; i < 50 && !/a=candidate/.test(pc.localDescription.sdp); i++) await sleep(50);
    const offer = parseDescription(pc.localDescription.sdp);
    result.weriftFingerprint = offer.fingerprint;
    result.lite = offer.lite;
    const local = await peer.waitFor(e => e.event === 'local', 10000, 'our local parameters');
    result.ourFingerprint = local.fingerprint;
    await pc.setRemoteDescription({ type: 'answer', sdp: answerSdp(offer, local, ourRole) });
    peer.send({ cmd: 'remote', ufrag: offer.ufrag, pwd: offer.pwd, fingerprint: offer.fingerprint,
      lite: offer.lite, candidates: offer.candidates });
    const dtls = await peer.waitFor(e => e.event === 'dtls' && (e.state === 'connected' || e.state === 'failed'),
      15000, 'our DTLS state');
    result.ourDtls = dtls;
    const transport = pc.dtlsTransports[0];
    for (let i = 0; i < 100 && transport.state !== 'connected'; i++) await sleep(50);
    result.werift = { state: transport.state, role: transport.role, srtpProfile: transport.dtls?.srtp?.srtpProfile };
    if (dtls.state === 'connected' && transport.state === 'connected') {
      const material = transport.dtls.exportKeyingMaterial('EXTRACTOR-dtls_srtp', dtls.keyingMaterialLength);
      result.werift.keyingMaterialSha256 = crypto.createHash('sha256').update(material).digest('hex');
      const pt = offer.opusPayloadType;
      for (let i = 0; i < 20; i++) {
        track.writeRtp(new werift.RtpPacket(new werift.RtpHeader({ payloadType: pt, sequenceNumber: 100 + i,
          timestamp: 960 * i, ssrc: 0x1234abcd }), Buffer.alloc(60, i)));
        await sleep(5);
      }
      result.srtp = await peer.waitFor(e => e.event === 'srtp' && e.ok + e.failed >= 10, 10000, 'SRTP from werift');
      result.opusPayloadType = pt;
    }
  } catch (e) {
    result.error = String(e && e.stack || e);
  } finally {
    result.events = peer.events.filter(e => e.event !== 'local');
    await peer.quit();
    await pc.close();
  }
  return result;
}

(async () => {
  const runs = [];
  for (const role of roles) runs.push(await runOnce(role));
  console.log('RESULT ' + JSON.stringify({ runs }));
  process.exit(0);
})();
