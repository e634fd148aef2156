// The log store's upload road from JavaScript against the local service: an upload record is added, found,
// the day's file uploaded and the record removed, as an application does it; a refused upload keeps the
// record for the next attempt. What the service received is decoded with the store's key.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { loadFake, buildDir } = require('./napi_harness');
const { decode } = require('../logstore/decode');
const { startService } = require('../service/lib/service_process');

const key = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8').match(/^BRISVEL_LOG_DEFAULT_KEY:STRING=(.*)$/m)[1];
const call = (sdk, method, ...args) => new Promise((resolve) => sdk[method](...args, resolve));
const today = () => {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};

test('log upload through the service: record, query, upload, removal; a refused upload keeps the record', async () => {
  const service = await startService();
  try {
    // The store trusts the platform's default store, pointed at the service's CA before the module loads.
    process.env.SSL_CERT_FILE = service.caFile;
    const { sdk } = loadFake();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumo-service-'));
    assert.strictEqual(sdk.lumoLogInit({ logDir: path.join(dir, 'logs') }), 0);
    sdk.lumoLogSetDomain(service.origin);
    sdk.lumoLogSetAppVersion('4.1.0');
    const date = today();

    const added = await call(sdk, 'lumoLogAddUploadRecord', 'dev-5', date);
    assert.deepStrictEqual([added.errCode, added.httpStatus], [0, 200]);
    const found = await call(sdk, 'lumoLogQueryNeedUpload', 'dev-5');
    assert.deepStrictEqual(JSON.parse(found.body), { code: 200, result: { deviceId: 'dev-5', date } });

    const uploadUrl = `${service.origin}/logan/upload.json`;
    sdk.lumoLogAdd('first upload line', 1);
    await service.command({ cmd: 'rule', name: '/logan/upload.json', action: 'fail', httpStatus: 500, times: 1 });
    const refused = await call(sdk, 'lumoLogUpload', uploadUrl, date, 'app-5', 'union-5', 'dev-5');
    assert.deepStrictEqual([refused.errCode, refused.httpStatus], [0, 500]);
    // The application removes the record only after a stored upload: the service still holds it.
    assert.strictEqual((await service.command({ cmd: 'httpServices' })).deviceLogConfigs['dev-5'], date);

    sdk.lumoLogAdd('second upload line', 1);
    const stored = await call(sdk, 'lumoLogUpload', uploadUrl, date, 'app-5', 'union-5', 'dev-5');
    assert.deepStrictEqual([stored.errCode, stored.httpStatus, JSON.parse(stored.body).code], [0, 200, 200]);
    const removed = await call(sdk, 'lumoLogDeleteUploaded', 'dev-5');
    assert.deepStrictEqual([removed.errCode, JSON.parse(removed.body).result.removed], [0, true]);
    assert.deepStrictEqual((await service.command({ cmd: 'httpServices' })).deviceLogConfigs, {});
    const after = await call(sdk, 'lumoLogQueryNeedUpload', 'dev-5');
    assert.strictEqual(JSON.parse(after.body).code, 404);

    const uploads = (await service.command({ cmd: 'requests', name: '/logan/upload.json' })).requests;
    assert.strictEqual(uploads.length, 2);
    const last = uploads[1];
    assert.deepStrictEqual([last.headers.appid, last.headers.deviceid, last.headers.unionid, last.headers.appversion,
      last.headers.filedate], ['app-5', 'dev-5', 'union-5', '4.1.0', date]);
    const lines = decode(Buffer.from(last.data, 'base64'), Buffer.from(key, 'latin1'), Buffer.from(key, 'latin1'))
      .records.map((r) => r.c);
    assert.deepStrictEqual(lines.slice(-2), ['first upload line', 'second upload line']);
    fs.rmSync(dir, { recursive: true, force: true });
  } finally {
    await service.close();
  }
});
