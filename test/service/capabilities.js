// The router's RTP capabilities the service announces: Opus, VP8 and H.264 (each video codec with RTX),
// audio RTX, and the usual header extensions (with the rid ones by which simulcast layers are told apart, and
// the one by which a simulcast sender tells the state of each layer).
'use strict';

const fb = (type, parameter = '') => ({ type, parameter });
const videoFeedback = [fb('nack'), fb('nack', 'pli'), fb('ccm', 'fir'), fb('goog-remb'), fb('transport-cc'), fb('rrtr')];

const kRouterRtpCapabilities = Object.freeze({
  codecs: [
    { kind: 'audio', mimeType: 'audio/opus', preferredPayloadType: 100, clockRate: 48000, channels: 2,
      parameters: { minptime: 10, useinbandfec: 1 }, rtcpFeedback: [fb('transport-cc')] },
    { kind: 'audio', mimeType: 'audio/rtx', preferredPayloadType: 101, clockRate: 48000, channels: 2,
      parameters: { apt: 100 }, rtcpFeedback: [] },
    { kind: 'video', mimeType: 'video/VP8', preferredPayloadType: 102, clockRate: 90000, parameters: {},
      rtcpFeedback: videoFeedback },
    { kind: 'video', mimeType: 'video/rtx', preferredPayloadType: 103, clockRate: 90000, parameters: { apt: 102 },
      rtcpFeedback: [] },
    { kind: 'video', mimeType: 'video/H264', preferredPayloadType: 104, clockRate: 90000,
      parameters: { 'packetization-mode': 1, 'level-asymmetry-allowed': 1, 'profile-level-id': '42e01f' },
      rtcpFeedback: videoFeedback },
    { kind: 'video', mimeType: 'video/rtx', preferredPayloadType: 105, clockRate: 90000, parameters: { apt: 104 },
      rtcpFeedback: [] },
  ],
  headerExtensions: [
    { kind: 'audio', uri: 'urn:ietf:params:rtp-hdrext:sdes:mid', preferredId: 1, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'urn:ietf:params:rtp-hdrext:sdes:mid', preferredId: 1, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id', preferredId: 2, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id', preferredId: 3, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'audio', uri: 'http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time', preferredId: 4, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time', preferredId: 4, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01', preferredId: 5, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'audio', uri: 'urn:ietf:params:rtp-hdrext:ssrc-audio-level', preferredId: 10, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'urn:3gpp:video-orientation', preferredId: 11, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'urn:ietf:params:rtp-hdrext:toffset', preferredId: 12, preferredEncrypt: false, direction: 'sendrecv' },
    { kind: 'video', uri: 'urn:brisvel:rtp-header-ext:video-layer-indicator', preferredId: 13, preferredEncrypt: false, direction: 'sendrecv' },
  ],
});

const routerRtpCapabilities = () => JSON.parse(JSON.stringify(kRouterRtpCapabilities));

module.exports = { routerRtpCapabilities };
