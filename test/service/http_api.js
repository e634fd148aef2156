// The HTTP API: the join road behind the gateway's signature (the edge access dispatch, the socket.io
// road's host, and the access SDP request, the data-channel road's connect), and the services beside it
// (http_services.js). Every call is recorded and reported, and the rules engine can fail, delay or silence
// any path.
'use strict';
const { checkGatewaySign } = require('./lib/gateway_sign');
const { sleep } = require('./rules');
const { HttpServices } = require('./http_services');

function parseJson(buffer) {
  if (!buffer.length) return null;
  try { return JSON.parse(buffer.toString('utf8')); } catch (e) { return undefined; }
}

const errorBody = (status, message) => ({ error: { status: String(status), message } });

// Headers that say something about the call (the transport's own are left out of records).
const kTransportHeaders = new Set(['host', 'connection', 'content-length', 'user-agent', 'accept', 'accept-encoding',
  'transfer-encoding']);

function callHeaders(headers) {
  const out = {};
  for (const [k, v] of Object.entries(headers)) if (!kTransportHeaders.has(k)) out[k] = v;
  return out;
}

class HttpApi {
  constructor(service) {
    this.service = service;
    this.services = new HttpServices(service);
    const joinRoad = (method, path, handle) => ({ method, path, sign: 'gateway', json: true, handle });
    this.routes = [
      joinRoad('GET', '/v1/describeEdgeAccessInfo', (r) => this.dispatch(r.req)),
      joinRoad('POST', '/v1/getZrtcAccessSdp', (r) => service.dc.access(r.query, r.body)),
      ...this.services.routes(),
    ];
  }

  route(method, pathname) {
    return this.routes.find((r) => r.method === method && (r.path === pathname ||
      (r.prefix && pathname.startsWith(`${r.path}/`))));
  }

  serve(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      this.answer(req, Buffer.concat(chunks)).then((reply) => {
        if (!reply) return;  // scripted silence: the request stays open
        const text = typeof reply.body === 'string';
        const payload = Buffer.from(text ? reply.body : JSON.stringify(reply.body));
        res.writeHead(reply.status, { 'Content-Type': text ? 'text/plain' : 'application/json',
          'Content-Length': payload.length, Connection: 'close' });
        res.end(payload);
      }, (e) => {
        this.service.report({ ev: 'error', what: `${req.method} ${req.url}: ${e.message}` });
        res.writeHead(500, { 'Content-Type': 'text/plain', Connection: 'close' });
        res.end('service error');
      });
    });
  }

  async answer(req, raw) {
    const { service } = this;
    const url = new URL(req.url, 'https://127.0.0.1');
    const route = this.route(req.method, url.pathname);
    const sign = checkGatewaySign(url.searchParams, service.options.signKey);
    const query = Object.fromEntries(url.searchParams);
    const name = route ? route.path : url.pathname;
    const call = { req, raw, query, headers: req.headers, record: {} };
    if (route && route.prefix) {
      const rest = url.pathname.slice(route.path.length + 1);
      try { call.file = decodeURIComponent(rest); } catch (e) { call.file = rest; }
    }
    if (!route || route.json) {
      call.body = parseJson(raw);
      call.record.body = call.body === undefined ? null : call.body;
    }
    // What the call carries is decoded (and recorded) first; its effect comes after the rules.
    let reply = null;
    if (!route) reply = { status: 404, body: errorBody(404, 'no such endpoint') };
    else if (route.sign === 'gateway' ? sign !== 'ok' : route.sign === 'ifPresent' && sign === 'bad') {
      reply = { status: 403, body: errorBody(403, 'bad signature') };
    } else if (route.json && call.body === undefined) {
      reply = { status: 400, body: errorBody(400, 'the body is not JSON') };
    } else if (route.decode) {
      reply = route.decode(call);
    }
    service.record({ road: 'http', name, method: req.method, sign, query, headers: callHeaders(req.headers),
      ...(call.file !== undefined ? { file: call.file } : {}), ...call.record });
    service.report({ ev: 'http', method: req.method, path: url.pathname, sign });
    if (reply) return reply;
    const rule = service.rules.take(name, null);
    if (rule && rule.ms) await sleep(rule.ms);
    if (rule && rule.action === 'silent') return null;
    if (rule && rule.action === 'fail') {
      return { status: rule.httpStatus, body: rule.body === undefined ? errorBody(rule.httpStatus, rule.msg) : rule.body };
    }
    return route.handle(call);
  }

  dispatch(req) {
    const { service } = this;
    return {
      status: 200,
      body: { result: { protocol: 'https', domain: `127.0.0.1:${service.port}`, cityCode: '0',
        extranetIp: req.socket.remoteAddress } },
    };
  }
}

module.exports = { HttpApi };
