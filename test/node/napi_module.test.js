// The module over the real engine: it loads with its method table and hides all but its registration and
// plain-named entry points, every engine method answers its no-engine result until createEngine, tokens
// and monitoring work without an engine, the engine's own answers come back, and a process that used it
// all exits by itself.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { modulePath, runNode } = require('./napi_harness');
const { kNoEngineResults, kEngineMethods, kLogStoreMethods } = require('./napi_no_engine');

const sdk = require(modulePath);

test('the module exports the engine, token, monitoring and log-store methods', () => {
  for (const name of [...kEngineMethods, ...kLogStoreMethods]) assert.strictEqual(typeof sdk[name], 'function', name);
});

test('before createEngine every engine method answers its no-engine result', () => {
  for (const [name, args, want] of kNoEngineResults) assert.strictEqual(sdk[name](...args), want, name);
});

function symbols(file, flag) {
  return execFileSync('nm', ['-D', flag, file], { encoding: 'utf8', maxBuffer: 64 << 20 }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/).pop().replace(/@.*/, ''));
}

test('the module exports only its registration and plain-named entry points', () => {
  const want = fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'main', 'cpp', 'napi', 'brisvel_rtc_sdk.exports'),
    'utf8').split('\n').filter((l) => /^[A-Za-z_]/.test(l)).sort();
  assert.deepStrictEqual(symbols(modulePath, '--defined-only').sort(), want);
});

test('Node-API comes from node; zlib and Brotli are the module\'s own; OpenSSL is one copy for all', () => {
  const undefinedSyms = symbols(modulePath, '--undefined-only');
  assert.ok(undefinedSyms.includes('napi_create_threadsafe_function'));
  assert.deepStrictEqual(undefinedSyms.filter((s) => /^(inflate|deflate|crc32|adler32|Brotli)/.test(s)), []);
  const needed = execFileSync('readelf', ['-d', modulePath], { encoding: 'utf8' });
  assert.doesNotMatch(needed, /libz\.so|libbrotli/);
  // node exports its OpenSSL, and every OpenSSL function the module or the system's cpp-httplib calls is
  // among them: each binds to node's copy, never half to one copy and half to another.
  const nodeExports = new Set(symbols(process.execPath, '--defined-only'));
  const libcrypto = execFileSync('sh', ['-c', 'nm -D --defined-only $(ldconfig -p | grep -E "libcrypto.so.3|libssl.so.3"' +
    ' | awk \'{print $NF}\')'], { encoding: 'utf8', maxBuffer: 64 << 20 }).split('\n').map((l) => l.trim().split(/\s+/).pop().replace(/@.*/, ''));
  const openssl = new Set(libcrypto);
  const httplib = execFileSync('sh', ['-c', 'ldconfig -p | grep libcpp-httplib.so | head -1 | awk \'{print $NF}\''],
    { encoding: 'utf8' }).trim();
  const used = [...undefinedSyms, ...symbols(httplib, '--undefined-only')].filter((s) => openssl.has(s));
  assert.ok(used.includes('SSL_CTX_new'));
  assert.deepStrictEqual(used.filter((s) => !nodeExports.has(s)), []);
});

// The token of the helper, computed independently.
function nodeToken(appId, appKey, roomId, userId, key, timestamp) {
  const text = JSON.stringify({ appId, appKey, roomId, timestamp, userId });
  const digest = crypto.createHmac('sha256', Buffer.from(key, 'utf8')).update(text, 'utf8').digest('base64');
  return Buffer.from(digest, 'latin1').toString('base64').replace(/\+/g, '*').replace(/=/g, '_').replace(/\//g, '-');
}

test('generateToken works before createEngine and equals a computation with node\'s crypto', () => {
  const cases = [
    ['app-1', 'app-key', 'room-1', 'user-1', 'signing-key', 1700000000123],
    ['', '', '', '', '', 0],
    ['app', 'k', 'room "quoted" \\ back', 'ユーザー', 'ключ', -5],
    ['a\u0001b\nc\t', 'k', 'r', 'u', 'k', 9007199254740991],
  ];
  for (const args of cases) {
    const token = sdk.generateToken(...args);
    assert.strictEqual(token, nodeToken(...args), JSON.stringify(args));
    assert.strictEqual(token.length, 60);
    assert.match(token, /^[A-Za-z0-9*_-]+_$/);
  }
  // Five arguments: time stamp 0.
  assert.strictEqual(sdk.generateToken('a', 'b', 'c', 'd', 'e'), nodeToken('a', 'b', 'c', 'd', 'e', 0));
  // A quote in the room id is escaped, so removing it changes the token.
  assert.notStrictEqual(sdk.generateToken('a', 'b', 'r"', 'd', 'e', 1), sdk.generateToken('a', 'b', 'r', 'd', 'e', 1));
  // Each argument contributes at most 2047 bytes.
  const long = 'x'.repeat(3000);
  assert.strictEqual(sdk.generateToken(long, 'b', 'c', 'd', long, 1),
    nodeToken(long.slice(0, 2047), 'b', 'c', 'd', long.slice(0, 2047), 1));
});

test('the monitoring methods work without an engine and answer as the reporter does', () => {
  assert.strictEqual(sdk.pavoInitialize(), -1);
  assert.strictEqual(sdk.pavoAddBusinessMonitor(), false);
  assert.strictEqual(sdk.pavoAddLaunchMonitor(), false);
  assert.strictEqual(sdk.pavoSetUserId(), undefined);
  // Not initialised yet: records are refused.
  assert.strictEqual(sdk.pavoAddBusinessMonitor({ key: 'k' }), false);
  // The client needs an application id and a device id.
  assert.strictEqual(sdk.pavoInitialize({}), -1);
  assert.strictEqual(sdk.pavoInitialize(5), -1);
});

// A script for a node process of its own, with the module as `sdk` and the harness's buffer writers.
const moduleScript = (body) => `
  const sdk = require(${JSON.stringify(modulePath)});
  const { authBuffer } = require(${JSON.stringify(require.resolve('./napi_harness'))});
  const auth = (token) => authBuffer({ appId: 'a', token, nonce: '', timestamp: '' });
  const out = {};
  ${body}
`;

test('the real engine: its own answers, and a join it refuses raises no event', async () => {
  const r = await runNode(moduleScript(`
    sdk.globalInit({ filesDir: process.cwd() + '/files' });
    out.handle = typeof sdk.createEngine();
    out.version = sdk.getVersion();
    out.score = sdk.queryDeviceScore();
    const events = [];
    const handler = {};
    for (const n of ['onJoinRoomSuccess', 'onError', 'onLeaveRoom', 'onWarning']) handler[n] = (...a) => events.push(n);
    out.setEventHandler = sdk.setEventHandler(handler);
    out.noToken = sdk.joinRoom({ roomId: 'r', userId: 'u' }, auth(''), new ArrayBuffer(2), new ArrayBuffer(2));
    out.noRoom = sdk.leaveRoom({ roomId: 'r', userId: 'u' });
    out.inEar = sdk.enableInEarMonitoring(true);
    out.mute = sdk.muteLocalAudioStream(true, { roomId: 'r', userId: 'u' });
    out.stopped = sdk.stopCameraCapture();
    out.observer = sdk.registerRoomAudioFrameObserver({ onRoomAudioFrame() {} });
    sdk.pushExternalVideoFrame({ data: new Uint8Array(6), width: 2, height: 2 });
    setTimeout(() => { out.events = events; console.log(JSON.stringify(out)); }, 300);
  `), { env: { BRISVEL_HILOG_STDERR: '0' } });
  assert.strictEqual(r.code, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.strictEqual(out.handle, 'number');
  assert.match(out.version, /\d/);
  assert.strictEqual(out.score, 100);
  assert.strictEqual(out.setEventHandler, undefined);
  assert.strictEqual(out.noToken, -1);
  // Leaving without a room is answered 0 and reported as left.
  assert.strictEqual(out.noRoom, 0);
  assert.strictEqual(out.inEar, 0);  // taken by the room object
  assert.strictEqual(out.mute, 0);  // posted to the room, which refuses it outside a room with onWarning
  assert.strictEqual(out.observer, undefined);
  // The refused join itself raises nothing.
  assert.ok(!out.events.includes('onJoinRoomSuccess') && !out.events.includes('onError'), out.events.join());
  assert.ok(fs.existsSync(path.join(r.dir, 'files', 'ZRTCLogV2')));
});

test('a process that created the engine, set handlers and joined, then left, exits by itself', async () => {
  const r = await runNode(moduleScript(`
    sdk.globalInit({ filesDir: process.cwd() + '/files' });
    sdk.createEngine();
    sdk.setEventHandler({ onError() {} });
    sdk.registerAudioFrameObserver({ onRemoteAudioFrame() {} });
    sdk.registerRoomAudioFrameObserver({ onRoomAudioFrame() {} });
    sdk.registerVideoSinkForTesting('view', () => {});
    const join = sdk.joinRoom({ roomId: 'r', userId: 'u' }, auth('t'), new ArrayBuffer(2), new ArrayBuffer(2));
    for (let i = 0; i < 100; ++i) sdk.lumoLogAdd('line ' + i, 1);
    setTimeout(() => { sdk.leaveRoom({ roomId: 'r', userId: 'u' }); console.log(join); }, 100);
  `), { timeoutMs: 20000, env: { BRISVEL_HILOG_STDERR: '0' } });
  assert.strictEqual(r.signal, null, 'killed: the process did not end by itself');
  assert.strictEqual(r.code, 0, r.stderr);
  assert.strictEqual(r.stdout.trim(), '0');
});

test('while a room is joined the module holds the process; leaving lets it end', async () => {
  const r = await runNode(moduleScript(`
    sdk.createEngine();
    sdk.setEventHandler({});
    sdk.joinRoom({ roomId: 'r', userId: 'u' }, auth('t'), new ArrayBuffer(2), new ArrayBuffer(2));
    setTimeout(() => process.exit(3), 500).unref();
  `), { timeoutMs: 20000, env: { BRISVEL_HILOG_STDERR: '0' } });
  // Nothing but the joined room keeps it running until the unref'd timer ends it.
  assert.strictEqual(r.code, 3, r.stderr);
});
