'use strict';
const test = require('node:test');
const assert = require('node:assert');
const zlib = require('zlib');
const { HttpServices, inflate, reportLines } = require('./http_services');
const pavo = require('./lib/pavo_cipher');

const key = Buffer.from([0x01, 0x80, 0xff, 0x7f, 0xc0, 0x40, 0x00, 0xfe, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x90]);
const secret = key.toString('base64');

test('the IV shifts each signed key byte right by its index, the sign copied in', () => {
  const iv = pavo.ivOf(key);
  const cases = [[0, 0x01], [1, 0xc0], [2, 0xff], [3, 0x0f], [4, 0xfc], [5, 0x02], [6, 0x00], [7, 0xff], [8, 0xff],
    [9, 0x00], [15, 0xff]];
  for (const [i, want] of cases) assert.strictEqual(iv[i], want, `byte ${i}`);
});

test('a sealed request opens to its text; a wrong key or a body that is not Base64 throws', () => {
  const sealed = pavo.sealRequest('{"dev":"d-1"}', secret);
  assert.strictEqual(pavo.openRequest(sealed, secret), '{"dev":"d-1"}');
  assert.strictEqual(pavo.openAnswer(pavo.sealAnswer('{"code":200}', secret), secret), '{"code":200}');
  const other = Buffer.alloc(16, 7).toString('base64');
  for (const [what, body, k] of [['wrong key', sealed, other], ['not Base64', 'not base64!', secret],
    ['short key', sealed, 'AAAA']]) {
    assert.throws(() => pavo.openRequest(body, k), what);
  }
});

test('report bodies: gzip by header or by magic is undone, lines that are JSON become values', () => {
  const text = 'perfStat,a,b,\n{"e":1}\n\n';
  const gz = zlib.gzipSync(text);
  assert.strictEqual(inflate(gz, {}).toString(), text);
  assert.strictEqual(inflate(gz, { 'content-encoding': 'gzip' }).toString(), text);
  assert.strictEqual(inflate(Buffer.from(text), {}).toString(), text);
  assert.throws(() => inflate(Buffer.from('plain'), { 'content-encoding': 'gzip' }));
  assert.deepStrictEqual(reportLines(text), ['perfStat,a,b,', { e: 1 }]);
});

test('the monitoring init hands out a session whose key opens the reports', () => {
  const services = new HttpServices({ options: { pavoAppSecret: secret }, origin: 'https://127.0.0.1:1' });
  const call = (body, headers = {}) => ({ raw: Buffer.from(body), headers, query: {}, record: {} });
  const init = call(pavo.sealRequest('{"dev":"d-1"}', secret));
  const [initRoute] = services.routes().filter((r) => r.path === '/ios/init');
  assert.strictEqual(initRoute.decode(init), null);
  assert.deepStrictEqual(init.record.body, { dev: 'd-1' });
  const answer = JSON.parse(pavo.openAnswer(initRoute.handle(init).body, secret));
  const [report] = services.routes().filter((r) => r.path === '/ios');
  const batch = call(pavo.sealRequest('{"bu":[]}', answer.secret), { 'pavo-token': answer.token });
  assert.strictEqual(report.decode(batch), null);
  assert.deepStrictEqual(batch.record.body, { bu: [] });
  // An unknown token, or a batch sealed with the application's key, is refused.
  assert.strictEqual(report.decode(call(pavo.sealRequest('{}', answer.secret), { 'pavo-token': 'x' })).status, 401);
  assert.strictEqual(report.decode(call(pavo.sealRequest('{}', secret), { 'pavo-token': answer.token })).status, 400);
});
