// One application of the demo, in a process of its own: it loads the module, joins the room, publishes a
// tone and the counting picture through the external-media methods, subscribes to the other user, and
// reports on standard output, one JSON line each, every event as it arrives, a statistics line a second
// and, once it has left, what it received. On standard input it takes one JSON command a line:
// {"cmd":"messages"} sends a room message, a custom signal to the other user and SEI; {"cmd":"leave"}
// leaves, writes the received audio (WAV) and the last received picture (PNG) and ends.
//   node app.js <module> <origin> <userId> <otherUserId> <roomId> <toneHz> <outDir> [road: 1 data channel, 0 socket.io]
// The platform's trust store must hold the service's CA (SSL_CERT_FILE).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const media = require('./media');
const { authBuffer, roomConfigBuffer, mediaOptionsBuffer } = require('../test/node/napi_harness');

const [moduleArg, origin, userId, otherId, roomId, toneText, outArg, road = '1'] = process.argv.slice(2);
const modulePath = path.resolve(moduleArg);
const outDir = path.resolve(outArg);
const tone = Number(toneText);
const say = (o) => process.stdout.write(JSON.stringify(o) + '\n');

fs.mkdirSync(outDir, { recursive: true });
// The engine keeps its files (logs, event reports, device id) under the working folder: this side's own.
const filesDir = path.join(outDir, `${userId}-files`);
fs.mkdirSync(filesDir, { recursive: true });
process.chdir(filesDir);
const sdk = require(modulePath);
const conn = { roomId, userId };
const viewId = `remote-video-${otherId}`;

const got = {
  joined: false, audioPublished: false, videoPublished: false, audioSubscribed: false, videoSubscribed: false,
  audioFrames: 0, audibleFrames: 0, audioSamples: 0, sampleRate: 0, channels: 0,
  videoFrames: 0, unreadFrames: 0, counters: [], outOfOrder: 0, lastFrame: null,
  roomMessages: [], customMessages: [], seiMessages: [], sent: {}, left: false, errors: [],
};
const pcm = [];
let lastAudible = 0;

// ---- What goes out: a tone (10 ms frames at 16 kHz, paced by the clock, not by the timer) and the picture
// at 15 frames a second.
let pushing = null;
function startPushing() {
  const rate = 16000;
  const started = process.hrtime.bigint();
  let sample = 0, frame = 0;
  const audio = setInterval(() => {
    const due = Number((process.hrtime.bigint() - started) / 1000n) * rate / 1e6;
    while (sample + rate / 100 <= due) {
      const data = media.toneFrame(tone, rate, sample);
      sdk.pushExternalAudioFrame({ data, sampleRate: rate, channel: 1, samples: data.length });
      sample += data.length;
    }
  }, 10);
  const video = setInterval(() => {
    const counter = frame & 0xffff;
    sdk.pushExternalVideoFrame({ data: media.drawPattern(counter), width: media.kWidth, height: media.kHeight,
      timestampNs: Number(process.hrtime.bigint() - started) });
    ++frame;
  }, 1000 / 15);
  return { stop: () => { clearInterval(audio); clearInterval(video); }, frames: () => frame };
}

// ---- What comes in.
function onRemoteAudioFrame(user, frame) {
  if (user !== otherId) return;
  got.audioFrames++;
  got.audioSamples += frame.samples;
  if (!got.sampleRate) {
    got.sampleRate = frame.sampleRate;
    got.channels = frame.channel;
  }
  if (frame.sampleRate !== got.sampleRate || frame.channel !== got.channels) return;
  const samples = new Int16Array(frame.data);
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s));
  // The file holds the stream from its first audible frame to its last: the silence before the first
  // decoded packet is not the sender's.
  if (peak > 500) got.audibleFrames++;
  if (peak <= 500 && pcm.length === 0) return;
  pcm.push(Buffer.from(frame.data));
  if (peak > 500) lastAudible = pcm.length;
}

function onVideoFrame(frame) {
  got.videoFrames++;
  got.lastFrame = frame;
  const counter = media.readI420Counter(frame);
  if (counter === null) {
    got.unreadFrames++;
    return;
  }
  const last = got.counters.length ? got.counters[got.counters.length - 1] : -1;
  if (counter <= last) got.outOfOrder++;
  got.counters.push(counter);
}

const handler = {
  onJoinRoomSuccess(c, elapsed) {
    got.joined = true;
    say({ ev: 'event', name: 'onJoinRoomSuccess', args: [elapsed] });
    if (pushing) return;
    pushing = startPushing();
    say({ ev: 'call', name: 'muteLocalAudioStream', result: sdk.muteLocalAudioStream(false, conn) });
    // The application-fed picture is the custom source (98).
    say({ ev: 'call', name: 'muteLocalVideoStream', result: sdk.muteLocalVideoStream(false, 98, conn) });
  },
  onUserMuteAudio(c, user, muted) {
    say({ ev: 'event', name: 'onUserMuteAudio', args: [user, muted] });
    if (user === otherId && !muted) {
      say({ ev: 'call', name: 'muteRemoteAudioStream', result: sdk.muteRemoteAudioStream(false, user, conn) });
    }
  },
  onUserMuteVideo(c, user, sourceType, muted) {
    say({ ev: 'event', name: 'onUserMuteVideo', args: [user, sourceType, muted] });
    if (user !== otherId || muted) return;
    // The sink stands where a view would; it is bound before the subscription brings the track.
    say({ ev: 'call', name: 'registerVideoSinkForTesting', result: sdk.registerVideoSinkForTesting(viewId, onVideoFrame) });
    say({ ev: 'call', name: 'setupRemoteVideo',
      result: sdk.setupRemoteVideo({ xcomponentId: viewId, sourceType, renderMode: 1 }, user, conn) });
    say({ ev: 'call', name: 'muteRemoteVideoStream', result: sdk.muteRemoteVideoStream(false, user, sourceType, conn) });
  },
  onAudioStreamPublishStateChanged(c, from, to) {
    if (to === 2) got.audioPublished = true;
    say({ ev: 'event', name: 'onAudioStreamPublishStateChanged', args: [from, to] });
  },
  onVideoStreamPublishStateChanged(c, source, from, to) {
    if (to === 2) got.videoPublished = true;
    say({ ev: 'event', name: 'onVideoStreamPublishStateChanged', args: [source, from, to] });
  },
  onAudioSubscribeStateChanged(c, user, from, to) {
    if (user === otherId && to === 2) got.audioSubscribed = true;
    say({ ev: 'event', name: 'onAudioSubscribeStateChanged', args: [user, from, to] });
  },
  onVideoSubscribeStateChanged(c, user, source, from, to) {
    if (user === otherId && to === 2) got.videoSubscribed = true;
    say({ ev: 'event', name: 'onVideoSubscribeStateChanged', args: [user, source, from, to] });
  },
  onCustomRoomMessage(c, user, nick, eventName, data) {
    got.roomMessages.push({ user, eventName, data });
    say({ ev: 'event', name: 'onCustomRoomMessage', args: [user, eventName, data] });
  },
  onCustomMessage(c, user, nick, eventName, data) {
    got.customMessages.push({ user, eventName, data });
    say({ ev: 'event', name: 'onCustomMessage', args: [user, eventName, data] });
  },
  onSEIMessageReceived(c, user, message) {
    // The sender repeats its SEI until the orchestrator has seen it arrive; one of each text is enough.
    if (!got.seiMessages.some((m) => m.user === user && m.message === message)) {
      got.seiMessages.push({ user, message });
      say({ ev: 'event', name: 'onSEIMessageReceived', args: [user, message] });
    }
  },
  onLeaveRoom() {
    got.left = true;
    say({ ev: 'event', name: 'onLeaveRoom', args: [] });
    finish();
  },
  onError(c, code, message) {
    got.errors.push({ code, message });
    say({ ev: 'event', name: 'onError', args: [code, message] });
  },
};
for (const name of ['onUserJoined', 'onUserOffline', 'onFirstRemoteVideoFrameReceived', 'onWarning',
  'onConnectionStateChanged', 'onConnectionLost']) {
  handler[name] = (c, ...args) => say({ ev: 'event', name, args });
}

// ---- Start.
sdk.globalInit({ filesDir });
sdk.createEngine();
const config = { default: { sdk_local_server_enable: 'true', rtc_udp_signal: road }, localServerUrl: origin };
const configured = sdk.setSDKConfig({ config: JSON.stringify(config) });
say({ ev: 'call', name: 'setSDKConfig', result: configured });
sdk.setEventHandler(handler);
sdk.registerAudioFrameObserver({ onRemoteAudioFrame });
const joined = sdk.joinRoom(conn,
  authBuffer({ appId: 'demo-app', token: `demo-token-${userId}`, nonce: '', timestamp: String(Date.now()) }),
  roomConfigBuffer({ pushLiveUrl: '', roomTemplate: 1, usedLive: false, isBroadcaster: true }),
  // Subscribe to audio and video automatically; no microphone, camera or encoded video; the audio is pushed.
  mediaOptionsBuffer([true, true, false, false, false, true]));
say({ ev: 'call', name: 'joinRoom', result: joined });

let seiTimer = null;
const stats = setInterval(() => {
  say({ ev: 'stats', audioFrames: got.audioFrames, audioSeconds: got.sampleRate ? got.audioSamples / got.sampleRate : 0,
    videoFrames: got.videoFrames, lastFrame: got.lastFrame ? `${got.lastFrame.width}x${got.lastFrame.height}` : '',
    lastCounter: got.counters.length ? got.counters[got.counters.length - 1] : null,
    messages: got.roomMessages.length + got.customMessages.length + got.seiMessages.length,
    sentFrames: pushing ? pushing.frames() : 0 });
}, 1000);

function sendMessages() {
  got.sent.room = sdk.sendCustomRoomMessage('demo-chat', `hello room from ${userId}`, conn);
  got.sent.custom = sdk.sendCustomMessage(otherId, 'demo-signal', `ping ${otherId} from ${userId}`, conn);
  say({ ev: 'call', name: 'sendCustomRoomMessage', result: got.sent.room });
  say({ ev: 'call', name: 'sendCustomMessage', result: got.sent.custom });
  // SEI rides on the next encoded picture; it is sent again each half second until the other has it.
  const sei = () => { got.sent.sei = sdk.sendSEIMsg(`sei from ${userId}`, conn); };
  sei();
  say({ ev: 'call', name: 'sendSEIMsg', result: got.sent.sei });
  seiTimer = setInterval(sei, 500);
}

let finished = false;
function finish() {
  if (finished) return;
  finished = true;
  clearInterval(stats);
  const files = {};
  if (pcm.length) {
    files.wav = path.join(outDir, `${userId}-received-audio.wav`);
    fs.writeFileSync(files.wav, media.wavFile(pcm.slice(0, lastAudible), got.sampleRate, got.channels));
  }
  if (got.lastFrame) {
    files.png = path.join(outDir, `${userId}-last-frame.png`);
    fs.writeFileSync(files.png, media.pngFile(got.lastFrame));
  }
  const lastFrame = got.lastFrame ? { width: got.lastFrame.width, height: got.lastFrame.height,
    counter: media.readI420Counter(got.lastFrame) } : null;
  say({ ev: 'result', user: userId, ...got, lastFrame, files, sentFrames: pushing ? pushing.frames() : 0 });
  sdk.registerVideoSinkForTesting(viewId, null);
  process.stdin.destroy();
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let cmd = '';
  try { cmd = JSON.parse(line).cmd; } catch { return; }
  if (cmd === 'messages') sendMessages();
  if (cmd === 'stopSei' && seiTimer) clearInterval(seiTimer);
  if (cmd === 'leave') {
    if (seiTimer) clearInterval(seiTimer);
    if (pushing) pushing.stop();
    const result = sdk.leaveRoom(conn);
    say({ ev: 'call', name: 'leaveRoom', result });
    if (result !== 0) finish();
  }
});
