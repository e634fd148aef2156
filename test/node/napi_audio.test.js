// Raw media across the binding: the audio observers deliver each frame the engine's audio threads hand
// them as an ArrayBuffer of the right size; the frames and video pictures the application pushes reach the
// engine only when their sizes fit the buffer they come in.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { loadFake } = require('./napi_harness');

const { sdk, fake, calls, drain } = loadFake();
const conn = { roomId: 'r', userId: 'me' };

test('setup: an engine', () => {
  sdk.createEngine();
  calls();
});

// The double's PCM: sample i holds i.
function expectPcm(buffer, samples, channels) {
  assert.ok(buffer instanceof ArrayBuffer);
  assert.strictEqual(buffer.byteLength, samples * channels * 2);
  const pcm = new Int16Array(buffer);
  for (const i of [0, 1, pcm.length - 1]) assert.strictEqual(pcm[i], i % 32768);
}

test('a remote frame of 480 samples and 2 channels arrives as 1920 bytes with its description', async () => {
  const got = [];
  assert.strictEqual(sdk.registerAudioFrameObserver({ onRemoteAudioFrame: (user, frame) => got.push([user, frame]) }),
    undefined);
  assert.deepStrictEqual(calls(), [{ op: 'registerAudioFrameObserver', set: true }]);
  fake.remoteAudioFrame('bob', 480, 2, 48000);
  await drain('frames');
  assert.strictEqual(got.length, 1);
  const [user, frame] = got[0];
  assert.strictEqual(user, 'bob');
  expectPcm(frame.data, 480, 2);
  assert.deepStrictEqual({ ...frame, data: null },
    { data: null, sampleRate: 48000, channel: 2, timestamp: 0, sampleFormat: 0, samples: 480 });
});

test('frames with no samples, or more samples than their bytes, are dropped', async () => {
  const got = [];
  sdk.registerAudioFrameObserver({ onRemoteAudioFrame: (user, frame) => got.push(frame.data.byteLength) });
  fake.remoteAudioFrame('bob', 0, 1, 16000);
  fake.remoteAudioFrame('bob', 160, 2, 16000, 320);  // says 320 bytes, would need 640
  fake.remoteAudioFrame('bob', 160, 1, 16000, 320);
  await drain('frames');
  assert.deepStrictEqual(got, [320]);
});

test('a second observer replaces the first; null unregisters in the engine', async () => {
  const first = [], second = [];
  sdk.registerAudioFrameObserver({ onRemoteAudioFrame: () => first.push(1) });
  sdk.registerAudioFrameObserver({ onRemoteAudioFrame: () => second.push(1) });
  fake.remoteAudioFrame('bob', 160, 1, 16000, -1, 3);
  await drain('frames');
  assert.deepStrictEqual([first.length, second.length], [0, 3]);
  calls();
  sdk.registerAudioFrameObserver(null);
  assert.deepStrictEqual(calls(), [{ op: 'registerAudioFrameObserver', set: false }]);
  assert.strictEqual(fake.installed().audioObserver, false);
  fake.remoteAudioFrame('bob', 160, 1, 16000);
  await drain('frames');
  assert.strictEqual(second.length, 3);
});

test('an observer without the method receives nothing and nothing is thrown', async () => {
  sdk.registerAudioFrameObserver({ somethingElse() {} });
  fake.remoteAudioFrame('bob', 160, 1, 16000);
  sdk.registerAudioFrameObserver({ onRemoteAudioFrame: 'not a function' });
  fake.remoteAudioFrame('bob', 160, 1, 16000);
  await drain('frames');
  sdk.registerAudioFrameObserver(undefined);
});

test('the room observer gets the mixed playout frames', async () => {
  const got = [];
  sdk.registerRoomAudioFrameObserver({ onRoomAudioFrame: (frame) => got.push(frame) });
  assert.deepStrictEqual(calls().pop(), { op: 'registerRoomAudioFrameObserver', set: true });
  fake.roomAudioFrame(160, 1, 16000);
  await drain('frames');
  assert.strictEqual(got.length, 1);
  expectPcm(got[0].data, 160, 1);
  assert.strictEqual(got[0].samples, 160);
  assert.strictEqual(got[0].channel, 1);
  sdk.registerRoomAudioFrameObserver(0);
  assert.deepStrictEqual(calls().pop(), { op: 'registerRoomAudioFrameObserver', set: false });
});

// [frame object, what the engine gets (or null: refused), the log line of a refusal]
// A view 80 bytes into its buffer, whose bytes hold their own offsets.
const window400 = new ArrayBuffer(400);
new Uint8Array(window400).forEach((_, i, a) => { a[i] = i & 0xff; });
const pcm3840 = new ArrayBuffer(3840);
new Uint8Array(pcm3840).set([1, 2, 3, 4]);
const kAudioFrames = [
  [{ data: pcm3840, channel: 2, sampleRate: 48000 },
    { codecType: 0, samples: 960, channels: 2, sampleRate: 48000, dataSize: 3840, head: [1, 2, 3, 4] }],
  [{ data: new Int16Array(480), channel: 0, sampleRate: 16000 },
    { codecType: 0, samples: 480, channels: 1, sampleRate: 16000, dataSize: 960, head: [0, 0, 0, 0] }],
  [{ data: new Uint8Array(window400, 80, 320), samples: 160, sampleRate: 16000 },
    { codecType: 0, samples: 160, channels: 1, sampleRate: 16000, dataSize: 320, head: [80, 81, 82, 83] }],
  [{ data: new DataView(window400, 80, 320), samples: 160, sampleRate: 16000 },
    { codecType: 0, samples: 160, channels: 1, sampleRate: 16000, dataSize: 320, head: [80, 81, 82, 83] }],
  [{ data: new ArrayBuffer(640), dataSize: 320, samples: 160, sampleRate: 16000 },
    { codecType: 0, samples: 160, channels: 1, sampleRate: 16000, dataSize: 320, head: [0, 0, 0, 0] }],
  [{ data: new ArrayBuffer(320), samples: 320, channel: 1 }, null,
    'JSObjectToAudioFrame: samples=320 channel=1 need 640 bytes, dataSize=320'],
  [{ data: new ArrayBuffer(320), samples: 100, channel: 2, dataSize: 300 }, null,
    'JSObjectToAudioFrame: samples=100 channel=2 need 400 bytes, dataSize=300'],
  [{ data: new ArrayBuffer(0) }, null, 'JSObjectToAudioFrame: invalid audio data'],
  [{ data: [1, 2, 3] }, null, 'JSObjectToAudioFrame: invalid audio data'],
  [{ data: new ArrayBuffer(8), codecType: 2 }, null, 'JSObjectToAudioFrame: invalid codecType=2'],
  [{ data: new ArrayBuffer(8), dataSize: 9 }, null, 'JSObjectToAudioFrame: invalid dataSize=9, byteLength=8'],
  [{ data: new ArrayBuffer(1) }, null, 'JSObjectToAudioFrame: invalid samples, byteLength=1 channel=1'],
];

test('mixExternalAudioData and mixShareAudioData take PCM that fits its buffer, and refuse Opus', () => {
  fake.captureLog();
  for (const method of ['mixExternalAudioData', 'mixShareAudioData']) {
    for (const [frame, want, line] of kAudioFrames) {
      fake.takeLog();
      assert.strictEqual(sdk[method](conn, frame), undefined);
      const got = calls();
      if (want) {
        assert.deepStrictEqual(got, [{ op: method, frame: want, conn }], JSON.stringify(frame));
      } else {
        assert.deepStrictEqual(got, [], JSON.stringify(frame));
        assert.ok(fake.takeLog().some((l) => l.text === line), line);
      }
    }
    fake.takeLog();
    sdk[method](conn, { data: new ArrayBuffer(40), codecType: 1, dataSize: 40, sampleRate: 48000, channel: 2, samples: 960 });
    assert.deepStrictEqual(calls(), []);
    assert.ok(fake.takeLog().some((l) => l.text === 'JSObjectToAudioFrame: opus is only supported by pushExternalAudioFrame'));
  }
});

test('pushExternalAudioFrame takes PCM and Opus with its description', () => {
  sdk.pushExternalAudioFrame(kAudioFrames[0][0]);
  assert.deepStrictEqual(calls(), [{ op: 'pushExternalAudioFrame', frame: kAudioFrames[0][1] }]);
  const opus = { data: new Uint8Array([9, 8, 7, 6, 5]), codecType: 1, dataSize: 5, sampleRate: 48000, channel: 2, samples: 960 };
  sdk.pushExternalAudioFrame(opus);
  assert.deepStrictEqual(calls(), [{ op: 'pushExternalAudioFrame',
    frame: { codecType: 1, samples: 960, channels: 2, sampleRate: 48000, dataSize: 5, head: [9, 8, 7, 6] } }]);
  fake.captureLog();
  fake.takeLog();
  for (const [frame, line] of [
    [{ ...opus, dataSize: 0 }, 'JSObjectToAudioFrame: opus dataSize is required'],
    [{ ...opus, samples: 0 }, 'JSObjectToAudioFrame: invalid opus metadata, sampleRate=48000 channel=2 samples=0'],
  ]) {
    sdk.pushExternalAudioFrame(frame);
    assert.ok(fake.takeLog().some((l) => l.text === line), line);
  }
  assert.deepStrictEqual(calls(), []);
});

// [frame object, what the engine gets (or null: refused), the log line of a refusal]
const i420 = (w, h, extra = 0) => {
  const b = new Uint8Array(w * h * 3 / 2 + extra);
  b[0] = 11;
  b[b.length - 1] = 22;
  return b;
};
const kVideoFrames = [
  [{ data: i420(4, 2), width: 4, height: 2, timestampNs: 123456789012, rotation: 90 },
    { index: 0, type: 0, dataSize: 12, width: 4, height: 2, strides: [0, 0, 0], timestampNs: 123456789012, rotation: 90,
      first: 11, last: 22 }],
  [{ data: i420(4, 2), width: 4, height: 2, dataSize: 100, rotation: 45 },
    { index: 0, type: 0, dataSize: 12, width: 4, height: 2, strides: [0, 0, 0], timestampNs: 0, rotation: 0,
      first: 11, last: 22 }],
  [{ data: i420(4, 2, 4), width: 4, height: 2, dataSize: 12 },
    { index: 0, type: 0, dataSize: 12, width: 4, height: 2, strides: [0, 0, 0], timestampNs: 0, rotation: 0,
      first: 11, last: 0 }],
  // Padded rows: 8 + 8 luma bytes a row, 4 a chroma row.
  [{ data: new Uint8Array(8 * 2 + 4 + 4), width: 4, height: 2, strideY: 8, strideU: 4, strideV: 4 },
    { index: 0, type: 0, dataSize: 24, width: 4, height: 2, strides: [8, 4, 4], timestampNs: 0, rotation: 0,
      first: 0, last: 0 }],
  [{ data: i420(4, 2), width: 4, height: 2, strideY: 8 }, null,
    'JSObjectToVideoFrame: I420 4x2 with strides 8/0/0 needs 20 bytes, dataSize=12'],
  [{ data: i420(640, 480), width: 640, height: 480, strideY: 65536, strideU: 65536, strideV: 65536 }, null,
    'JSObjectToVideoFrame: I420 640x480 with strides 65536/65536/65536 needs 62849344 bytes, dataSize=460800'],
  [{ data: new Uint8Array([0, 0, 0, 1, 0x65]), type: 1, width: 640, height: 360 },
    { index: 0, type: 1, dataSize: 5, width: 640, height: 360, strides: [0, 0, 0], timestampNs: 0, rotation: 0,
      first: 0, last: 0x65 }],
  [{ data: i420(4, 2), width: 0, height: 480 }, null, 'JSObjectToVideoFrame: invalid size 0x480'],
  [{ data: new ArrayBuffer(0), width: 4, height: 2 }, null, 'JSObjectToVideoFrame: invalid frame data'],
  [{ width: 4, height: 2 }, null, 'JSObjectToVideoFrame: invalid frame data'],
];

test('pushExternalVideoFrame reaches the engine only with a frame that fits its buffer', () => {
  fake.captureLog();
  for (const [frame, want, line] of kVideoFrames) {
    fake.takeLog();
    assert.strictEqual(sdk.pushExternalVideoFrame(frame), undefined);
    const got = calls();
    if (want) {
      assert.deepStrictEqual(got, [{ op: 'pushExternalVideoFrame', ...want }], line);
    } else {
      assert.deepStrictEqual(got, [], line);
      assert.ok(fake.takeLog().some((l) => l.text === line), line);
    }
  }
});

test('many engine threads at once while JavaScript replaces the handler and the observer', async () => {
  let events = 0, frames = 0;
  const handler = () => ({ onWarning: () => { events += 1; } });
  sdk.setEventHandler(handler());
  sdk.registerAudioFrameObserver({ onRemoteAudioFrame: () => { frames += 1; } });
  fake.startHammer(4, 2000);
  for (let i = 0; i < 50; ++i) {
    sdk.setEventHandler(handler());
    sdk.registerAudioFrameObserver(i % 2 ? null : { onRemoteAudioFrame: () => { frames += 1; } });
    await new Promise((r) => setImmediate(r));
  }
  fake.joinHammer();
  sdk.registerAudioFrameObserver({ onRemoteAudioFrame: () => { frames += 1; } });
  await drain();
  await drain('frames');
  assert.ok(events > 0 && events <= 8000, `events ${events}`);
  assert.ok(frames <= 8000, `frames ${frames}`);
  sdk.registerAudioFrameObserver(null);
});

test('a process ends cleanly while engine threads are still raising events and frames', async () => {
  const { runNode } = require('./napi_harness');
  const r = await runNode(`
    const { sdk, fake } = require(${JSON.stringify(require.resolve('./napi_harness'))}).loadFake();
    sdk.createEngine();
    let n = 0;
    sdk.setEventHandler({ onWarning: () => { n += 1; } });
    sdk.registerAudioFrameObserver({ onRemoteAudioFrame: () => {} });
    sdk.registerVideoSinkForTesting('view', () => {});
    fake.startHammer(4, 200000, 'view');
    setTimeout(() => console.log(n > 0 ? 'delivered' : 'none'), 50);
  `, { env: { BRISVEL_HILOG_STDERR: '0' } });
  assert.strictEqual(r.signal, null, r.stderr);
  assert.strictEqual(r.code, 0, r.stderr);
  assert.strictEqual(r.stdout.trim(), 'delivered');
});
