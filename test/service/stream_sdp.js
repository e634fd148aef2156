// The full session description the router offers on a per-subscription stream transport: one send-only
// video section (mid "0") with the consumer's codecs, header extensions and SSRCs, and the ICE-lite werift
// transport's credentials, candidates and fingerprint. The client answers it as the DTLS client.
'use strict';

function fmtp(parameters) {
  return Object.entries(parameters || {}).map(([k, v]) => `${k}=${v}`).join(';');
}

function codecName(mimeType) {
  return mimeType.replace(/^(audio|video)\//i, '');
}

// transport: the werift transport's parameters {iceParameters, iceCandidates, dtlsParameters}; rtp: the
// consumer's RTP parameters; streamId/trackId name the media stream the client's track joins.
function streamOfferSdp({ transport, rtp, kind = 'video', streamId, trackId, sessionId }) {
  const pts = rtp.codecs.map((c) => c.payloadType);
  const fp = transport.dtlsParameters.fingerprints[0];
  const lines = [
    'v=0',
    `o=- ${sessionId} 2 IN IP4 127.0.0.1`,
    's=-',
    't=0 0',
    'a=ice-lite',
    'a=group:BUNDLE 0',
    'a=msid-semantic: WMS *',
    `m=${kind} 9 UDP/TLS/RTP/SAVPF ${pts.join(' ')}`,
    'c=IN IP4 127.0.0.1',
    `a=ice-ufrag:${transport.iceParameters.usernameFragment}`,
    `a=ice-pwd:${transport.iceParameters.password}`,
    `a=fingerprint:${fp.algorithm} ${fp.value}`,
    'a=setup:actpass',
    'a=mid:0',
    ...rtp.headerExtensions.map((h) => `a=extmap:${h.id} ${h.uri}`),
    'a=sendonly',
    `a=msid:${streamId} ${trackId}`,
    'a=rtcp-mux',
    'a=rtcp-rsize',
  ];
  for (const c of rtp.codecs) {
    lines.push(`a=rtpmap:${c.payloadType} ${codecName(c.mimeType)}/${c.clockRate}${c.channels > 1 ? `/${c.channels}` : ''}`);
    for (const fb of c.rtcpFeedback || []) lines.push(`a=rtcp-fb:${c.payloadType} ${fb.type}${fb.parameter ? ` ${fb.parameter}` : ''}`);
    const params = fmtp(c.parameters);
    if (params) lines.push(`a=fmtp:${c.payloadType} ${params}`);
  }
  const enc = rtp.encodings[0];
  const ssrcs = [enc.ssrc];
  if (enc.rtx) {
    ssrcs.push(enc.rtx.ssrc);
    lines.push(`a=ssrc-group:FID ${enc.ssrc} ${enc.rtx.ssrc}`);
  }
  for (const ssrc of ssrcs) {
    lines.push(`a=ssrc:${ssrc} cname:${rtp.rtcp.cname}`);
    lines.push(`a=ssrc:${ssrc} msid:${streamId} ${trackId}`);
  }
  for (const c of transport.iceCandidates) {
    const tcpType = c.tcpType ? ` tcptype ${c.tcpType}` : '';
    lines.push(`a=candidate:${c.foundation} 1 ${c.protocol} ${c.priority} ${c.ip} ${c.port} typ ${c.type}${tcpType}`);
  }
  lines.push('a=end-of-candidates', '');
  return lines.join('\r\n');
}

module.exports = { streamOfferSdp };
