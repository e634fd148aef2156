// RTP parameters between the router and its clients: a producer's parameters are checked against the
// router's capabilities and mapped onto the router's payload types; a consumer's are made from them, with
// the router's payload types, its own SSRCs and the header extensions a receiver can use.
'use strict';
const { Uri, kSenderOnlyUris } = require('./rtp');

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const isUint = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;
const lower = (s) => String(s).toLowerCase();
const isRtxMime = (mime) => /\/rtx$/i.test(mime);

// Feedback a consumer asks the router for: the router answers these (NACK through the producer's RTX,
// key frames through the producer, receiver reference times with DLRR).
const kConsumerFeedback = [['nack', ''], ['nack', 'pli'], ['ccm', 'fir'], ['rrtr', '']];

function codecMatches(routerCodec, codec, kind) {
  if (routerCodec.kind !== kind || lower(routerCodec.mimeType) !== lower(codec.mimeType)) return false;
  if (routerCodec.clockRate !== codec.clockRate) return false;
  if (kind === 'audio' && (routerCodec.channels || 1) !== (codec.channels || 1)) return false;
  if (lower(codec.mimeType) === 'video/h264') {
    const mode = (p) => Number((p && p['packetization-mode']) || 0);
    if (mode(routerCodec.parameters) !== mode(codec.parameters)) return false;
  }
  return true;
}

// A producer's RTP parameters as the router takes them: {error} or {kind, media: {pt, mimeType, clockRate,
// channels, parameters, routerCodec}, rtx: {pt, routerPt} | null, encodings: [{ssrc, rtxSsrc, rid}], cname,
// extensions: Map id → uri, mid}.
function acceptProducerParameters(kind, rtp, caps) {
  if (kind !== 'audio' && kind !== 'video') return { error: 'kind must be audio or video' };
  if (!isObject(rtp)) return { error: 'rtpParameters must be an object' };
  if (!Array.isArray(rtp.codecs) || rtp.codecs.length === 0) return { error: 'rtpParameters.codecs must be a list' };
  for (const c of rtp.codecs) {
    if (!isObject(c) || typeof c.mimeType !== 'string' || !isUint(c.payloadType, 127) || !isUint(c.clockRate, 1e6)) {
      return { error: 'each codec needs a mimeType, a payloadType and a clockRate' };
    }
    if (lower(c.mimeType.split('/')[0]) !== kind) return { error: `codec ${c.mimeType} is not of kind ${kind}` };
  }
  const mediaCodec = rtp.codecs.find((c) => !isRtxMime(c.mimeType) && !/fec/i.test(c.mimeType));
  if (!mediaCodec) return { error: 'no media codec' };
  const routerCodec = caps.codecs.find((rc) => !isRtxMime(rc.mimeType) && codecMatches(rc, mediaCodec, kind));
  if (!routerCodec) return { error: `the router does not take ${mediaCodec.mimeType}` };
  const rtxCodec = rtp.codecs.find((c) => isRtxMime(c.mimeType) && isObject(c.parameters) &&
    Number(c.parameters.apt) === mediaCodec.payloadType);
  const routerRtx = caps.codecs.find((rc) => rc.kind === kind && isRtxMime(rc.mimeType) && isObject(rc.parameters) &&
    Number(rc.parameters.apt) === routerCodec.preferredPayloadType);

  if (!Array.isArray(rtp.encodings) || rtp.encodings.length === 0) return { error: 'rtpParameters.encodings must be a list' };
  const encodings = [];
  for (const e of rtp.encodings) {
    if (!isObject(e)) return { error: 'each encoding must be an object' };
    const ssrc = e.ssrc === undefined ? null : e.ssrc;
    const rid = typeof e.rid === 'string' && e.rid ? e.rid : null;
    if (ssrc !== null && !isUint(ssrc, 0xffffffff)) return { error: 'an encoding ssrc must be a 32-bit number' };
    if (ssrc === null && rid === null) return { error: 'each encoding needs an ssrc or a rid' };
    let rtxSsrc = null;
    if (e.rtx !== undefined) {
      if (!isObject(e.rtx) || !isUint(e.rtx.ssrc, 0xffffffff)) return { error: 'an encoding rtx needs an ssrc' };
      rtxSsrc = e.rtx.ssrc;
    }
    encodings.push({ ssrc, rtxSsrc, rid, active: e.active !== false });
  }
  const extensions = new Map();
  for (const h of Array.isArray(rtp.headerExtensions) ? rtp.headerExtensions : []) {
    if (!isObject(h) || typeof h.uri !== 'string' || !isUint(h.id, 14) || h.id === 0) {
      return { error: 'each header extension needs a uri and an id of 1 to 14' };
    }
    extensions.set(h.id, h.uri);
  }
  const cname = isObject(rtp.rtcp) && typeof rtp.rtcp.cname === 'string' ? rtp.rtcp.cname : '';
  return {
    kind,
    media: { pt: mediaCodec.payloadType, mimeType: mediaCodec.mimeType, clockRate: mediaCodec.clockRate,
      channels: mediaCodec.channels, parameters: isObject(mediaCodec.parameters) ? mediaCodec.parameters : {}, routerCodec },
    rtx: rtxCodec && routerRtx ? { pt: rtxCodec.payloadType, routerPt: routerRtx.preferredPayloadType } : null,
    encodings,
    cname,
    extensions,
    mid: typeof rtp.mid === 'string' ? rtp.mid : '',
  };
}

// Whether a client that announced `rtpCapabilities` (or nothing) can receive the producer's codec.
function canConsume(accepted, rtpCapabilities) {
  if (!isObject(rtpCapabilities) || !Array.isArray(rtpCapabilities.codecs)) return true;
  return rtpCapabilities.codecs.some((c) => isObject(c) && lower(c.mimeType) === lower(accepted.media.mimeType));
}

// The consumer's RTP parameters: {ssrc, rtxSsrc} are its own; the extension ids the router's.
function consumerParameters(accepted, caps, { ssrc, rtxSsrc }) {
  const rc = accepted.media.routerCodec;
  const feedback = (rc.rtcpFeedback || []).filter((fb) => kConsumerFeedback.some(([t, p]) => fb.type === t &&
    (fb.parameter || '') === p)).map((fb) => ({ type: fb.type, parameter: fb.parameter || '' }));
  const media = { mimeType: rc.mimeType, payloadType: rc.preferredPayloadType, clockRate: rc.clockRate,
    parameters: { ...accepted.media.parameters }, rtcpFeedback: feedback };
  if (rc.channels) media.channels = rc.channels;
  const codecs = [media];
  const withRtx = accepted.rtx && rtxSsrc !== null && rtxSsrc !== undefined;
  if (withRtx) {
    codecs.push({ mimeType: `${accepted.kind}/rtx`, payloadType: accepted.rtx.routerPt, clockRate: rc.clockRate,
      parameters: { apt: rc.preferredPayloadType }, rtcpFeedback: [] });
  }
  const headerExtensions = caps.headerExtensions
    .filter((h) => h.kind === accepted.kind && !kSenderOnlyUris.has(h.uri))
    .map((h) => ({ uri: h.uri, id: h.preferredId, encrypt: false, parameters: {} }));
  const encoding = { ssrc };
  if (withRtx) encoding.rtx = { ssrc: rtxSsrc };
  return {
    codecs,
    headerExtensions,
    encodings: [encoding],
    rtcp: { cname: accepted.cname || 'router', reducedSize: true, mux: true },
  };
}

// Per consumer: producer extension id → consumer extension id, for the extensions a receiver may see.
function extensionMap(accepted, consumerRtp) {
  const idByUri = new Map(consumerRtp.headerExtensions.map((h) => [h.uri, h.id]));
  const map = new Map();
  for (const [id, uri] of accepted.extensions) {
    if (!kSenderOnlyUris.has(uri) && idByUri.has(uri)) map.set(id, idByUri.get(uri));
  }
  return map;
}

// The producer's extension id of a URI, or 0.
function extensionId(accepted, uri) {
  for (const [id, u] of accepted.extensions) if (u === uri) return id;
  return 0;
}

module.exports = { acceptProducerParameters, canConsume, consumerParameters, extensionMap, extensionId, Uri };
