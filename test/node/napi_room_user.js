// One application of the module in a process of its own, for the room suites: it joins the room named on its
// command line, pushes a tone and a moving picture once joined, publishes both, subscribes to the others'
// audio and video when they are announced, and prints every event and, for every 50th remote audio frame of
// each user, its format, loudest sample and how many frames of that user came so far, as one JSON line.
// Commands, one JSON line each: {"cmd":"message"} sends a room message; {"cmd":"call","fn":name,"args":[..]}
// calls the module's function with those arguments ("$conn" stands for this user's connection) and prints
// {"ev":"called","fn","result","tag"}; {"cmd":"view","id","points":[[x,y],..],"tag"} prints what a view loaded
// through the module's view seam shows ({"ev":"view","width","height","frames","pixels":[[r,g,b,a],..],"tag"});
// {"cmd":"encoder","level","maxBitrate","minBitrate"} sets the camera's encoder configuration again with that
// encode level and those limits (printing {"ev":"setVideoEncoderConfiguration","level","result"});
// {"cmd":"join"} joins again; {"cmd":"leave"} leaves and ends. With BRISVEL_ROOM_USER_VIEW set it loads that
// view (360x640) and binds its local picture to it before the join (printing {"ev":"setupLocalVideo"}). With
// BRISVEL_ROOM_USER_CAMERA set ({"resolution","frameRate","position"}) it sets the camera's encoder
// configuration to that preset, starts the camera before the join and publishes it (source type 0) in place of
// the pushed picture. {"cmd":"watch","id"} registers a video sink under the view id `id` and prints, for every
// frame it is handed, {"ev":"remoteFrame","id","width","height","counter"} (the stand-in camera's frame
// counter read from the picture, -1 when unreadable). With BRISVEL_ROOM_USER_SCREEN=1 it publishes no picture of
// its own (the screen is its video), prints "onScreenCaptureStarted" and "onScreenCaptureStopped" with their
// arguments, and calls startScreenCapture once before the join (printing {"ev":"startScreenCapture","result"});
// in a call's arguments "$buffer" stands for an ArrayBuffer. It runs
// in a folder of its own; the platform's trust store is the service's CA (OpenSSL's default store, named by
// SSL_CERT_FILE). <road>: 1 the data-channel signalling, 0 socket.io.
//   node napi_room_user.js <module> <origin> <caFile> <roomId> <userId> <token> <road>
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { Packer, authBuffer, roomConfigBuffer, mediaOptionsBuffer } = require('./napi_harness');
const { readCameraCounter } = require('./camera_picture');

const [modulePath, origin, caFile, roomId, userId, token, road = '1'] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), `room-${userId}-`));
process.chdir(home);
process.env.SSL_CERT_FILE = caFile;
const sdk = require(modulePath);
const conn = { roomId, userId };
const say = (o) => process.stdout.write(JSON.stringify(o) + '\n');
// Its folder first, for whoever ends it to remove.
say({ ev: 'started', dir: home });

const events = ['onJoinRoomSuccess', 'onLeaveRoom', 'onUserJoined', 'onUserOffline', 'onUserMuteAudio',
  'onUserMuteVideo', 'onFirstRemoteVideoFrameReceived', 'onAudioStreamPublishStateChanged',
  'onVideoStreamPublishStateChanged', 'onAudioSubscribeStateChanged', 'onVideoSubscribeStateChanged',
  'onCustomRoomMessage', 'onCustomMessage', 'onError', 'onWarning', 'onConnectionLost', 'onConnectionStateChanged'];
const handler = {};
for (const name of ['onScreenCaptureStarted', 'onScreenCaptureStopped']) handler[name] = (...args) => say({ ev: name, args });
let pushing = null;
let reportLeft;
const left = new Promise((resolve) => { reportLeft = resolve; });
for (const name of events) {
  handler[name] = (c, ...args) => {
    say({ ev: name, args });
    // Every join, also one after a lost link, publishes both.
    if (name === 'onJoinRoomSuccess') {
      if (!pushing) pushing = startPushing();
      say({ ev: 'muteLocalAudioStream', result: sdk.muteLocalAudioStream(false, conn) });
      // The camera, or the application-fed picture published as the custom source (98); a screen is published
      // once its capture has started.
      if (!screen) say({ ev: 'muteLocalVideoStream', result: sdk.muteLocalVideoStream(false, videoSource, conn) });
    }
    if (name === 'onLeaveRoom') reportLeft();
    // The other's audio, once on, is asked for.
    if (name === 'onUserMuteAudio' && args[1] === false) {
      say({ ev: 'muteRemoteAudioStream', user: args[0], result: sdk.muteRemoteAudioStream(false, args[0], conn) });
    }
    if (name === 'onUserMuteVideo' && args[2] === false) {
      say({ ev: 'muteRemoteVideoStream', user: args[0], result: sdk.muteRemoteVideoStream(false, args[0], 0, conn) });
    }
  };
}

const camera = process.env.BRISVEL_ROOM_USER_CAMERA ? JSON.parse(process.env.BRISVEL_ROOM_USER_CAMERA) : null;
const videoSource = camera ? 0 : 98;
const screen = process.env.BRISVEL_ROOM_USER_SCREEN === '1';
// BRISVEL_ROOM_USER_PLATFORM_AUDIO=1: the platform microphone and speaker (the stand-in's, set by its
// BRISVEL_STUB_MIC_WAV and BRISVEL_STUB_SPEAKER_WAV) instead of pushed audio.
const platformAudio = process.env.BRISVEL_ROOM_USER_PLATFORM_AUDIO === '1';

// 10 ms of a 440 Hz tone at 16 kHz mono, and (without the camera) a 320x180 I420 picture whose luma moves,
// every 10 and 66 ms.
function startPushing() {
  let sample = 0, frame = 0;
  const audio = platformAudio ? null : setInterval(() => {
    const pcm = new Int16Array(160);
    for (let i = 0; i < pcm.length; ++i, ++sample) pcm[i] = Math.round(8000 * Math.sin(2 * Math.PI * 440 * sample / 16000));
    sdk.pushExternalAudioFrame({ data: pcm, sampleRate: 16000, channel: 1, samples: 160 });
  }, 10);
  const video = camera || screen ? null : setInterval(() => {
    const i420 = new Uint8Array(320 * 180 * 3 / 2).fill(128);
    i420.fill((frame * 8) & 0xff, 0, 320 * 180);
    sdk.pushExternalVideoFrame({ data: i420, width: 320, height: 180, timestampNs: frame++ * 66e6 });
  }, 66);
  return { stop: () => { if (audio) clearInterval(audio); if (video) clearInterval(video); } };
}

sdk.globalInit({ filesDir: process.cwd() });
sdk.createEngine();
// The local service: its switch and its origin.
const config = { default: { sdk_local_server_enable: 'true', rtc_udp_signal: road }, localServerUrl: origin };
say({ ev: 'setSDKConfig', result: sdk.setSDKConfig({ config: JSON.stringify(config) }) });
sdk.setEventHandler(handler);
const frames = new Map();
// BRISVEL_ROOM_USER_BANDS="440,1000": also, for every 50 remote audio frames of each user, the mean power of
// their first channel at those frequencies (one 10 ms Goertzel filter a frame), in dB of full scale.
const bands = (process.env.BRISVEL_ROOM_USER_BANDS || '').split(',').filter(Boolean).map(Number);
const bandSums = new Map();
function tonePower(pcm, channels, rate, hz) {
  const n = Math.floor(pcm.length / channels);
  const k = 2 * Math.cos(2 * Math.PI * hz / rate);
  let s1 = 0, s2 = 0;
  for (let i = 0; i < n; ++i) {
    const s = pcm[i * channels] / 32768 + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // The tone's amplitude squared is (2|X|/n)^2; its power half that.
  return 2 * (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}
function countBands(user, frame, n) {
  const pcm = new Int16Array(frame.data);
  const sums = bandSums.get(user) || bands.map(() => 0);
  bands.forEach((hz, b) => { sums[b] += tonePower(pcm, frame.channel || 1, frame.sampleRate, hz); });
  bandSums.set(user, sums);
  if (n % 50 !== 0) return;
  say({ ev: 'bands', user, n, hz: bands, db: sums.map((p) => 10 * Math.log10(p / 50 + 1e-12)) });
  bandSums.delete(user);
}
sdk.registerAudioFrameObserver({
  onRemoteAudioFrame: (user, frame) => {
    const n = (frames.get(user) || 0) + 1;
    frames.set(user, n);
    if (bands.length) countBands(user, frame, n);
    if (n % 50 !== 1) return;
    const pcm = new Int16Array(frame.data);
    const peak = pcm.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    say({ ev: 'remoteAudioFrame', user, n, bytes: frame.data.byteLength, samples: frame.samples,
      channels: frame.channel, rate: frame.sampleRate, peak });
  },
});
const preJoinView = process.env.BRISVEL_ROOM_USER_VIEW;
if (preJoinView) {
  const loaded = sdk.loadXComponentForTesting(preJoinView, 360, 640);
  const result = sdk.setupLocalVideo({ xcomponentId: preJoinView, sourceType: videoSource, renderMode: 1 });
  say({ ev: 'setupLocalVideo', loaded, result });
}
// The camera's encoder configuration: captured at `capture`, encoded at `level`, with the bitrate limits given.
function setEncoder(capture, level, frameRate, maxBitrate = 0, minBitrate = 0) {
  const encoder = new Packer();
  for (const v of [0, capture, level, 0, frameRate, frameRate, maxBitrate, minBitrate]) encoder.i32(v);
  say({ ev: 'setVideoEncoderConfiguration', level,
    result: sdk.setVideoEncoderConfiguration(encoder.bool(false).i32(0).buffer()) });
}
if (camera) {
  setEncoder(camera.resolution, camera.resolution, camera.frameRate);
  const capture = new Packer().i32(camera.resolution).i32(camera.frameRate).i32(0).i32(camera.position).buffer();
  say({ ev: 'startCameraCapture', result: sdk.startCameraCapture(capture) });
}
if (screen) say({ ev: 'startScreenCapture', result: sdk.startScreenCapture(new ArrayBuffer(16)) });
function join() {
  const result = sdk.joinRoom(conn, authBuffer({ appId: 'app-1', token, nonce: '', timestamp: String(Date.now()) }),
    roomConfigBuffer({ pushLiveUrl: '', roomTemplate: 1, usedLive: false, isBroadcaster: true }),
    mediaOptionsBuffer([true, true, false, false, false, !platformAudio]));
  say({ ev: 'joinRoom', result });
}
join();

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let command;
  try { command = JSON.parse(line); } catch { return; }
  const cmd = command && command.cmd;
  if (cmd === 'message') say({ ev: 'sent', ok: sdk.sendCustomRoomMessage('chat', `hello from ${userId}`, conn) });
  if (cmd === 'call') {
    const args = (command.args || []).map((a) => (a === '$conn' ? conn : a === '$buffer' ? new ArrayBuffer(16) : a));
    say({ ev: 'called', fn: command.fn, result: sdk[command.fn](...args), tag: command.tag });
  }
  if (cmd === 'view') {
    const picture = sdk.readXComponentForTesting(command.id);
    const pixels = picture ? (command.points || []).map(([x, y]) =>
      Array.from(new Uint8Array(picture.data, (y * picture.width + x) * 4, 4))) : [];
    say({ ev: 'view', id: command.id, width: picture ? picture.width : 0, height: picture ? picture.height : 0,
      frames: picture ? picture.frames : 0, pixels, tag: command.tag });
  }
  if (cmd === 'watch') {
    const id = command.id;
    sdk.registerVideoSinkForTesting(id, (frame) => say({ ev: 'remoteFrame', id, width: frame.width,
      height: frame.height, counter: readCameraCounter(new Uint8Array(frame.data), frame.width, frame.height) }));
  }
  if (cmd === 'encoder' && camera) {
    setEncoder(camera.resolution, command.level, camera.frameRate, command.maxBitrate, command.minBitrate);
  }
  if (cmd === 'join') join();
  if (cmd === 'leave') {
    if (pushing) pushing.stop();
    say({ ev: 'leaveRoom', result: sdk.leaveRoom(conn) });
    // The module's functions do not hold the event loop open: a timer does until the leave is reported.
    const keep = setTimeout(() => {}, 15000);
    left.then(() => { clearTimeout(keep); process.stdin.destroy(); });
  }
});
