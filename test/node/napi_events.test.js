// The engine's events reach the application's JavaScript handler: each native callback, raised on a thread
// of the engine's test double, becomes the handler method of its name with the specified arguments, in the
// order raised; the callbacks the binding only logs never reach JavaScript.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadFake, runNode } = require('./napi_harness');

const { sdk, fake, calls, drain } = loadFake();
const conn = { roomId: 'room-1', userId: 'me' };
const jsConn = { userId: 'me', roomId: 'room-1' };

// Every method of the handler interface, recording its calls.
function recorder(names) {
  const got = [];
  const handler = {};
  for (const name of names) handler[name] = (...args) => got.push([name, ...args]);
  return { handler, got };
}

// [native callback and its arguments after the connection, the JavaScript call that must follow or null]
const kEvents = [
  [['onJoinRoomSuccess', conn, 120], ['onJoinRoomSuccess', jsConn, 120]],
  [['onLeaveRoom', conn], ['onLeaveRoom', jsConn]],
  [['onUserJoined', conn, 'bob', 'Bob the nick', 7], ['onUserJoined', jsConn, 'bob', 7]],
  [['onUserOffline', conn, 'bob'], ['onUserOffline', jsConn, 'bob']],
  [['onAudioStreamPublishStateChanged', conn, 1, 2, 0], ['onAudioStreamPublishStateChanged', jsConn, 1, 2, 0]],
  [['onVideoStreamPublishStateChanged', conn, 2, 1, 3, 9], ['onVideoStreamPublishStateChanged', jsConn, 2, 1, 3, 9]],
  [['onUserMuteAudio', conn, 'bob', true], ['onUserMuteAudio', jsConn, 'bob', true]],
  [['onUserMuteVideo', conn, 'bob', 98, false], ['onUserMuteVideo', jsConn, 'bob', 98, false]],
  [['onAudioSubscribeStateChanged', conn, 'bob', 1, 2, 0], ['onAudioSubscribeStateChanged', jsConn, 'bob', 1, 2, 0]],
  [['onVideoSubscribeStateChanged', conn, 'bob', 0, 2, 3, 4],
    ['onVideoSubscribeStateChanged', jsConn, 'bob', 0, 2, 3, 4]],
  [['onAudioVolumeIndication', conn, 'bob', 80, 90], null],
  [['onVideoSizeChanged', conn, 0, 'bob', 640, 360, 90], null],
  [['onKeyFrameRequested', conn, 0, 'bob'], null],
  [['onTargetBitrateUpdated', conn, 0, 900], null],
  [['onConnectOtherRoom', conn, 'carol', -5, 'refused'], ['onConnectOtherRoom', jsConn, 'carol', -5, 'refused']],
  [['onDisconnectOtherRoom', conn, 'carol', 0, ''], ['onDisconnectOtherRoom', jsConn, 'carol', 0, '']],
  [['onEventReportCallback', 'report text'], null],
  [['onLogMessage', 'log text', 2, 'tag'], null],
  [['onSEIMessageReceived', conn, 'bob', 'sei text'], ['onSEIMessageReceived', jsConn, 'bob', 'sei text']],
  [['onCustomRoomMessage', conn, 'bob', 'Bob', 'chat', 'hello all'],
    ['onCustomRoomMessage', jsConn, 'bob', 'Bob', 'chat', 'hello all']],
  [['onCustomMessage', conn, 'bob', 'Bob', 'dm', 'hello you'], ['onCustomMessage', jsConn, 'bob', 'Bob', 'dm', 'hello you']],
  [['onFirstRemoteVideoFrameReceived', conn, 'bob', 0, 1280, 720, 340],
    ['onFirstRemoteVideoFrameReceived', jsConn, 'bob', 0, 1280, 720, 340]],
  [['onError', conn, -111, 'Join room timeout'], ['onError', jsConn, -111, 'Join room timeout']],
  [['onWarning', conn, 12, 'slow'], ['onWarning', jsConn, 12, 'slow']],
  [['onNetworkTypeChanged', conn, 2], null],
  [['onConnectionLost', conn], ['onConnectionLost', jsConn]],
  [['onConnectionStateChanged', conn, 5, 3], ['onConnectionStateChanged', jsConn, 5, 3]],
  [['onRtcStats', conn], null],
];
const kAllNames = kEvents.map(([native]) => native[0]);

test('before createEngine, setEventHandler has no engine and events are dropped', () => {
  assert.strictEqual(sdk.setEventHandler({}), -1);
  assert.deepStrictEqual(fake.installed(), { handler: false, audioObserver: false, roomAudioObserver: false });
});

test('an event raised before any handler is set is dropped and never delivered later', async () => {
  sdk.createEngine();
  calls();
  fake.fire([['onError', conn, 1, 'early']]);
  const { handler, got } = recorder(kAllNames);
  assert.strictEqual(sdk.setEventHandler(handler), undefined);
  fake.fire([['onWarning', conn, 2, 'late']]);
  await drain();
  assert.deepStrictEqual(got, [['onWarning', jsConn, 2, 'late']]);
  assert.deepStrictEqual(calls(), [{ op: 'setEventHandler', set: true }]);
});

test('every callback from an engine thread becomes exactly its JavaScript event, in order', async () => {
  const { handler, got } = recorder(kAllNames);
  sdk.setEventHandler(handler);
  fake.fire(kEvents.map(([native]) => native), 'RoomClientThread');
  // A second thread follows the first; its events come after all of the first's.
  fake.fire([['onLeaveRoom', conn]], 'sdk_thread');
  const want = kEvents.map(([, js]) => js).filter(Boolean).concat([['onLeaveRoom', jsConn]]);
  await drain();
  assert.deepStrictEqual(got, want);
});

test('null texts from the engine arrive as empty strings', async () => {
  const { handler, got } = recorder(kAllNames);
  sdk.setEventHandler(handler);
  fake.fire([
    ['onJoinRoomSuccess', { roomId: null, userId: null }, 1],
    ['onCustomMessage', null, null, null, null, null],
    ['onError', conn, 3, null],
  ]);
  await drain();
  assert.deepStrictEqual(got, [
    ['onJoinRoomSuccess', { userId: '', roomId: '' }, 1],
    ['onCustomMessage', { userId: '', roomId: '' }, '', '', '', ''],
    ['onError', jsConn, 3, ''],
  ]);
});

test('a handler with only onError gets only errors; a property that is not a function gets nothing', async () => {
  const errors = [];
  sdk.setEventHandler({ onError: (...a) => errors.push(a), onWarning: 42, onLeaveRoom: 'x' });
  fake.fire([['onWarning', conn, 1, 'w'], ['onLeaveRoom', conn], ['onError', conn, 2, 'e'], ['onUserOffline', conn, 'b']]);
  await drain();
  assert.deepStrictEqual(errors, [[jsConn, 2, 'e']]);
});

test('a function as handler: its own properties are the methods', async () => {
  const got = [];
  const handler = () => {};
  handler.onWarning = (...a) => got.push(a);
  assert.strictEqual(sdk.setEventHandler(handler), undefined);
  fake.fire([['onWarning', conn, 4, 'fn']]);
  await drain();
  assert.deepStrictEqual(got, [[jsConn, 4, 'fn']]);
});

test('setEventHandler with a number or a string is refused and keeps the handler in place', async () => {
  const got = [];
  sdk.setEventHandler({ onWarning: (c, code) => got.push(code) });
  calls();
  assert.strictEqual(sdk.setEventHandler(5), -1);
  assert.strictEqual(sdk.setEventHandler('handler'), -1);
  assert.strictEqual(sdk.setEventHandler(), -1);
  assert.deepStrictEqual(calls(), []);
  fake.fire([['onWarning', conn, 9, 'still']]);
  await drain();
  assert.deepStrictEqual(got, [9]);
});

test('a second handler replaces the first: events raised afterwards reach only the new one', async () => {
  const first = [], second = [];
  sdk.setEventHandler({ onWarning: (c, code) => first.push(code) });
  fake.fire([['onWarning', conn, 1, '']]);
  await drain();
  sdk.setEventHandler({ onWarning: (c, code) => second.push(code) });
  fake.fire([['onWarning', conn, 2, '']]);
  await drain();
  assert.deepStrictEqual(first, [1]);
  assert.deepStrictEqual(second, [2]);
});

// In a process of its own: the test runner takes uncaught exceptions for its own.
test('a handler that throws reaches the process as an uncaught exception, and later events still arrive', async () => {
  const out = await runNode(`
    const { sdk, fake } = require(${JSON.stringify(require.resolve('./napi_harness'))}).loadFake();
    const conn = { roomId: 'r', userId: 'u' };
    const seen = [], uncaught = [];
    process.on('uncaughtException', (e) => uncaught.push(e.message));
    sdk.createEngine();
    sdk.setEventHandler({ onError: () => { throw new Error('handler failed'); }, onWarning: (c, code) => seen.push(code) });
    fake.fire([['onError', conn, 1, ''], ['onWarning', conn, 2, '']]);
    setTimeout(() => console.log(JSON.stringify({ seen, uncaught })), 200);
  `);
  assert.strictEqual(out.code, 0, out.stderr);
  assert.deepStrictEqual(JSON.parse(out.stdout), { seen: [2], uncaught: ['handler failed'] });
});

test('the binding logs each forwarded event as one public string and never logs message bodies', async () => {
  fake.captureLog();
  fake.takeLog();
  const got = [];
  sdk.setEventHandler({ onCustomRoomMessage: (...a) => got.push(a) });
  fake.fire([['onCustomRoomMessage', conn, 'bob', 'Bob', 'chat', 'the secret body'],
    ['onSEIMessageReceived', conn, 'bob', 'sei secret']]);
  await drain();
  const lines = fake.takeLog().filter((l) => l.tag === 'BrisvelRTCSDK');
  const texts = lines.map((l) => l.text);
  assert.ok(texts.includes('onCustomRoomMessage: userId=bob eventName=chat'), texts.join('\n'));
  assert.ok(texts.includes('onSEIMessageReceived: remoteUid=bob'), texts.join('\n'));
  assert.ok(!texts.some((t) => t.includes('secret')), texts.join('\n'));
  assert.ok(lines.every((l) => l.format === '%{public}s'));
});
