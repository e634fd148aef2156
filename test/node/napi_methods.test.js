// The engine methods over the engine's test double: what each hands to the engine, what it returns, and
// the methods that only read their arguments. The arguments come the way an application passes them.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadFake, Packer, authBuffer, roomConfigBuffer, mediaOptionsBuffer, until } = require('./napi_harness');
const { kNoEngineResults, kEngineMethods, kLogStoreMethods } = require('./napi_no_engine');

const { sdk, fake, calls, drain } = loadFake();
const conn = { roomId: 'room-1', userId: 'me', extra: 'ignored' };
const c = { roomId: 'room-1', userId: 'me' };

test('the exports carry the 73 engine, token and monitoring methods and the 21 log-store methods', () => {
  for (const name of [...kEngineMethods, ...kLogStoreMethods]) assert.strictEqual(typeof sdk[name], 'function', name);
});

test('before createEngine every engine method gives its no-engine result and reaches no engine operation', () => {
  for (const [name, args, want] of kNoEngineResults) assert.strictEqual(sdk[name](...args), want, name);
  assert.deepStrictEqual(calls(), []);
});

test('createEngine initialises the engine once per call with both flags and the start-up marker', () => {
  const handle = sdk.createEngine();
  assert.strictEqual(typeof handle, 'number');
  assert.notStrictEqual(handle, 0);
  // globalInit has not run: the context pointer is null.
  assert.deepStrictEqual(calls(), [{ op: 'initialize', flag1: true, flag2: true, context: 0 }]);
  // The engine is the process's: a second call keeps the record and initialises again.
  assert.strictEqual(sdk.createEngine(), handle);
  assert.deepStrictEqual(calls(), [{ op: 'initialize', flag1: true, flag2: true, context: 0 }]);
});

// [method, arguments, the engine calls that must follow, result]
const kCalls = [
  ['setSDKConfig', [{ config: '{"a":1}' }], [{ op: 'setSDKConfig', config: '{"a":1}' }], 0],
  ['setSDKConfig', [{}], [], 0],
  ['getErrorDescription', [-1], [], 'Error description'],
  ['getErrorDescription', [0], [], 'Error description'],
  ['queryDeviceScore', [], [], 100],
  ['setEnv', [], [{ op: 'setEnv', isGray: true }], undefined],
  ['setEnv', [false], [{ op: 'setEnv', isGray: false }], undefined],
  ['setDeviceId', ['d'.repeat(5000)], [{ op: 'setDeviceId', deviceId: 'd'.repeat(4095) }], undefined],
  ['leaveRoom', [conn], [{ op: 'leaveRoom', conn: c }], 0],
  ['leaveRoom', [{ userId: 'me' }], [{ op: 'leaveRoom', conn: { roomId: '', userId: 'me' } }], 0],
  ['leaveRoom', [], [{ op: 'leaveRoom', conn: { roomId: '', userId: '' } }], 0],
  ['leaveRoom', [{ roomId: 5, userId: ['me'] }], [{ op: 'leaveRoom', conn: { roomId: '', userId: '' } }], 0],
  ['leaveRoom', ['room-1'], [{ op: 'leaveRoom', conn: { roomId: '', userId: '' } }], 0],
  ['connectOtherRoom', [true, 'u2', 'r2', conn],
    [{ op: 'connectOtherRoom', isMutual: true, remoteUserId: 'u2', remoteRoomId: 'r2', conn: c }], 0],
  ['connectOtherRoom', ['yes', 5, null, conn],
    [{ op: 'connectOtherRoom', isMutual: false, remoteUserId: '', remoteRoomId: '', conn: c }], 0],
  ['disconnectOtherRoom', ['u2', 'r2', conn],
    [{ op: 'disconnectOtherRoom', remoteUserId: 'u2', remoteRoomId: 'r2', conn: c }], 0],
  ['getUserInfoByUserId', ['u2'], [], 0],
  ['registerLocalUserInfo', ['a', 'u', 'n'], [], 0],
  ['changeSubscribeVideoStream', ['u2', 1, 0, 0, conn], [], 0],
  ['setRemoteVideoSubscriptionOptions', ['u2', new Packer().i32(0).i32(640).i32(360).i32(800).buffer(), conn],
    [{ op: 'setRemoteVideoSubscriptionOptions', userId: 'u2', options: [0, 640, 360, 800], conn: c }], 0],
  ['setRemoteVideoSubscriptionOptions', ['u2', new Packer().i32(2).buffer(), conn],
    [{ op: 'setRemoteVideoSubscriptionOptions', userId: 'u2', options: [2, 0, 0, 0], conn: c }], 0],
  ['sendSEIMsg', ['sei', conn], [{ op: 'sendSEIMsg', message: 'sei', conn: c }], false],
  ['sendCustomRoomMessage', ['ev', 'm'.repeat(3000), conn],
    [{ op: 'sendCustomRoomMessage', eventName: 'ev', content: 'm'.repeat(3000), conn: c }], false],
  ['sendCustomRoomMessage', ['e'.repeat(3000), 'm'.repeat(5000), conn],
    [{ op: 'sendCustomRoomMessage', eventName: 'e'.repeat(2047), content: 'm'.repeat(4095), conn: c }], false],
  ['sendCustomMessage', ['u2', 'ev', 'hi', conn],
    [{ op: 'sendCustomMessage', userId: 'u2', eventName: 'ev', content: 'hi', conn: c }], false],
  ['setupLocalVideo', [{ sourceType: 2, xcomponentId: 'local-x', renderMode: 1, mirrorMode: 2 }],
    [{ op: 'setupLocalVideo', canvas: { sourceType: 2, view: 'local-x', renderMode: 1, mirrorMode: 2 } }], 0],
  ['setupLocalVideo', [{}], [{ op: 'setupLocalVideo', canvas: { sourceType: 0, view: '', renderMode: 0, mirrorMode: 0 } }], 0],
  ['startPreview', [98], [{ op: 'startPreview', sourceType: 98 }], 0],
  ['stopPreview', [2], [{ op: 'stopPreview', sourceType: 2 }], 0],
  ['muteRemoteVideoStream', [true, 'u2', 2, conn],
    [{ op: 'muteRemoteVideoStream', mute: true, userId: 'u2', sourceType: 2, conn: c }], 0],
  ['muteAllRemoteVideoStreams', [true, 'txt'], [{ op: 'muteAllRemoteVideoStreams', mute: true, text: 'txt' }], 0],
  ['setLocalRenderMode', [0, 1, 2], [{ op: 'setLocalRenderMode', sourceType: 0, renderMode: 1, mirrorMode: 2 }], 0],
  ['setLocalRenderTargetFps', [0, 15], [{ op: 'setLocalRenderTargetFps', sourceType: 0, targetFps: 15 }], 0],
  ['setRemoteRenderTargetFps', [2, 10], [{ op: 'setRemoteRenderTargetFps', sourceType: 2, targetFps: 10 }], 0],
  ['setRemoteRenderMode', ['u2', 0, 1, 0, conn],
    [{ op: 'setRemoteRenderMode', userId: 'u2', sourceType: 0, renderMode: 1, mirrorMode: 0, conn: c }], 0],
  ['startCameraCapture', [new Packer().i32(3).i32(25).i32(1200).i32(1).buffer()],
    [{ op: 'startCameraCapture', resolution: 3, frameRate: 25, bitrate: 1200, cameraPosition: 1 }], 0],
  ['stopCameraCapture', [], [{ op: 'stopCameraCapture' }], 0],
  ['setCameraDeviceOrientation', [0, 90], [{ op: 'setCameraDeviceOrientation', type: 0, orientation: 90 }], 0],
  ['stopScreenCapture', [], [{ op: 'stopScreenCapture' }], 0],
  ['setScreenCaptureOrientation', [1, 180], [{ op: 'setScreenCaptureOrientation', type: 1, orientation: 180 }], 0],
  ['muteLocalAudioStream', [true, conn], [{ op: 'muteLocalAudioStream', mute: true, conn: c }], 0],
  ['muteRemoteAudioStream', [true, 'u2', conn], [{ op: 'muteRemoteAudioStream', mute: true, userId: 'u2', conn: c }], 0],
  ['muteAllRemoteAudioStreams', [true, 'x'], [], 0],
  ['subscribeMillionAudio', [conn], [{ op: 'subscribeMillionAudio', conn: c }], 0],
  ['unSubscribeMillionAudio', [conn], [{ op: 'unSubscribeMillionAudio', conn: c }], 0],
  ['enableAudioVolumeIndication', [200, 3, true],
    [{ op: 'enableAudioVolumeIndication', interval: 200, smooth: 3, reportVad: true }], 0],
  ['enableInEarMonitoring', [true], [{ op: 'enableInEarMonitoring', enabled: true }], 0],
  ['enableLoopbackRecording', [true, 'dev'], [{ op: 'enableLoopbackRecording', enabled: true, deviceName: 'dev' }], 0],
  ['adjustLoopbackSignalVolume', [70], [{ op: 'adjustLoopbackSignalVolume', volume: 70 }], 0],
  ['getLoopbackRecordingVolume', [], [{ op: 'getLoopbackRecordingVolume' }], 0],
  ['setAudioCaptureVolume', [1, 60], [{ op: 'setAudioCaptureVolume', channel: 1, volume: 60 }], undefined],
  ['setSubscribeAudioBlocklist', [['a'], conn], [], 0],
  ['setSubscribeAudioAllowlist', [['a'], conn], [], 0],
  ['setSubscribeVideoBlocklist', [['a'], conn], [], 0],
  ['setSubscribeVideoAllowlist', [['a'], conn], [], 0],
  ['stopPublishMixStream', [], [{ op: 'stopPublishMixStream' }], 0],
  ['externalVideoBuffer', [3, new ArrayBuffer(16), 16],
    [{ op: 'externalVideoBuffer', index: 3, data: false, length: 16, rotation: 0 }], undefined],
  ['cleanSendBuffer', [0.25], [{ op: 'cleanSendBuffer', seconds: 0.25 }], undefined],
  ['setLogLevel', [1], [], 0],
  ['writeLog', [2, 'hello'], [], 0],
  ['onAppBackground', [], [], undefined],
  ['onAppForeground', [], [], undefined],
];

test('each method hands the engine its arguments and returns its result', () => {
  calls();
  for (const [name, args, wantCalls, want] of kCalls) {
    assert.strictEqual(sdk[name](...args), want, name);
    assert.deepStrictEqual(calls(), wantCalls, name);
  }
});

test('engine results pass through unchanged', () => {
  const cases = [['leaveRoom', [conn], -3], ['stopCameraCapture', [], 7], ['enableInEarMonitoring', [true], -2],
    ['sendSEIMsg', ['x', conn], true], ['sendCustomMessage', ['u', 'e', 'm', conn], true]];
  for (const [name, args, value] of cases) {
    fake.setResult(name, value);
    assert.strictEqual(sdk[name](...args), value, name);
    fake.setResult(name, 0);
  }
  fake.setResult('getVersion', '3.1.4-test');
  assert.strictEqual(sdk.getVersion(), '3.1.4-test');
  calls();
});

test('joinRoom hands the engine the connection and the three packed buffers', () => {
  const auth = { appId: 'app-1', token: 'tok-é', nonce: 'n0', timestamp: '1700000000' };
  const ret = sdk.joinRoom(conn, authBuffer(auth),
    roomConfigBuffer({ pushLiveUrl: 'rtmp://live', roomTemplate: 3, usedLive: true, isBroadcaster: false }),
    mediaOptionsBuffer([true, false, true, false, true, 2]));
  assert.strictEqual(ret, 0);
  assert.deepStrictEqual(calls(), [{
    op: 'joinRoom', conn: c, auth,
    room: { pushLiveUrl: 'rtmp://live', roomTemplate: 3, usedLive: true, isBroadcaster: false },
    media: [true, false, true, false, true, true],
  }]);
  sdk.leaveRoom(conn);
  calls();
});

test('packed buffers: short, cut and missing buffers give empty and zero fields, never a read past the end', () => {
  const empty = { appId: '', token: '', nonce: '', timestamp: '' };
  const cases = [
    ['header only', new Packer().buffer(), empty],
    ['second string declares 300 bytes with 10 left', new Packer().str('app-1').u16(300).raw('0123456789').buffer(),
      { ...empty, appId: 'app-1' }],
    ['not an ArrayBuffer', new Uint8Array([0, 0, 3, 0, 97, 98, 99]), empty],
    ['missing', undefined, empty],
  ];
  for (const [what, buffer, want] of cases) {
    fake.setResult('joinRoom', -1);
    assert.strictEqual(sdk.joinRoom(conn, buffer, new Packer().u16(0).buffer(), new ArrayBuffer(0)), -1, what);
    const [call] = calls();
    assert.deepStrictEqual(call.auth, want, what);
    assert.deepStrictEqual(call.room, { pushLiveUrl: '', roomTemplate: 0, usedLive: false, isBroadcaster: false }, what);
    assert.deepStrictEqual(call.media, [false, false, false, false, false, false], what);
  }
  fake.setResult('joinRoom', 0);
});

test('a string holding a zero byte reaches the engine cut at it', () => {
  sdk.joinRoom(conn, authBuffer({ appId: 'ab\u0000cd', token: 't', nonce: '', timestamp: '' }), new ArrayBuffer(2),
    new ArrayBuffer(2));
  assert.strictEqual(calls()[0].auth.appId, 'ab');
  sdk.leaveRoom(conn);
  calls();
});

test('a packed buffer larger than the format addresses is refused, not read cut short', () => {
  const big = new ArrayBuffer(65536);
  const ok = new ArrayBuffer(65535);
  assert.strictEqual(sdk.joinRoom(conn, big, new ArrayBuffer(2), new ArrayBuffer(2)), -1);
  assert.strictEqual(sdk.setVideoEncoderConfiguration(big), -1);
  assert.strictEqual(sdk.startPublishMixStream(new ArrayBuffer(2), big), -1);
  assert.deepStrictEqual(calls(), []);
  assert.strictEqual(sdk.setVideoEncoderConfiguration(ok), 0);
  assert.strictEqual(calls().length, 1);
});

test('setVideoEncoderConfiguration reads its fixed record; 35 bytes leave the codec type 0', () => {
  const p = new Packer();
  for (let i = 0; i < 8; ++i) p.i32(10 + i);
  p.bool(1);
  sdk.setVideoEncoderConfiguration(p.buffer(), 'ignored second argument');
  assert.deepStrictEqual(calls(), [{
    op: 'setVideoEncoderConfiguration', sourceType: 10, captureResolution: 11, resolution: 12, orientation: 13,
    frameRate: 14, maxFrameRate: 15, maxBitrate: 16, minBitrate: 17, multiStream: true, codecType: 0 }]);
});

test('startPublishMixStream: the encoder record and every layout read; count 3 with 1 layout gives 1', () => {
  const layout = { userId: 'bob', locationX: 1, locationY: 2, width: 320, height: 180, layer: 1, audioMix: true,
    videoMix: false, backgroundColor: 0x00ff00, backgroundImg: 'bg.png', sourceType: 2, renderMode: 1 };
  const param = new Packer().str('rtmp://push').i32(48000).i32(64).i32(2).i32(900).i32(640).i32(360).i32(15).i32(30)
    .str('sei').buffer();
  const config = new Packer().i32(0x112233).str('img').u16(3).layout(layout).buffer();
  assert.strictEqual(sdk.startPublishMixStream(param, config), 0);
  assert.deepStrictEqual(calls(), [{
    op: 'startPublishMixStream',
    param: { pushLiveUrl: 'rtmp://push', ints: [48000, 64, 2, 900, 640, 360, 15, 30], seiText: 'sei' },
    config: { backgroundColor: 0x112233, backgroundImg: 'img', layoutCount: 1, layouts: [layout] },
  }]);
  sdk.startPublishMixStream(param, new Packer().i32(0).str('').u16(0).buffer());
  assert.strictEqual(calls()[0].config.layoutCount, 0);
});

test('setupRemoteVideo hands the engine the view of each call', () => {
  sdk.setupRemoteVideo({ xcomponentId: 'view-a' }, 'bob', conn);
  sdk.setupRemoteVideo({ xcomponentId: 'view-b', sourceType: 2 }, 'bob', conn);
  sdk.setupRemoteVideo({}, 'carol', conn);
  assert.deepStrictEqual(calls().map((x) => [x.userId, x.canvas.view, x.canvas.sourceType]),
    [['bob', 'view-a', 0], ['bob', 'view-b', 2], ['carol', '', 0]]);
});

// The test sink of a view: what the fake draws into the registered renderer (see fake.renderFrames) reaches
// the function as tightly packed I420.
function expectedI420(width, height, i) {
  const cw = (width + 1) >> 1, ch = (height + 1) >> 1;
  const out = new Uint8Array(width * height + 2 * cw * ch);
  for (let y = 0; y < height; ++y) for (let x = 0; x < width; ++x) out[y * width + x] = (x + y + i) & 0xff;
  for (let y = 0; y < ch; ++y) {
    for (let x = 0; x < cw; ++x) {
      out[width * height + y * cw + x] = (64 + x + i) & 0xff;
      out[width * height + cw * ch + y * cw + x] = (128 + y + i) & 0xff;
    }
  }
  return out;
}
const frameDelivery = async (got, n) => {
  const keep = setInterval(() => {}, 1000);
  try { await until(() => got.length >= n, 10000, `${n} frames`); } finally { clearInterval(keep); }
  // Anything more would be queued behind them: one more turn lets it arrive.
  await new Promise((r) => setTimeout(r, 20));
};

test('registerVideoSinkForTesting refuses an empty id and an onFrame that is neither a function nor null', () => {
  for (const args of [['', () => {}], [7, () => {}], [undefined, null], ['view', 42], ['view', 'fn'], ['view', {}]])
    assert.strictEqual(sdk.registerVideoSinkForTesting(...args), -1, JSON.stringify(args));
  assert.strictEqual(fake.renderFrames('view', 4, 4, 1), false);
});

test('a test sink gets every frame drawn into its view as packed I420 with its time stamps', async () => {
  for (const [width, height] of [[6, 4], [5, 3]]) {
    const got = [];
    assert.strictEqual(sdk.registerVideoSinkForTesting('view-sink', (f) => got.push(f)), 0);
    assert.strictEqual(fake.renderFrames('view-sink', width, height, 2), true);
    assert.strictEqual(fake.renderFrames('view-unknown', width, height, 1), false);
    await frameDelivery(got, 2);
    assert.deepStrictEqual(got.map((f) => [f.width, f.height, f.timestampUs, f.rtpTimestamp]),
      [[width, height, 0, 0], [width, height, 1000, 1]]);
    got.forEach((f, i) => assert.deepStrictEqual(new Uint8Array(f.data), expectedI420(width, height, i)));
    assert.strictEqual(sdk.registerVideoSinkForTesting('view-sink', null), 0);
  }
});

test('a test sink drops frames while a few wait for JavaScript, then takes them again', async () => {
  const got = [];
  sdk.registerVideoSinkForTesting('view-busy', (f) => got.push(f.rtpTimestamp));
  // The JavaScript thread is busy in this call while all 50 are drawn.
  fake.renderFrames('view-busy', 8, 8, 50);
  await frameDelivery(got, 1);
  assert.ok(got.length >= 1 && got.length <= 3, `${got.length} frames were kept`);
  assert.deepStrictEqual(got, got.map((_, i) => i), 'the first ones are kept, in order');
  got.length = 0;
  fake.renderFrames('view-busy', 8, 8, 1);
  await frameDelivery(got, 1);
  assert.deepStrictEqual(got, [0]);
  sdk.registerVideoSinkForTesting('view-busy', null);
});

test('frames drawn from several threads while the sink is replaced and then disposed arrive whole, then stop', async () => {
  let frames = 0;
  const bad = [];
  const onFrame = (f) => {
    frames += 1;
    if (f.width !== 4 || f.height !== 4 || f.data.byteLength !== 24) bad.push([f.width, f.height, f.data.byteLength]);
  };
  sdk.registerVideoSinkForTesting('view-hammer', onFrame);
  fake.startHammer(4, 3000, 'view-hammer');
  await until(() => frames > 0, 10000, 'a first frame');
  for (let i = 0; i < 50; ++i) {
    sdk.registerVideoSinkForTesting('view-hammer', onFrame);
    await new Promise((r) => setImmediate(r));
  }
  sdk.registerVideoSinkForTesting('view-hammer', null);
  const afterDispose = frames;
  fake.joinHammer();
  await new Promise((r) => setTimeout(r, 50));
  assert.deepStrictEqual(bad, []);
  assert.strictEqual(frames, afterDispose, 'a frame arrived after the sink was disposed');
});

test('registering again replaces the function and keeps the renderer; null disposes it; frames queued for either are dropped', async () => {
  const first = [], second = [];
  sdk.registerVideoSinkForTesting('view-r', (f) => first.push(f.rtpTimestamp));
  fake.renderFrames('view-r', 4, 4, 1);
  await frameDelivery(first, 1);
  // Queued for the first function, which is replaced before they could run.
  fake.renderFrames('view-r', 4, 4, 2);
  assert.strictEqual(sdk.registerVideoSinkForTesting('view-r', (f) => second.push(f.rtpTimestamp)), 0);
  fake.renderFrames('view-r', 4, 4, 1);
  await frameDelivery(second, 1);
  assert.deepStrictEqual([first, second], [[0], [0]]);
  // Queued for the second, then disposed: nothing arrives and the view has no renderer any more.
  fake.renderFrames('view-r', 4, 4, 2);
  assert.strictEqual(sdk.registerVideoSinkForTesting('view-r', null), 0);
  await new Promise((r) => setTimeout(r, 50));
  assert.deepStrictEqual(second, [0]);
  assert.strictEqual(fake.renderFrames('view-r', 4, 4, 1), false);
  assert.strictEqual(sdk.registerVideoSinkForTesting('view-r', null), 0, 'disposing twice is harmless');
});

test('muteLocalVideoStream stops the camera or the screen first, and unmuting starts nothing', async () => {
  fake.usePlatformCapture({ screenSource: false, startOk: false });
  const stopped = [];
  sdk.setEventHandler({ onScreenCaptureStopped: (reason) => stopped.push(reason) });
  calls();
  const cases = [
    [[true, 0, conn], ['stopCameraCapture', 'muteLocalVideoStream']],
    [[true, 98, conn], ['stopCameraCapture', 'muteLocalVideoStream']],
    [[true, 2, conn], ['platform.stopScreenCapture', 'muteLocalVideoStream']],
    [[true, 97, conn], ['platform.stopScreenCapture', 'muteLocalVideoStream']],
    [[true, 1, conn], ['muteLocalVideoStream']],
    [[false, 0, conn], ['muteLocalVideoStream']],
    [[false, 2, conn], ['muteLocalVideoStream']],
  ];
  for (const [args, ops] of cases) {
    assert.strictEqual(sdk.muteLocalVideoStream(...args), 0);
    const got = calls();
    assert.deepStrictEqual(got.map((x) => x.op), ops, JSON.stringify(args));
    assert.deepStrictEqual(got[got.length - 1], { op: 'muteLocalVideoStream', mute: args[0], sourceType: args[1], conn: c });
  }
  await drain();
  assert.deepStrictEqual(stopped, [0, 0]);
});

test('switchCamera turns to the other camera', () => {
  for (const [front, wantFront] of [[true, false], [false, true]]) {
    fake.setResult('isFrontCamera', front);
    fake.setResult('switchCamera', 5);
    assert.strictEqual(sdk.switchCamera(), 5);
    assert.deepStrictEqual(calls(), [{ op: 'isFrontCamera' }, { op: 'switchCamera', front: wantFront }]);
  }
});

test('startScreenCapture returns the encoder configuration result; a failed start is reported as reason 3 and ' +
  'its frame source dropped', async () => {
  const stopped = [];
  sdk.setEventHandler({ onScreenCaptureStopped: (reason) => stopped.push(reason) });
  calls();
  const screenConfig = { op: 'setVideoEncoderConfiguration', sourceType: 2, captureResolution: 4, resolution: 4,
    orientation: 0, frameRate: 10, maxFrameRate: 10, maxBitrate: 1600000, minBitrate: 1000000, multiStream: false,
    codecType: 0 };
  fake.setResult('setVideoEncoderConfiguration', 4);
  // This build's platform has no screen source.
  fake.usePlatformCapture(null);
  assert.strictEqual(sdk.startScreenCapture(new ArrayBuffer(4)), 4);
  assert.deepStrictEqual(calls(), [screenConfig]);
  fake.usePlatformCapture({ screenSource: true, startOk: false });
  assert.strictEqual(sdk.startScreenCapture(new ArrayBuffer(4)), 4);
  assert.deepStrictEqual(calls().map((x) => x.op), ['setVideoEncoderConfiguration', 'platform.createScreenVideoSource',
    'platform.registerStateCallback', 'platform.startScreenCapture', 'platform.stopScreenCapture']);
  fake.usePlatformCapture({ screenSource: true, startOk: true });
  assert.strictEqual(sdk.startScreenCapture(new ArrayBuffer(4)), 4);
  assert.deepStrictEqual(calls().map((x) => x.op).slice(-2), ['platform.registerStateCallback',
    'platform.startScreenCapture'], 'a started capture stays');
  fake.setResult('setVideoEncoderConfiguration', 0);
  await drain();
  assert.deepStrictEqual(stopped, [3]);
});

test('the platform screen states: stops report their code, mute the screen and tear down; started unmutes', async () => {
  fake.usePlatformCapture({ screenSource: true, startOk: true });
  const events = [];
  sdk.setEventHandler({
    onScreenCaptureStopped: (reason) => events.push(['stopped', reason]),
    onScreenCaptureStarted: (...a) => events.push(['started', ...a]),
  });
  calls();
  for (const state of [2, 4, 0, 3, 1]) fake.screenCaptureState(state);
  await drain();
  assert.deepStrictEqual(events, [['started'], ['stopped', 4], ['stopped', 0], ['stopped', 3]]);
  // The tear-down runs on threads of its own, after the callback has returned.
  const got = calls();
  await until(() => got.push(...calls()) >= 0 && got.filter((x) => x.op === 'platform.stopScreenCapture').length === 3);
  const mutes = got.filter((x) => x.op === 'muteLocalVideoStream').map((x) => [x.mute, x.sourceType]);
  assert.deepStrictEqual(mutes, [[false, 2], [true, 2], [true, 2], [true, 2]]);
  fake.usePlatformCapture(null);
});

// stopScreenCapture ends the platform capture that startScreenCapture started, with its stop event, and the
// engine's screen; with no platform capture it is the engine's stop alone.
test('stopScreenCapture stops the platform capture it started and reports the stop', async () => {
  const stopped = [];
  sdk.setEventHandler({ onScreenCaptureStopped: (reason) => stopped.push(reason) });
  fake.usePlatformCapture({ screenSource: true, startOk: true });
  sdk.startScreenCapture(new ArrayBuffer(4));
  calls();
  assert.strictEqual(sdk.stopScreenCapture(), 0);
  assert.deepStrictEqual(calls().map((x) => x.op), ['platform.stopScreenCapture', 'stopScreenCapture']);
  fake.usePlatformCapture({ screenSource: false, startOk: false });
  assert.strictEqual(sdk.stopScreenCapture(), 0);
  assert.deepStrictEqual(calls().map((x) => x.op), ['stopScreenCapture']);
  await drain();
  assert.deepStrictEqual(stopped, [0]);
  fake.usePlatformCapture(null);
});

// A stop's clean-up that comes after a new share started leaves the new one running.
test('a late screen clean-up stops only the capture that stopped', async () => {
  fake.usePlatformCapture({ screenSource: true, startOk: true });
  sdk.setEventHandler({});
  assert.strictEqual(sdk.startScreenCapture(new ArrayBuffer(4)), 0);
  fake.holdScreenCleanup(true);
  try {
    fake.screenCaptureState(0);
    await drain();
    calls();
    sdk.startScreenCapture(new ArrayBuffer(4));
  } finally {
    fake.holdScreenCleanup(false);
  }
  const got = calls();
  await until(() => got.push(...calls()) >= 0 && got.some((x) => /platform\.(stop|keep)ScreenCapture/.test(x.op)));
  const ops = got.map((x) => x.op);
  assert.ok(ops.includes('platform.startScreenCapture'), JSON.stringify(ops));
  assert.ok(!ops.includes('platform.stopScreenCapture'), JSON.stringify(ops));
  fake.usePlatformCapture(null);
});

test('onAppBackground and onAppForeground reach the platform', () => {
  fake.usePlatformCapture({ screenSource: false, startOk: false });
  sdk.onAppBackground();
  sdk.onAppForeground();
  assert.deepStrictEqual(calls().map((x) => x.op), ['platform.onAppBackground', 'platform.onAppForeground']);
  fake.usePlatformCapture(null);
});

test('writeLog prints the message at the error level whatever the level argument', () => {
  fake.captureLog();
  fake.takeLog();
  assert.strictEqual(sdk.writeLog(2, 'from the app'), 0);
  const lines = fake.takeLog().filter((l) => l.text.startsWith('WriteLog'));
  assert.deepStrictEqual(lines.map((l) => [l.level, l.text]), [[6, 'WriteLog: level=2 message=from the app']]);
});

test('no token, signing key or monitoring secret reaches the system log', async () => {
  const { runNode } = require('./napi_harness');
  const r = await runNode(`
    const { sdk, fake } = require(${JSON.stringify(require.resolve('./napi_harness'))}).loadFake();
    const { authBuffer } = require(${JSON.stringify(require.resolve('./napi_harness'))});
    fake.captureLog();
    sdk.createEngine();
    sdk.joinRoom({ roomId: 'r', userId: 'u' }, authBuffer({ appId: 'a', token: 'TOKEN-SECRET', nonce: 'n', timestamp: 't' }),
      new ArrayBuffer(2), new ArrayBuffer(2));
    sdk.leaveRoom({ roomId: 'r', userId: 'u' });
    sdk.generateToken('a', 'k', 'r', 'u', 'KEY-SECRET', 1);
    sdk.pavoInitialize({ appId: 'app', deviceId: 'dev', appSecret: 'APP-SECRET' });
    sdk.writeLog(1, 'application text');
    console.log(JSON.stringify(fake.takeLog().map((l) => l.text)));
  `, { env: { BRISVEL_HILOG_STDERR: '1' } });
  assert.strictEqual(r.code, 0, r.stderr);
  const lines = JSON.parse(r.stdout);
  assert.ok(lines.some((t) => t.includes('application text')));
  for (const text of [...lines, r.stderr]) assert.doesNotMatch(text, /SECRET/);
});
