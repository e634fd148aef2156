// One media-server transport served by an ICE-lite werift peer connection on 127.0.0.1: werift offers one
// data section, and the parameters a media server hands a client (ICE, DTLS, SCTP) are read from that offer.
// werift's view of the client is built from the client's DTLS parameters alone: a media server never learns
// the client's ICE credentials, and an ICE-lite agent only answers checks, so made-up ones serve.
'use strict';
const { requirePeer } = require('./peer_modules');

const werift = requirePeer('werift');
const kLoopback = '127.0.0.1';
const kSctpPort = 5000;
const kMaxMessageSize = 262144;

// A werift peer whose sockets bind 127.0.0.1 only, with 127.0.0.1 as its host candidate.
function loopbackPeerConnection(config = {}) {
  return new werift.RTCPeerConnection({
    bundlePolicy: 'max-bundle',
    iceAdditionalHostAddresses: [kLoopback],
    iceInterfaceAddresses: { udp4: kLoopback },
    iceUseIpv6: false,
    ...config,
  });
}

// An ICE-lite werift peer on loopback whose audio is Opus with NACK, as our audio sections offer it.
function loopbackOpusPeerConnection() {
  return loopbackPeerConnection({
    iceLite: true,
    codecs: {
      audio: [new werift.RTCRtpCodecParameters({
        mimeType: 'audio/opus', clockRate: 48000, channels: 2, rtcpFeedback: [{ type: 'nack' }],
      })],
    },
  });
}

// Resolves once `pred` holds, polling every 10 ms; rejects after `ms`.
async function until(pred, ms) {
  const t0 = Date.now();
  while (!pred()) {
    if (Date.now() - t0 > ms) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
}

function gatheringComplete(pc, ms = 3000) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    const { unSubscribe } = pc.iceGatheringStateChange.subscribe((state) => {
      if (state !== 'complete') return;
      clearTimeout(timer);
      unSubscribe();
      resolve();
    });
  });
}

function attribute(sdp, name) {
  const m = sdp.match(new RegExp(`^a=${name}:(.*)$`, 'm'));
  return m ? m[1].trim() : '';
}

const kCandidates = /^a=candidate:(\S+) \d+ (\S+) (\d+) (\S+) (\d+) typ (\S+)(.*)(\r?\n|$)/gm;
// UDP, and TCP where werift listens (its passive candidate, RFC 6544): an ICE-lite server connects to nobody.
const isLoopbackUdp = (m) => m[2].toLowerCase() === 'udp' && m[4] === kLoopback;
const isLoopbackPassiveTcp = (m) => m[2].toLowerCase() === 'tcp' && m[4] === kLoopback && / tcptype passive/.test(m[7]);
const isOffered = (m) => isLoopbackUdp(m) || isLoopbackPassiveTcp(m);

// werift also names the machine's other addresses; a client of this service is only ever sent to 127.0.0.1.
function loopbackCandidatesOnly(sdp) {
  return sdp.replace(kCandidates, (line, ...m) => (isOffered([line, ...m]) ? line : ''));
}

// The server's half of a transport as the client's device takes it.
function transportParameters(sdp) {
  // UDP first: the service reports a transport by its first candidate's port.
  const udp = [...sdp.matchAll(kCandidates)].filter(isLoopbackUdp)
    .map((m) => ({ foundation: m[1], priority: Number(m[3]), ip: m[4], protocol: 'udp', port: Number(m[5]), type: m[6] }));
  const tcp = [...sdp.matchAll(kCandidates)].filter(isLoopbackPassiveTcp)
    .map((m) => ({ foundation: m[1], priority: Number(m[3]), ip: m[4], protocol: 'tcp', port: Number(m[5]), type: m[6],
      tcpType: 'passive' }));
  const candidates = [...udp, ...tcp];
  const [algorithm, value] = attribute(sdp, 'fingerprint').split(' ');
  return {
    iceParameters: { usernameFragment: attribute(sdp, 'ice-ufrag'), password: attribute(sdp, 'ice-pwd'), iceLite: true },
    iceCandidates: candidates,
    dtlsParameters: { role: 'auto', fingerprints: [{ algorithm, value }] },
    sctpParameters: { port: kSctpPort, OS: 1024, MIS: 1024, maxMessageSize: kMaxMessageSize },
  };
}

// channels: negotiated data channels [{label, id, protocol}] made before the offer; without any, a probe
// channel gives the offer its data section.
async function openTransport({ channels = [] } = {}) {
  // A listening TCP candidate too: a client whose UDP is blocked reaches the server over TCP. werift listens
  // on every host address it gathers (its interface filter binds UDP only), so it gathers none: 127.0.0.1,
  // its additional address, is its only one.
  const pc = loopbackPeerConnection({ iceLite: true, iceUseTcp: true, iceUseIpv4: false });
  const made = channels.map((c) => pc.createDataChannel(c.label, { negotiated: true, id: c.id, protocol: c.protocol || '' }));
  if (made.length === 0) pc.createDataChannel('probe', { negotiated: true, id: 1023 });
  try {
    await pc.setLocalDescription(await pc.createOffer());
    await gatheringComplete(pc);
  } catch (e) {
    await pc.close().catch(() => {});
    throw e;
  }
  const offer = loopbackCandidatesOnly(pc.localDescription.sdp);
  return { pc, channels: made, offer, mid: attribute(offer, 'mid'), params: transportParameters(offer) };
}

// The client's answer as werift needs it. A client that is DTLS server makes werift the DTLS client.
function clientAnswer(mid, dtlsParameters) {
  const fingerprints = (dtlsParameters && Array.isArray(dtlsParameters.fingerprints)) ? dtlsParameters.fingerprints : [];
  const fp = fingerprints.find((f) => f && f.algorithm === 'sha-256') || fingerprints[0];
  if (!fp || typeof fp.algorithm !== 'string' || typeof fp.value !== 'string') {
    throw new Error('no DTLS fingerprint in the client parameters');
  }
  if (!/^[\w-]+$/.test(fp.algorithm) || !/^[0-9A-Fa-f:]+$/.test(fp.value)) throw new Error('malformed DTLS fingerprint');
  const setup = dtlsParameters.role === 'server' ? 'passive' : 'active';
  return [
    'v=0', 'o=- 1 1 IN IP4 127.0.0.1', 's=-', 't=0 0', `a=group:BUNDLE ${mid}`,
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 127.0.0.1', `a=mid:${mid}`,
    'a=ice-ufrag:clnt', 'a=ice-pwd:clientpasswordclientpassword',
    `a=fingerprint:${fp.algorithm} ${fp.value}`, `a=setup:${setup}`,
    `a=sctp-port:${kSctpPort}`, `a=max-message-size:${kMaxMessageSize}`, '',
  ].join('\r\n');
}

async function acceptClient(transport, dtlsParameters) {
  await transport.pc.setRemoteDescription({ type: 'answer', sdp: clientAnswer(transport.mid, dtlsParameters) });
}

module.exports = { openTransport, acceptClient, clientAnswer, transportParameters, loopbackPeerConnection,
  loopbackOpusPeerConnection, until, kLoopback };
