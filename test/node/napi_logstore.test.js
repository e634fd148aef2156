// The log store's methods from JavaScript: initialisation results, lines and their levels, flushing, the
// day's file and its upload to a real HTTPS server on loopback (trusted through a test CA), the device log configuration requests, the
// stored values; asynchronous answers arrive through thread-safe functions, and lines added just before the
// process ends are all in the day's file afterwards.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const { loadFake, runNode, buildDir, fakeModulePath } = require('./napi_harness');
const { decode } = require('../logstore/decode');
const { makeTestCa } = require('../service/lib/test_ca');

const { sdk, fake } = loadFake();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumo-'));
const logDir = path.join(dir, 'ZRTCLogV2');
// The store's requests trust the system's default store, which this process points at the test CA.
const ca = makeTestCa(path.join(dir, 'ca'));
process.env.SSL_CERT_FILE = ca.caFile;

// The store's key and IV when the configuration brings none: a setting of the build.
const key = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8').match(/^BRISVEL_LOG_DEFAULT_KEY:STRING=(.*)$/m)[1];
const decodeFile = (file) => decode(fs.readFileSync(file), Buffer.from(key, 'latin1'), Buffer.from(key, 'latin1'));

// The asynchronous methods, as promises of their result object.
const call = (method, ...args) => new Promise((resolve) => sdk[method](...args, resolve));

const today = () => {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};

// An HTTPS server on loopback that records every request and answers "stored".
async function withServer(body) {
  const requests = [];
  const tls = { key: fs.readFileSync(ca.keyFile), cert: fs.readFileSync(ca.certFile) };
  const server = https.createServer(tls, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      res.end('stored');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await body(`https://127.0.0.1:${server.address().port}`, requests);
  } finally {
    await new Promise((r) => server.close(r));
  }
}

test('before Init: nothing is open, and asking for a file answers -1', async () => {
  assert.strictEqual(sdk.lumoLogIsInitialized(), false);
  assert.deepStrictEqual(sdk.lumoLogAllFiles(), {});
  assert.deepStrictEqual(await call('lumoLogGetFilePath', '2024-01-01'), { errCode: -1, httpStatus: 0, body: '', path: '' });
});

test('lumoLogInit: -2 without an argument or a directory, 0 with one and again after', () => {
  assert.strictEqual(sdk.lumoLogInit(), -2);
  assert.strictEqual(sdk.lumoLogInit({}), -2);
  assert.strictEqual(sdk.lumoLogInit({ logDir: 5 }), -2);
  assert.strictEqual(sdk.lumoLogInit({ logDir, debug: true, mirrorToHilog: 'yes' }), 0);
  assert.strictEqual(sdk.lumoLogInit({ logDir }), 0);
  assert.strictEqual(sdk.lumoLogIsInitialized(), true);
});

test('lines keep their level, a level that is not a number is 1, and mirroring follows its switch', () => {
  fake.captureLog();
  fake.takeLog();
  sdk.lumoLogSetMirror(true);
  sdk.lumoLogAdd('first line', 3);
  sdk.lumoLogAdd('second line', '2');
  sdk.lumoLogAdd();
  sdk.lumoLogSetMirror('yes');
  sdk.lumoLogAdd('not mirrored', 2);
  const mirrored = fake.takeLog().filter((l) => l.text.startsWith('[LOG]')).map((l) => l.text);
  assert.deepStrictEqual(mirrored, ['[LOG][3] first line', '[LOG][1] second line']);
  sdk.lumoLogFlush('not a boolean');
  sdk.lumoLogFlush(true);
  const records = decodeFile(path.join(logDir, today())).records;
  assert.deepStrictEqual(records.map((r) => [r.c, r.f]), [['first line', 3], ['second line', 1], ['not mirrored', 2]]);
});

test('lumoLogGetFilePath: a day without a file is -6, a bad date -2, today a snapshot of every line', async () => {
  assert.deepStrictEqual(await call('lumoLogGetFilePath', '2001-02-03'), { errCode: -6, httpStatus: 0, body: '', path: '' });
  assert.deepStrictEqual(await call('lumoLogGetFilePath', '../x'), { errCode: -2, httpStatus: 0, body: '', path: '' });
  sdk.lumoLogAdd('just before', 1);
  const got = await call('lumoLogGetFilePath', today());
  assert.strictEqual(got.errCode, 0);
  assert.ok(got.path.startsWith(logDir), got.path);
  assert.strictEqual(decodeFile(got.path).records.pop().c, 'just before');
});

test('too few arguments or a callback that is not a function start nothing', async () => {
  await withServer(async (origin, requests) => {
    sdk.lumoLogSetDomain(origin);
    sdk.lumoLogUpload(`${origin}/upload`, today(), 'app', 'union', 'dev');
    sdk.lumoLogQueryNeedUpload('dev', 5);
    sdk.lumoLogGetFilePath(today());
    // A request made after them is the first the server sees.
    const answer = await call('lumoLogQueryNeedUpload', 'dev-2');
    assert.strictEqual(answer.httpStatus, 200);
    assert.deepStrictEqual(requests.map((r) => r.url), ['/v1/getDeviceLogConfig?deviceId=dev-2']);
  });
});

test('lumoLogUpload sends today\'s snapshot to the server and answers with its status and body', async () => {
  await withServer(async (origin, requests) => {
    sdk.lumoLogSetAppVersion('2.5.0');
    sdk.lumoLogSetUploadPlatform(7);
    sdk.lumoLogAdd('uploaded line', 1);
    const got = await call('lumoLogUpload', `${origin}/upload`, today(), 'app-1', 'union-1', 'dev-1');
    assert.deepStrictEqual(got, { errCode: 0, httpStatus: 200, body: 'stored' });
    assert.strictEqual(requests.length, 1);
    const [req] = requests;
    assert.strictEqual(req.url, '/upload');
    assert.deepStrictEqual([req.headers.appid, req.headers.deviceid, req.headers.appversion, req.headers.platform,
      req.headers.filedate], ['app-1', 'dev-1', '2.5.0', '7', today()]);
    assert.strictEqual(decode(req.body, Buffer.from(key, 'latin1'), Buffer.from(key, 'latin1')).records.pop().c,
      'uploaded line');
    // Neither a text without a scheme nor plain http is sent to.
    for (const url of ['no-scheme', origin.replace('https:', 'http:') + '/upload']) {
      assert.deepStrictEqual(await call('lumoLogUpload', url, today(), 'a', 'u', 'd'),
        { errCode: -2, httpStatus: 0, body: '' }, url);
    }
    assert.strictEqual(requests.length, 1);
  });
});

test('the device log configuration requests reach the domain\'s service', async () => {
  await withServer(async (origin, requests) => {
    sdk.lumoLogSetDomain(origin);
    sdk.lumoLogSetDomain('');
    const answers = [
      await call('lumoLogAddUploadRecord', 'dev', '2024-05-06'),
      await call('lumoLogQueryNeedUpload', 'dev'),
      await call('lumoLogDeleteUploaded', 'dev'),
      await call('lumoLogQueryDevConfig', 'dev'),
      await call('lumoLogDeleteDevConfig', 'dev'),
      await call('lumoLogQueryNeedUpload', ''),
    ];
    assert.deepStrictEqual(answers.map((a) => [a.errCode, a.httpStatus]), [[0, 200], [0, 200], [0, 200], [0, 200],
      [0, 200], [-2, 0]]);
    assert.deepStrictEqual(requests.map((r) => `${r.method} ${r.url.split('?')[0]}`), ['POST /v1/addDeviceLogConfig',
      'GET /v1/getDeviceLogConfig', 'DELETE /v1/removeDeviceLogConfig', 'GET /v1/getDeviceLogConfig',
      'DELETE /v1/removeDeviceLogConfig']);
    assert.match(requests[3].url, /deviceId=dev-config/);
  });
});

test('the stored values and the file list', () => {
  sdk.lumoLogSetUploadPlatform();
  assert.strictEqual(sdk.lumoLogGetUploadPlatform(), 4);
  sdk.lumoLogSetUploadPlatform(9);
  assert.strictEqual(sdk.lumoLogGetUploadPlatform(), 9);
  sdk.lumoLogSetAppVersion('3.0');
  sdk.lumoLogSetBundleVersion('300');
  assert.deepStrictEqual([sdk.lumoLogGetAppVersion(), sdk.lumoLogGetBundleVersion()], ['3.0', '300']);
  sdk.lumoLogSetAppVersion('');
  assert.strictEqual(sdk.lumoLogGetAppVersion(), '');
  const files = sdk.lumoLogAllFiles();
  assert.deepStrictEqual(Object.keys(files), [today()]);
  assert.strictEqual(files[today()], fs.statSync(path.join(logDir, today())).size);
  // Clearing removes every line; the store goes on writing into an empty file of today.
  sdk.lumoLogClearAll();
  sdk.lumoLogFlush(true);
  assert.deepStrictEqual(sdk.lumoLogAllFiles(), { [today()]: 0 });
});

test('every line added just before the process ends is in the day\'s file after it', async () => {
  for (const [how, end, code] of [['by itself', '', 0], ['by process.exit', 'process.exit(4);', 4]]) {
    const childLogs = path.join(dir, `child-${code}`);
    const r = await runNode(`
      const sdk = require(${JSON.stringify(fakeModulePath)});
      sdk.lumoLogInit({ logDir: ${JSON.stringify(childLogs)} });
      for (let i = 0; i < 3000; ++i) sdk.lumoLogAdd('line ' + i + ' ' + 'x'.repeat(200), 1);
      ${end}
    `, { env: { BRISVEL_HILOG_STDERR: '0' } });
    assert.strictEqual(r.code, code, how + r.stderr);
    const records = decodeFile(path.join(childLogs, today())).records;
    assert.strictEqual(records.length, 3000, how);
    assert.strictEqual(records[2999].c, 'line 2999 ' + 'x'.repeat(200), how);
  }
});

test('globalInit without filesDir opens the store in the application files directory, once; the engine then gets the start-up marker', async () => {
  const r = await runNode(`
    const { sdk, calls } = require(${JSON.stringify(require.resolve('./napi_harness'))}).loadFake();
    const out = {};
    out.first = sdk.globalInit();
    out.open = sdk.lumoLogIsInitialized();
    out.again = sdk.globalInit({ filesDir: process.cwd() + '/elsewhere' });
    sdk.createEngine();
    out.init = calls().find((c) => c.op === 'initialize');
    console.log(JSON.stringify(out));
  `, { env: { BRISVEL_HILOG_STDERR: '0' } });
  assert.strictEqual(r.code, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.deepStrictEqual(out, { open: true, init: { op: 'initialize', flag1: true, flag2: true, context: 1 } });
  assert.ok(fs.existsSync(path.join(r.dir, 'data', 'storage', 'el2', 'base', 'files', 'ZRTCLogV2', today())));
  assert.ok(!fs.existsSync(path.join(r.dir, 'elsewhere')));
});
