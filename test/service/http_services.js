// The HTTP services beside the join road that the SDK calls: the device capability query, the
// configuration description and its document, the per-device log configuration records, the event
// reports, the log uploads and the monitoring exchanges. Each handler gets the decoded request and returns
// {status, body} (body: an object sent as JSON, or a string sent as it is) plus what is worth recording.
'use strict';
const crypto = require('crypto');
const zlib = require('zlib');
const pavo = require('./lib/pavo_cipher');

// The monitoring client's init key when the service is given none: 16 zero bytes, a test value only.
const kDefaultPavoAppSecret = 'AAAAAAAAAAAAAAAAAAAAAA==';
const kMaxRecordedBytes = 1 << 20;

const errorBody = (status, message) => ({ error: { status: String(status), message } });

// The body as the client wrote it: gzip (by header, or by its magic) is undone.
function inflate(raw, headers) {
  const gzip = /gzip/i.test(headers['content-encoding'] || '') || (raw.length > 2 && raw[0] === 0x1f && raw[1] === 0x8b);
  if (!gzip) return raw;
  return zlib.gunzipSync(raw);
}

function parseJson(text) {
  try { return JSON.parse(text); } catch (e) { return undefined; }
}

// Report batches are lines; a line that is JSON is recorded as its value.
function reportLines(text) {
  return text.split('\n').filter((l) => l.length > 0).map((l) => {
    const v = parseJson(l);
    return v === undefined ? l : v;
  });
}

class HttpServices {
  constructor(service) {
    this.service = service;
    this.capability = { encoderH265Supported: false, decoderH265Supported: false, hardwareAecSupported: false,
      superResolutionSupported: false };
    this.clientConfig = null;  // {document, version, percent}
    this.deviceLogConfigs = new Map();  // device key -> date text
    this.pavoAppSecret = service.options.pavoAppSecret || kDefaultPavoAppSecret;
    this.pavoConfig = {};
    this.pavoSessions = new Map();  // token -> secret issued by an init
  }

  // The settings tests change (command "httpServices"); returns the current ones.
  configure(c) {
    if (c.capability && typeof c.capability === 'object') {
      for (const k of Object.keys(this.capability)) if (typeof c.capability[k] === 'boolean') this.capability[k] = c.capability[k];
    }
    if (c.clientConfig === null) this.clientConfig = null;
    else if (c.clientConfig && typeof c.clientConfig === 'object') {
      const { document, version, percent } = c.clientConfig;
      if (!document || typeof document !== 'object') throw new Error('clientConfig needs a document object');
      this.clientConfig = { document, version: String(version === undefined ? 1 : version),
        percent: percent === undefined ? undefined : String(percent) };
    }
    if (c.deviceLogConfig && typeof c.deviceLogConfig === 'object') {
      const { deviceId, date } = c.deviceLogConfig;
      if (typeof deviceId !== 'string' || !deviceId) throw new Error('deviceLogConfig needs a deviceId');
      if (date === null) this.deviceLogConfigs.delete(deviceId);
      else this.deviceLogConfigs.set(deviceId, String(date));
    }
    if (typeof c.pavoAppSecret === 'string') this.pavoAppSecret = c.pavoAppSecret;
    if (c.pavoConfig && typeof c.pavoConfig === 'object') this.pavoConfig = { ...c.pavoConfig };
    return this.snapshot();
  }

  snapshot() {
    return { capability: { ...this.capability }, clientConfig: this.clientConfig,
      deviceLogConfigs: Object.fromEntries(this.deviceLogConfigs), pavoSessions: this.pavoSessions.size };
  }

  // The routes: sign is "gateway" (a valid gateway signature needed), "ifPresent" (checked when sent) or
  // "none"; prefix routes take the rest of the path as a file name. `decode` reads the call into its record
  // and refuses a malformed one (an answer), `handle` acts and answers; a rule's failure comes between.
  routes() {
    const route = (method, path, decode, handle, more = {}) => ({ method, path, sign: 'none', decode, handle, ...more });
    return [
      route('POST', '/v1/describeSdkCapability', (r) => this.readJsonObject(r),
        () => ({ status: 200, body: { code: 200, result: { ...this.capability } } }), { sign: 'ifPresent' }),
      route('GET', '/v1/describeClientConfig', null, () => this.describeClientConfig()),
      route('GET', '/v1/clientConfigDocument', null, () => this.clientConfigDocument()),
      route('POST', '/v1/addDeviceLogConfig', (r) => this.readDeviceLogRecord(r), (r) => this.addDeviceLogConfig(r)),
      route('GET', '/v1/getDeviceLogConfig', (r) => this.readDeviceId(r), (r) => this.getDeviceLogConfig(r)),
      route('DELETE', '/v1/removeDeviceLogConfig', (r) => this.readDeviceId(r), (r) => this.removeDeviceLogConfig(r)),
      route('POST', '/v1/peer/sdk', (r) => this.readReport(r), () => ({ status: 200, body: { code: 200, message: 'ok' } })),
      route('POST', '/logan/upload.json', (r) => this.readLogUpload(r),
        (r) => ({ status: 200, body: { code: 200, message: 'stored', result: { size: r.raw.length } } })),
      route('POST', '/zrtc-upload/mgmt/upload', (r) => this.readFileUpload(r),
        (r) => ({ status: 200, body: { code: 200, message: 'stored', result: { file: r.file, size: r.bytes.length } } }),
        { prefix: true }),
      route('POST', '/ios/init', (r) => this.readPavo(r, this.pavoAppSecret), () => this.pavoInit()),
      route('POST', '/ios', (r) => this.readPavoReport(r), (r) => this.pavoReport(r)),
    ];
  }

  readJsonObject(r) {
    const body = parseJson(r.raw.toString('utf8'));
    r.record.body = body === undefined ? null : body;
    if (!body || typeof body !== 'object' || Array.isArray(body)) {
      return { status: 400, body: { code: 400, message: 'the body is not a JSON object' } };
    }
    r.body = body;
    return null;
  }

  describeClientConfig() {
    const c = this.clientConfig;
    if (!c) return { status: 200, body: { result: {} } };
    const result = { configUrl: `${this.service.origin}/v1/clientConfigDocument?configVer=${encodeURIComponent(c.version)}`,
      configVer: c.version };
    if (c.percent !== undefined) result.configPercent = c.percent;
    return { status: 200, body: { result } };
  }

  clientConfigDocument() {
    if (!this.clientConfig) return { status: 404, body: errorBody(404, 'no configuration document') };
    return { status: 200, body: this.clientConfig.document };
  }

  readDeviceLogRecord(r) {
    const refused = this.readJsonObject(r);
    if (refused) return refused;
    if (typeof r.body.deviceId !== 'string' || !r.body.deviceId || typeof r.body.date !== 'string') {
      return { status: 400, body: { code: 400, error: 'deviceId and date are needed' } };
    }
    return null;
  }

  addDeviceLogConfig(r) {
    this.deviceLogConfigs.set(r.body.deviceId, r.body.date);
    return { status: 200, body: { code: 200, result: { deviceId: r.body.deviceId, date: r.body.date } } };
  }

  readDeviceId(r) {
    const id = r.query.deviceId;
    if (typeof id !== 'string' || !id) return { status: 400, body: { code: 400, error: 'no deviceId' } };
    return null;
  }

  getDeviceLogConfig(r) {
    const id = r.query.deviceId;
    if (!this.deviceLogConfigs.has(id)) return { status: 200, body: { code: 404, error: 'no record for this device' } };
    return { status: 200, body: { code: 200, result: { deviceId: id, date: this.deviceLogConfigs.get(id) } } };
  }

  removeDeviceLogConfig(r) {
    const id = r.query.deviceId;
    const removed = this.deviceLogConfigs.delete(id);
    return { status: 200, body: { code: 200, result: { deviceId: id, removed } } };
  }

  readReport(r) {
    let text;
    try {
      text = inflate(r.raw, r.headers).toString('utf8');
    } catch (e) {
      return { status: 400, body: { code: 400, message: 'the body is not gzip' } };
    }
    r.record.lines = reportLines(text);
    return null;
  }

  // Uploaded bytes are recorded (Base64, up to 1 MiB) with their size and digest: log files are encrypted
  // by the client and only the test knows the key.
  recordBytes(r, bytes) {
    r.bytes = bytes;
    r.record.bytes = bytes.length;
    r.record.sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
    if (bytes.length <= kMaxRecordedBytes) r.record.data = bytes.toString('base64');
  }

  readLogUpload(r) {
    this.recordBytes(r, r.raw);
    if (!r.raw.length) return { status: 400, body: { code: 400, message: 'empty upload' } };
    return null;
  }

  readFileUpload(r) {
    let bytes;
    try {
      bytes = inflate(r.raw, r.headers);
    } catch (e) {
      return { status: 400, body: { code: 400, message: 'the body is not gzip' } };
    }
    this.recordBytes(r, bytes);
    if (!r.file) return { status: 400, body: { code: 400, message: 'no file name' } };
    return null;
  }

  readPavo(r, secret) {
    try {
      r.record.body = JSON.parse(pavo.openRequest(r.raw.toString('utf8'), secret));
    } catch (e) {
      r.record.error = e.message;
      return { status: 400, body: errorBody(400, 'the body does not open with its key') };
    }
    return null;
  }

  readPavoReport(r) {
    const token = r.headers['pavo-token'];
    r.secret = typeof token === 'string' ? this.pavoSessions.get(token) : undefined;
    if (!r.secret) return { status: 401, body: errorBody(401, 'no such monitoring session') };
    return this.readPavo(r, r.secret);
  }

  // The init answer, sealed with the application's key, hands out the report key and token of a session.
  pavoInit() {
    const secret = crypto.randomBytes(16).toString('base64');
    const token = `pavo-${crypto.randomBytes(8).toString('hex')}`;
    this.pavoSessions.set(token, secret);
    const answer = { secret, token, config: { launchState: true, businessLogState: true, compressState: false,
      initInterval: 600000, logInterval: 60000, logBatchMax: 100, ...this.pavoConfig } };
    return { status: 200, body: pavo.sealAnswer(JSON.stringify(answer), this.pavoAppSecret) };
  }

  pavoReport(r) {
    return { status: 200, body: pavo.sealAnswer(JSON.stringify({ code: 200 }), r.secret) };
  }
}

module.exports = { HttpServices, inflate, reportLines, kDefaultPavoAppSecret };
